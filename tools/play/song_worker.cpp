// The live player's worker thread: moves, loop passes and reloads.
#include "tools/play/song_worker.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "session/position.h"
#include "tools/play/song_input.h"

namespace lumbrisk::play {

namespace {

using Clock = std::chrono::steady_clock;

// A render between two looks at the stop and the keys: 32 blocks (93 ms of
// sound), a short wait even for a song slower than real time.
constexpr std::uint64_t sliceFrames = 32 * framesPerBlock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

}  // namespace

SongWorker::SongWorker(WorkerOptions options, std::shared_ptr<const SongSource> first,
                       std::uint32_t startTick, const Wakeup& wake)
    : options_(std::move(options)), wake_(wake), startTick_(startTick) {
    if (first != nullptr) addVersion(std::move(first));
    std::error_code ec;
    stampTime_ = std::filesystem::last_write_time(options_.input, ec);
    if (ec) stampTime_.reset();
    stampSize_ = std::filesystem::file_size(options_.input, ec);
    view_.starting = true;
    publish();
}

SongWorker::~SongWorker() {
    requestStop();
    join();
}

void SongWorker::start() {
    thread_ = std::thread([this] { run(); });
}

void SongWorker::requestStop() {
    stop_.store(true);
    std::lock_guard lock(mutex_);
    requested_.notify_all();
}

void SongWorker::join() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<Handover> SongWorker::takeFirst() {
    std::lock_guard lock(mutex_);
    return std::move(first_);
}

void SongWorker::attach(LiveOutput& output) {
    output_.store(&output);
    std::lock_guard lock(mutex_);
    requested_.notify_all();
}

void SongWorker::post(Request r) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
    queued_.store(static_cast<int>(requests_.size()));
    requested_.notify_all();
}

void SongWorker::move(const Move& m) {
    Request r;
    r.move = m;
    post(r);
}

void SongWorker::toggleLoop() {
    Request r;
    r.kind = Request::Kind::loop;
    post(r);
}

void SongWorker::audition(Audition what, int machine) {
    Request r;
    r.kind = Request::Kind::audition;
    r.audition = what;
    r.machine = machine;
    post(r);
}

WorkerView SongWorker::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

std::vector<std::string> SongWorker::takeLines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

void SongWorker::setNote(std::string note) {
    note_ = std::move(note);
}

// Copies what the drawing thread shows; called after every change.
void SongWorker::publish() {
    WorkerView v;
    v.versions.assign(versions_.begin(), versions_.end());
    v.note = note_;
    v.starting = !firstMade_;
    v.preparing = moveToDo_.has_value();
    if (lastMoveSerial_ > 0) {
        v.moveTick = lastMoveTick_;
        v.moveSerial = lastMoveSerial_;
    }
    v.looping = looping_;
    if (!versions_.empty()) v.audition = auditionFlags(current());
    v.finished = finished_.load();
    v.failure = failed_;
    v.startTick = startTick_;
    {
        std::lock_guard lock(mutex_);
        view_ = std::move(v);
    }
    wake_.notify();
}

void SongWorker::print(std::vector<std::string> lines) {
    {
        std::lock_guard lock(mutex_);
        lines_.insert(lines_.end(), lines.begin(), lines.end());
    }
    wake_.notify();
}

// ---- the thread ---------------------------------------------------------------

void SongWorker::run() {
    auto lastWatch = Clock::now();
    while (!stopAsked()) {
        if (!firstMade_ && !versions_.empty()) prepareFirst();
        std::vector<Request> requests;
        {
            std::unique_lock lock(mutex_);
            // Waits less while there is something to come back to.
            const auto wait =
                moveToDo_ ? std::chrono::milliseconds(0) : std::chrono::milliseconds(10);
            requested_.wait_for(lock, wait, [&] { return stop_.load() || !requests_.empty(); });
            requests.swap(requests_);
            queued_.store(0);
        }
        if (stopAsked()) break;
        LiveOutput* output = output_.load();
        for (const Request& r : requests)
            if (output != nullptr || r.kind == Request::Kind::audition) handle(r);
        if (output != nullptr) {
            recycleRetired();
            if (moveToDo_) doMove();
            armNextPass();
        }
        if (options_.watch && secondsSince(lastWatch) > 0.2 &&
            (versions_.empty() || output != nullptr)) {
            lastWatch = Clock::now();
            watchFile();
        }
    }
    finished_.store(true);
    publish();
}

void SongWorker::handle(const Request& r) {
    if (versions_.empty()) return;
    switch (r.kind) {
        case Request::Kind::move: {
            const Version& v = current();
            std::uint32_t tick = std::min(referenceTick(), v.timeline.songLength);
            if (r.move.toStart) tick = 0;
            if (r.move.toEnd) tick = v.timeline.barStartFrom(v.timeline.songLength, 0);
            if (r.move.bars != 0) tick = v.timeline.barStartFrom(tick, r.move.bars);
            if (r.move.sections != 0) tick = sectionFrom(tick, r.move.sections);
            // Shown at once; rendered when the keys let the worker be.
            moveToDo_ = tick;
            lastMoveTick_ = tick;
            lastMoveSerial_ = ++serial_;
            if (looping_) armLoopAround(tick);
            setNote("seeking to " + v.timeline.barBeat(tick));
            break;
        }
        case Request::Kind::loop:
            looping_ = !looping_;
            // A pass already made is dropped; a move waiting to be taken is not.
            if (LiveOutput* output = output_.load(); output != nullptr && loopArmed_)
                delete output->cancelPending().release();
            loopArmed_ = false;
            if (!looping_) {
                setNote("loop off");
            } else {
                armLoopAround(std::min(referenceTick(), current().timeline.songLength));
                setNote("looping " + loopName_);
            }
            break;
        case Request::Kind::audition: {
            const SongSource& source = *current().source;
            if (r.audition == Audition::clear) {
                auditionByName_.clear();
                setNote("every machine heard");
            } else if (r.machine < 1 || r.machine >= source.machineCount()) {
                setNote("no machine " + std::to_string(r.machine));
            } else {
                const std::string& name = source.machineName(r.machine);
                const std::uint8_t bit = r.audition == Audition::mute ? 1 : 2;
                std::uint8_t& flags = auditionByName_[name];
                flags ^= bit;
                setNote(std::string(r.audition == Audition::mute ? "mute " : "solo ") +
                        ((flags & bit) != 0 ? "on: " : "off: ") + name);
                if (flags == 0) auditionByName_.erase(name);
            }
            publishAudition();
            break;
        }
    }
    publish();
}

// ---- versions and positions -------------------------------------------------------

const Version* SongWorker::versionById(std::uint32_t id) const {
    for (const auto& v : versions_)
        if (v->id == id) return v.get();
    return nullptr;
}

void SongWorker::addVersion(std::shared_ptr<const SongSource> source) {
    versions_.push_back(std::make_shared<const Version>(nextVersion_++, std::move(source)));
    // The blocks still in the ring may belong to the ones before.
    while (versions_.size() > 3)
        versions_.pop_front();
}

std::optional<std::uint32_t> SongWorker::positionNamed(const std::string& text) const {
    if (const auto* s = current().sections.named(text)) return s->tick;
    std::string why;
    auto tick = parsePosition(text, positionContext(*current().source), why);
    if (tick && *tick >= current().timeline.songLength && current().timeline.songLength > 0)
        return std::nullopt;
    return tick;
}

// Moves count from what is heard, or, until the last move is heard (the
// ring lies ahead of the device), from where that move went.
std::uint32_t SongWorker::referenceTick() const {
    LiveOutput* output = output_.load();
    if (output == nullptr) return startTick_;
    const BlockInfo now = output->playing();
    return now.serial < lastMoveSerial_ ? lastMoveTick_ : now.tick;
}

std::uint32_t SongWorker::sectionFrom(std::uint32_t tick, int steps) const {
    const auto& list = current().sections.sections;
    if (list.empty()) return current().timeline.barStartFrom(tick, 4 * steps);
    // The index of the section holding the tick (-1 before the first).
    int at = -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].tick <= tick) at = static_cast<int>(i);
    const int target = std::clamp(at + steps, 0, static_cast<int>(list.size()) - 1);
    return list[static_cast<std::size_t>(target)].tick;
}

// ---- making songs -----------------------------------------------------------------

bool SongWorker::seekInSlices(Session& song, std::uint64_t frame,
                              bool (SongWorker::*giveUp)() const) {
    if (frame < song.position()) song.seek(0);
    while (song.position() < frame) {
        if ((this->*giveUp)()) return false;
        const std::uint64_t next = std::min(frame, song.position() + sliceFrames);
        if (song.seek(next) < next) break;  // the song ended first
    }
    return true;
}

std::unique_ptr<Handover> SongWorker::prepareAt(std::uint32_t tick,
                                                bool (SongWorker::*giveUp)() const) {
    const Version& v = current();
    OpenFailure failure;
    auto song = Session::open(v.source, OpenLimits{}, failure);
    if (song == nullptr) {
        setNote("cannot make the song: " +
                (failure.messages.empty() ? std::string("out of memory") : failure.first().text));
        return nullptr;
    }
    for (const auto& [name, flags] : auditionByName_)
        if (const auto index = v.source->findMachine(name)) {
            song->setMuted(*index, (flags & 1) != 0);
            song->setSolo(*index, (flags & 2) != 0);
        }
    auto h = std::make_unique<Handover>();
    h->startBlock = v.blockOfTick(tick);
    h->version = v.id;
    if (!seekInSlices(*song, h->startBlock * framesPerBlock, giveUp)) return nullptr;
    h->startBlock = song->position() / framesPerBlock;
    h->song = std::move(song);
    return h;
}

void SongWorker::prepareFirst() {
    const Version& v = current();
    if (!options_.from.empty() && !firstMade_ && versions_.size() == 1 && startTick_ == 0) {
        // Waiting for a good save: --from is looked up in the song that came.
        if (const auto tick = positionNamed(options_.from)) {
            startTick_ = *tick;
        } else {
            setNote("--from " + options_.from + ": not in this song; from the start");
        }
    }
    const auto began = Clock::now();
    setNote(startTick_ > 0 ? "starting at " + v.timeline.barBeat(startTick_) : note_);
    publish();
    auto h = prepareAt(startTick_, &SongWorker::stopAsked);
    if (h == nullptr) {
        // Only memory can fail here: nothing to play.
        if (!stopAsked()) failed_ = note_;
        firstMade_ = true;
        publish();
        return;
    }
    h->serial = ++serial_;
    if (startTick_ > 0)
        setNote("started at " + v.timeline.barBeat(startTick_) + " in " +
                fixed(secondsSince(began), 2) + " s");
    {
        std::lock_guard lock(mutex_);
        first_ = std::move(h);
    }
    firstMade_ = true;
    publish();
}

void SongWorker::postWhenFree(std::unique_ptr<Handover>& h) {
    LiveOutput& output = *output_.load();
    // Only this thread posts; the render thread answers within a block.
    while (!output.post(h)) {
        recycleRetired();
        if (output.pendingHandover()) delete output.cancelPending().release();
        if (!output.slotFree()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SongWorker::recycleRetired() {
    // A pass of the loop was taken: the next one is made in armNextPass.
    if (output_.load()->takeRetired() != nullptr) loopArmed_ = false;
}

void SongWorker::doMove() {
    LiveOutput& output = *output_.load();
    const std::uint32_t tick = *moveToDo_;
    delete output.cancelPending().release();
    loopArmed_ = false;
    const auto began = Clock::now();
    auto h = prepareAt(tick, &SongWorker::interrupted);
    if (h == nullptr) {
        // Keys came first: they are seen to, then the move (or theirs) goes
        // on. A song that could not be made leaves the place as it was.
        if (!interrupted()) {
            moveToDo_.reset();
            lastMoveSerial_ = 0;
        }
        publish();
        return;
    }
    h->serial = lastMoveSerial_;
    moveToDo_.reset();
    postWhenFree(h);
    setNote("jumped to " + current().timeline.barBeat(tick) + " in " +
            fixed(secondsSince(began), 2) + " s");
    publish();
}

// ---- looping ------------------------------------------------------------------------

// The loop is the section holding `tick`, or its bar when the song has no
// sections.
void SongWorker::armLoopAround(std::uint32_t tick) {
    const Version& v = current();
    if (const auto* s = v.sections.at(tick)) {
        loopFrom_ = s->tick;
        loopTo_ = v.sections.endOf(*s, v.timeline.songLength);
        loopName_ = s->name;
    } else {
        loopFrom_ = v.timeline.barStartFrom(tick, 0);
        loopTo_ = std::min(loopFrom_ + v.timeline.ticksPerBar(), v.timeline.songLength);
        loopName_ = "bar " + std::to_string(loopFrom_ / v.timeline.ticksPerBar() + 1);
    }
    if (loopTo_ <= loopFrom_) loopTo_ = v.timeline.songLength;
    loopArmed_ = false;
}

// Keeps the next pass of the loop ready while this one plays; given up for
// a key, and made again after it.
void SongWorker::armNextPass() {
    LiveOutput& output = *output_.load();
    if (!looping_ || loopArmed_ || moveToDo_ || !output.slotFree()) return;
    if (output.renderedVersion() != current().id) return;
    auto h = prepareAt(loopFrom_, &SongWorker::interrupted);
    if (h == nullptr) return;
    h->serial = ++serial_;
    h->switchAtBlock = static_cast<std::int64_t>(current().blockOfTick(loopTo_));
    loopArmed_ = output.post(h);
}

// ---- mutes and solos --------------------------------------------------------------------

std::vector<std::uint8_t> SongWorker::auditionFlags(const Version& v) const {
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(v.source->machineCount()), 0);
    for (const auto& [name, f] : auditionByName_)
        if (const auto index = v.source->findMachine(name))
            flags[static_cast<std::size_t>(*index)] = f;
    return flags;
}

void SongWorker::publishAudition() {
    if (LiveOutput* output = output_.load())
        output->setAudition(current().id, auditionFlags(current()));
}

// ---- watching the file ----------------------------------------------------------------------

void SongWorker::watchFile() {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(options_.input, ec);
    if (ec) return;
    const auto size = std::filesystem::file_size(options_.input, ec);
    if (ec || (stampTime_ == time && stampSize_ == size)) return;
    stampTime_ = time;
    stampSize_ = size;
    const auto began = Clock::now();
    SongInput input = readSongInput(options_.input, options_.sectionsFile);
    if (!input.ok()) {
        print(input.problems);
        setNote((versions_.empty() ? "waiting for a good save: " : "not reloaded: ") +
                std::to_string(input.problems.size()) +
                (input.problems.size() == 1 ? " problem" : " problems") +
                (versions_.empty() ? "" : " (playing the last good song)"));
        publish();
        return;
    }
    if (versions_.empty()) {
        addVersion(std::move(input.source));
        setNote("compiled in " + fixed(secondsSince(began), 2) + " s");
        publish();  // the first song is made by the next round
        return;
    }
    reload(std::move(input.source), began);
}

// Switches to the new text at the place the old one has reached: the same
// tick and the same frames into it.
void SongWorker::reload(std::shared_ptr<const SongSource> source, Clock::time_point began) {
    LiveOutput& output = *output_.load();
    // A move posted is taken at the render thread's next block: it is let
    // be, so that what it shows is heard; a pass of the loop is made again.
    while (output.pendingHandover() && !loopArmed_ && !stopAsked())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete output.cancelPending().release();
    recycleRetired();
    // The version the render thread plays (an earlier reload may not have
    // been taken yet, and was just called back).
    const std::uint32_t oldId = output.renderedVersion();
    const Version* playing = versionById(oldId);
    const Timeline oldTimeline = playing != nullptr ? playing->timeline : current().timeline;
    addVersion(std::move(source));
    const Version& now = current();
    publishAudition();
    publish();

    // Aim a little ahead of the render thread, so the new song is ready
    // before the old one gets there; move on if it got there first.
    constexpr std::uint64_t margin = 16;
    std::uint64_t switchAt = output.renderedBlock() + margin;
    auto mapped = [&](std::uint64_t oldBlock) {
        const std::uint64_t frame = oldBlock * framesPerBlock;
        const std::uint32_t tick = oldTimeline.tickAtFrame(frame);
        const std::uint64_t into = frame - oldTimeline.frameAtTick(tick);
        return (now.timeline.frameAtTick(tick) + into) / framesPerBlock;
    };
    const std::uint64_t startBlock = mapped(switchAt);
    auto h =
        prepareAt(now.timeline.tickAtFrame(startBlock * framesPerBlock), &SongWorker::stopAsked);
    if (h == nullptr) return;
    // Exactly the mapped block, not only its tick.
    if (!seekInSlices(*h->song, startBlock * framesPerBlock, &SongWorker::stopAsked)) return;
    h->startBlock = startBlock;
    for (;;) {
        const std::uint64_t rendered = output.renderedBlock();
        if (output.renderedVersion() != oldId) break;  // not the song aimed at
        if (rendered + 2 <= switchAt) break;
        const std::uint64_t more = rendered + margin - switchAt;
        if (!seekInSlices(*h->song, (h->startBlock + more) * framesPerBlock,
                          &SongWorker::stopAsked))
            return;
        h->startBlock += more;
        switchAt += more;
    }
    h->serial = ++serial_;
    h->switchAtBlock = static_cast<std::int64_t>(switchAt);
    const std::string where =
        now.timeline.barBeat(now.timeline.tickAtFrame(h->startBlock * framesPerBlock));
    postWhenFree(h);
    if (looping_) armLoopAround(std::min(loopFrom_, now.timeline.songLength));
    setNote("reloaded at " + where + " in " + fixed(secondsSince(began), 2) + " s");
    publish();
}

}  // namespace lumbrisk::play
