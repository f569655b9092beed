// Opening a song once for every front end, and playing it in the engine's
// blocks.
#include "session/session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

#include "engine/evaluation.h"
#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/song_state.h"
#include "engine/unit_state.h"
#include "engine/song.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "songtext/song_text.h"

namespace lumbrisk {

// The cost limit is the default render budget and the memory limit 1 << 30 bytes; in Session::open
// a limit of 0 turns its check off.
OpenLimits OpenLimits::outsideDefaults() {
    return {defaultRenderBudgetSeconds, std::uint64_t{1} << 30};
}

namespace {

// Any earlier messages are replaced by this one; line and column 0 point at no place in a song
// text.
void fail(OpenFailure& failure, OpenFailure::Reason reason, std::string text) {
    failure.reason = reason;
    failure.messages = {Message{std::move(text), 0, 0}};
}

}  // namespace

// Only the image is set here; the from functions and adopt fill in the kind, cost, names and
// sections, and describe builds the tables.
std::shared_ptr<SongSource> SongSource::make(std::vector<std::uint8_t> image) {
    auto source = std::make_shared<SongSource>();
    source->image_ = std::move(image);
    return source;
}

// Fills the tables a session reads by machine index, in the order of song.machines: names, type
// names, each machine's inputs as indices, the master outputs' machines, a memory estimate and the
// tempo map.
void SongSource::describe(const Song& song) {
    const std::size_t n = song.machines.size();
    // Names given by a request or the compiler are kept, padded with empty ones or cut to the
    // machine count; index 0 is always called master.
    names_.resize(n);
    names_[0] = "master";
    types_.clear();
    inputs_.assign(n, {});
    // A pointer not among song.machines maps to 0, the master.
    auto indexOf = [&](const Machine* m) {
        for (std::size_t i = 0; i < n; ++i)
            if (song.machines[i].get() == m) return static_cast<int>(i);
        return 0;
    };
    // The memory estimate is the image's size, plus one Machine per machine, plus each non-master
    // unit's own figure from its type's descriptor when it has one.
    memoryBytes_ = image_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Machine& m = *song.machines[i];
        types_.emplace_back(unitTypeName(m.type));
        for (const Machine* input : m.inputs)
            inputs_[i].push_back(indexOf(input));
        memoryBytes_ += sizeof(Machine);
        const UnitDescriptor* d = unitDescriptor(m.type);
        if (i > 0 && d != nullptr && d->memoryBytes != nullptr)
            memoryBytes_ += d->memoryBytes(std::span(m.staticData, m.staticSize));
    }
    for (const MasterOutput& output : song.outputs)
        outputs_.push_back(indexOf(output.machine));
    tempo_ = TempoMap(song);
}

std::shared_ptr<const SongSource> SongSource::fromImage(std::span<const std::uint8_t> image,
                                                        const OpenRequest& request,
                                                        OpenFailure& failure) {
    SongData data;
    // The image is read before anything is copied, and an unreadable one comes back as badImage
    // with the reader's text. Names and sections come only from the request; unset, they stay
    // empty.
    if (auto error = readImage(image, &data)) {
        fail(failure, OpenFailure::Reason::badImage, error->text());
        return nullptr;
    }
    auto source = SongSource::make(std::vector<std::uint8_t>(image.begin(), image.end()));
    source->kind_ = SongKind::image;
    source->cost_ = estimateRenderCost(data);
    if (request.names) source->names_ = *request.names;
    if (request.sections) source->sections_ = *request.sections;
    source->describe(*loadSong(source->image_));
    return source;
}

std::shared_ptr<const SongSource> SongSource::fromText(std::string_view text,
                                                       const OpenRequest& request,
                                                       OpenFailure& failure) {
    songc::CompileResult result = songc::compileSongText(text, request.fileName);
    if (!result.ok()) {
        failure.reason = OpenFailure::Reason::badText;
        failure.messages.clear();
        for (const songc::Diagnostic& d : result.diagnostics)
            failure.messages.push_back({d.text(), d.line, d.line > 0 ? d.column : 0});
        return nullptr;
    }
    SongData data;
    // Its result is ignored: the compiler has checked the image, and the call only fills data for
    // the cost estimate.
    readImage(result.image, &data);  // checked by the compiler
    auto source = SongSource::make(std::move(result.image));
    source->kind_ = SongKind::text;
    source->cost_ = estimateRenderCost(data);
    source->names_ = request.names ? *request.names : std::move(result.machineNames);
    source->sections_ = request.sections ? *request.sections : std::move(result.sections);
    for (const songc::Diagnostic& d : result.warnings)
        source->warnings_.push_back({d.text(), d.line, d.line > 0 ? d.column : 0});
    source->describe(*loadSong(source->image_));
    return source;
}

std::shared_ptr<const SongSource> SongSource::fromBytes(std::span<const std::uint8_t> bytes,
                                                        const OpenRequest& request,
                                                        OpenFailure& failure) {
    // Anything songKind does not call text is tried as an image, so bytes of neither kind fail as
    // badImage.
    if (songKind(bytes) == SongKind::text)
        return fromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        request, failure);
    return fromImage(bytes, request, failure);
}

std::shared_ptr<const SongSource> SongSource::fromStored(std::span<const std::uint8_t> stored,
                                                         std::vector<std::string> names,
                                                         songc::SongSections sections) {
    auto source = SongSource::make(std::vector<std::uint8_t>(stored.begin(), stored.end()));
    // restoreImage works in place on the copy in image_, so stored itself is not written.
    restoreImage(source->image_.data(), source->image_.size());
    source->names_ = std::move(names);
    source->sections_ = std::move(sections);
    SongData data;
    // Only an image readImage accepts gets a cost estimate; otherwise cost_ keeps its defaults.
    if (!readImage(source->image_, &data)) source->cost_ = estimateRenderCost(data);
    source->describe(*loadSong(source->image_));
    return source;
}

// A key that is wholly a decimal number is taken as an index, never as a name: "0" or an index
// past the last machine gives nullopt even when a machine bears that name. Names are searched from
// index 1, so the master is never found by name, and among duplicate names the lowest index wins.
std::optional<int> SongSource::findMachine(std::string_view key) const {
    int index = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (ec == std::errc() && end == key.data() + key.size())
        return index >= 1 && index < machineCount() ? std::optional(index) : std::nullopt;
    for (int i = 1; i < machineCount(); ++i)
        if (names_[static_cast<std::size_t>(i)] == key) return i;
    return std::nullopt;
}

// Start cost plus the per-second cost times the song's length in seconds: 2 s to start, 0.5 s per
// second and a 60 s song give 32 s.
double SongSource::wholeCost() const {
    return cost_.initSeconds +
           cost_.secondsPerSecond * static_cast<double>(tempo_.lengthFrames()) / sampleRate;
}

// ---- the session ---------------------------------------------------------------

Session::Session(std::shared_ptr<const SongSource> source) : source_(std::move(source)) {
    const auto n = static_cast<std::size_t>(source_->machineCount());
    levels_.assign(n, 0.0f);
    muted_.assign(n, 0);
    solo_.assign(n, 0);
    leadsIn_.assign(n, 0);
    comesOut_.assign(n, 0);
}

Session::~Session() = default;

std::unique_ptr<Session> Session::open(std::shared_ptr<const SongSource> source,
                                       const OpenLimits& limits, OpenFailure& failure) {
    char text[256];
    // The cost check comes before the memory check, and both refusals come before any session or
    // song is built.
    if (limits.maxCostSeconds > 0 && source->wholeCost() > limits.maxCostSeconds) {
        std::snprintf(text, sizeof text,
                      "the song may take up to %.0f processor seconds to play (%.0f to start, "
                      "%.1f per second of audio), more than the %.0f allowed",
                      source->wholeCost(), source->cost().initSeconds,
                      source->cost().secondsPerSecond, limits.maxCostSeconds);
        fail(failure, OpenFailure::Reason::tooCostly, text);
        return nullptr;
    }
    // The need is rounded up to whole MB and the limit down: a need of 1.5 MB reads 2 MB, a limit
    // of 1.5 MB reads 1 MB.
    if (limits.maxMemoryBytes > 0 && source->memoryBytes() > limits.maxMemoryBytes) {
        std::snprintf(text, sizeof text,
                      "the song's machines need %llu MB of memory, more than the %llu MB allowed",
                      static_cast<unsigned long long>((source->memoryBytes() + (1 << 20) - 1) >> 20),
                      static_cast<unsigned long long>(limits.maxMemoryBytes >> 20));
        fail(failure, OpenFailure::Reason::tooLarge, text);
        return nullptr;
    }
    // Only std::bad_alloc thrown while the session is built and its song loaded becomes a failure,
    // as noMemory; other exceptions pass to the caller.
    try {
        std::unique_ptr<Session> session(new Session(std::move(source)));
        session->restart();
        // When the start cannot be saved start_ stays empty: seek then goes back by restarting,
        // and prepareSeek refuses.
        if (!session->takeSnapshot(session->start_)) session->start_ = {};
        return session;
    } catch (const std::bad_alloc&) {
        fail(failure, OpenFailure::Reason::noMemory,
             "not enough memory for the song's machines");
        return nullptr;
    }
}

// Takes a song already loaded, as it is: unlike open there are no cost or memory checks and no
// restart, and the source's kind, cost, names and sections stay at their defaults.
std::unique_ptr<Session> Session::adopt(std::unique_ptr<Song> song) {
    auto source = SongSource::make(song->image);
    source->describe(*song);
    std::unique_ptr<Session> session(new Session(std::move(source)));
    session->song_ = std::move(song);
    if (!session->takeSnapshot(session->start_)) session->start_ = {};
    return session;
}

void Session::restart() {
    // Units made anew have seen no rows: the pass's snapshots no longer fit.
    snapshots_.clear();
    prepared_ = false;
    song_.reset();  // its memory goes before the next one's comes
    song_ = loadSong(source_->image_);
    createUnits(*song_);
    position_ = 0;
    blockFrames_ = 0;
    blockTaken_ = 0;
    std::fill(levels_.begin(), levels_.end(), 0.0f);
    // New machines carry none of the session's mutes and solo cuts, so they are put into this song
    // again.
    applyAudition();
}

// Renders one block into out and measures it; blockTaken_ 0 marks all its frames as not yet handed
// out.
void Session::step(std::int16_t* out) {
    blockFrames_ = renderFrames(*song_, out, framesPerBlock);
    blockTaken_ = 0;
    measureLevels(out);
}

// Renders straight into the caller's buffer, which must hold framesPerBlock stereo frames, and
// counts the whole block as taken; once the song has ended it renders nothing and returns 0.
int Session::renderBlock(std::int16_t* out) {
    if (song_->songEnded != 0) return 0;
    step(out);
    blockTaken_ = blockFrames_;
    position_ += static_cast<std::uint64_t>(blockFrames_);
    return blockFrames_;
}

// Frames left in block_ from an earlier call go out first, and a new block is rendered only when
// the last one is used up: asking for 300 frames with 100 left gives those 100 and 200 from a new
// block. Fewer than frames come back only at the song's end or when a block renders empty.
template <typename Sample, typename Convert>
int Session::renderInto(Sample* out, int frames, Convert convert) {
    int written = 0;
    while (written < frames) {
        if (blockTaken_ == blockFrames_) {
            if (song_->songEnded != 0) break;
            step(block_);
            if (blockFrames_ == 0) break;
        }
        const int n = std::min(frames - written, blockFrames_ - blockTaken_);
        const std::int16_t* from = block_ + 2 * blockTaken_;
        for (int i = 0; i < 2 * n; ++i)
            out[2 * written + i] = convert(from[i]);
        blockTaken_ += n;
        written += n;
    }
    position_ += static_cast<std::uint64_t>(written);
    return written;
}

int Session::render(std::int16_t* out, int frames) {
    return renderInto(out, frames, [](std::int16_t v) { return v; });
}

// Divided by 32768, so -32768 becomes -1.0 and 32767 stays just under 1.0.
int Session::render(float* out, int frames) {
    return renderInto(out, frames,
                      [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
}

// The song counts as ended only once the last block's frames have all been handed out, not as soon
// as the engine flags its end.
bool Session::ended() const {
    return song_->songEnded != 0 && blockTaken_ == blockFrames_;
}

std::uint32_t Session::tickNow() const {
    const Song& s = *song_;
    // currentTick is reported less one unless tickPosition or currentTick is 0; the second case
    // keeps the result from going below zero.
    return s.tickPosition == 0 || s.currentTick == 0 ? s.currentTick : s.currentTick - 1;
}

// Moves position_ forward as renderInto does without keeping the frames; at the song's end it
// stops short, leaving position_ below frame.
void Session::renderSilentlyTo(std::uint64_t frame) {
    while (position_ < frame) {
        if (blockTaken_ == blockFrames_) {
            if (song_->songEnded != 0) break;
            step(block_);
            if (blockFrames_ == 0) break;
        }
        const std::uint64_t n =
            std::min<std::uint64_t>(frame - position_, blockFrames_ - blockTaken_);
        blockTaken_ += static_cast<int>(n);
        position_ += n;
    }
}

std::uint64_t Session::seek(std::uint64_t frame) {
    const Snapshot* from = start_.bytes.empty() ? nullptr : &start_;
    // Snapshots are in ascending position, as prepareSeek appends them: the one before the first
    // past frame is the latest at or before it, and without any the start snapshot, if taken, is
    // used.
    const auto later = std::upper_bound(
        snapshots_.begin(), snapshots_.end(), frame,
        [](std::uint64_t f, const Snapshot& snapshot) { return f < snapshot.position; });
    if (later != snapshots_.begin()) from = &*(later - 1);
    // From here when that is no further from the frame than the snapshot.
    const bool fromHere = frame >= position_ && (from == nullptr || from->position <= position_);
    if (!fromHere) {
        if (from == nullptr)
            restart();
        else
            restoreSnapshot(*from);  // a failed one starts the song again
    }
    renderSilentlyTo(frame);
    // The frame reached, below the one asked for when the song ends first.
    return position_;
}

// ---- snapshots ---------------------------------------------------------------------

namespace {

// Slot 0 counts the session's own bytes with the song's, and slot 1 + t the bytes of unit type t;
// units whose slot would pass 15 are not counted.
constexpr std::size_t measureSlots = 16;

}  // namespace

// The session's counters, its last block and the levels, then the song.
bool Session::takeSnapshot(Snapshot& snapshot, bool settingsSeen) {
    // Written into a buffer kept from one snapshot to the next, then copied
    // once at its size: growing each snapshot's own would cost more.
    std::vector<std::uint8_t>& scratch = snapshotScratch_;
    scratch.clear();
    snapshot.measure = {};
    StateWriter w(scratch);
    w.value(position_);
    w.value(blockFrames_);
    w.value(blockTaken_);
    w.values(block_, std::size(block_));
    w.values(levels_.data(), levels_.size());
    const std::size_t own = scratch.size();
    SongStateBytes bytes;
    // On failure the snapshot's bytes are emptied, its measure stays zeroed and its position is
    // not touched.
    if (!saveSongState(*song_, scratch, &bytes, settingsSeen)) {
        snapshot.bytes = {};
        return false;
    }
    snapshot.bytes.assign(scratch.begin(), scratch.end());
    snapshot.position = position_;
    snapshot.measure[0] = own + bytes.song;
    for (std::size_t t = 0; t < bytes.units.size() && 1 + t < measureSlots; ++t)
        snapshot.measure[1 + t] = bytes.units[t];
    return true;
}

bool Session::restoreSnapshot(const Snapshot& snapshot) {
    StateReader r(snapshot.bytes);
    r.value(position_);
    r.value(blockFrames_);
    r.value(blockTaken_);
    r.values(block_, std::size(block_));
    r.values(levels_.data(), levels_.size());
    // The song's state starts at this offset, so the sum must equal what takeSnapshot's five
    // writes put before it.
    const std::size_t own = sizeof position_ + sizeof blockFrames_ + sizeof blockTaken_ +
                            sizeof block_ + levels_.size() * sizeof(float);
    // Any failure restarts the song, which also drops every seek snapshot: the session is then at
    // the start and must be prepared for seeking again.
    if (!r.ok() || own > snapshot.bytes.size() ||
        !restoreSongState(*song_, std::span(snapshot.bytes).subspan(own))) {
        restart();
        return false;
    }
    return true;
}

std::uint64_t Session::autoSpacing() const {
    // A bar at the starting tempo: a seek renders at most that much, and the
    // pass stays close to a plain render. At least 16 blocks, at most 8 s.
    const Tempo start = tempo().start();
    const double bar = static_cast<double>(start.tickFrames) * start.ticksPerBeat *
                       std::max(1, source_->beatsPerBar());
    // Clamped in blocks, cut to whole blocks by the cast, then turned back into frames.
    const auto blocks = static_cast<std::uint64_t>(
        std::clamp(bar / framesPerBlock, 16.0, 8.0 * sampleRate / framesPerBlock));
    return blocks * framesPerBlock;
}

// A new plan drops the snapshots and the spacing; seeks go back by the start snapshot until
// prepareSeek runs again.
void Session::setSeekPlan(const SeekPlan& plan) {
    plan_ = plan;
    snapshots_.clear();
    prepared_ = false;
    spacing_ = 0;
}

// Plays the whole song from its start with every mute and solo off, taking a snapshot after the
// first block at least one spacing past the last kept one, then returns to the state it began in
// with the user's auditioning back. giveUp, asked every 32 blocks, can stop the pass; on any
// failure no snapshot is kept and false is returned.
bool Session::prepareSeek(const std::function<bool()>& giveUp) {
    if (start_.bytes.empty()) return false;
    snapshots_.clear();
    prepared_ = false;
    Snapshot here;
    if (!takeSnapshot(here)) return false;
    // The pass hears everything: what a seek restores must not depend on
    // the auditioning of the moment.
    std::vector<std::uint8_t> noneMuted(muted_.size(), 0), noneSolo(solo_.size(), 0);
    std::swap(muted_, noneMuted);
    std::swap(solo_, noneSolo);
    applyAudition();
    bool ok = true;
    try {
        // A given spacing is rounded up to whole blocks: one frame becomes one block.
        spacing_ = plan_.spacingFrames > 0
                       ? (plan_.spacingFrames + framesPerBlock - 1) / framesPerBlock * framesPerBlock
                       : autoSpacing();
        // Every unit sees every row first: the pass's snapshots then leave
        // out what no row to come can reach.
        ok = restoreSnapshot(start_);
        seeEveryRow(*song_);
        // The second restore undoes the state seeEveryRow left, so the pass starts from the song's
        // start.
        ok = ok && restoreSnapshot(start_);
        // The start is the first snapshot, so every seek finds one at or before its frame.
        snapshots_.push_back(start_);
        std::uint64_t total = start_.bytes.size();
        std::uint64_t next = spacing_;
        for (std::uint32_t blocks = 1; ok && song_->songEnded == 0; ++blocks) {
            if (giveUp && blocks % 32 == 0 && giveUp()) {
                ok = false;
                break;
            }
            step(block_);
            blockTaken_ = blockFrames_;
            position_ += static_cast<std::uint64_t>(blockFrames_);
            // Snapshots fall only on block boundaries, never after the song's last block, and only
            // once position_ has reached next.
            if (blockFrames_ == 0 || song_->songEnded != 0 || position_ < next) continue;
            Snapshot snapshot;
            // settingsSeen is true for the pass's snapshots, unlike the start snapshot and here.
            if (!takeSnapshot(snapshot, true)) {
                ok = false;
                break;
            }
            total += snapshot.bytes.size();
            snapshots_.push_back(std::move(snapshot));
            // Snapshots at 0, s, 2s, 3s and 4s keep 0, 2s and 4s, with spacing 2s; the start, at
            // index 0, always stays, and thinning repeats until the total fits the budget or one
            // snapshot is left.
            while (total > plan_.memoryBudget && snapshots_.size() > 1) {
                // Every other one goes: the spacing doubles.
                std::size_t kept = 0;
                total = 0;
                for (std::size_t i = 0; i < snapshots_.size(); i += 2) {
                    total += snapshots_[i].bytes.size();
                    if (kept != i) snapshots_[kept] = std::move(snapshots_[i]);
                    ++kept;
                }
                snapshots_.resize(kept);
                spacing_ *= 2;
            }
            // The next snapshot is due one spacing after the last kept one, so after thinning it
            // uses the doubled spacing.
            next = snapshots_.back().position + spacing_;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) snapshots_.clear();
    // The user's mutes and solos come back before the return to here, and applyAudition below puts
    // them into the song.
    std::swap(muted_, noneMuted);
    std::swap(solo_, noneSolo);
    if (!restoreSnapshot(here)) {
        // A state just taken from this song always fits; this is no more
        // than a guard, and a rebuilt song starts from the beginning.
        snapshots_.clear();
        ok = false;
    }
    applyAudition();
    prepared_ = ok;
    return ok;
}

SeekMeasure Session::seekMeasure() const {
    SeekMeasure m;
    m.snapshots = snapshots_.size();
    m.spacingFrames = spacing_;
    // Type t is read from slot 1 + t, the slot takeSnapshot fills from units[t].
    std::array<std::uint64_t, measureSlots> byType{};
    for (const Snapshot& snapshot : snapshots_) {
        m.totalBytes += snapshot.bytes.size();
        m.largestBytes = std::max<std::uint64_t>(m.largestBytes, snapshot.bytes.size());
        for (std::size_t k = 0; k < measureSlots; ++k)
            byType[k] += snapshot.measure[k];
    }
    m.songBytes = byType[0];
    for (int t = 1; t < unitTypeCount; ++t)
        m.unitBytes.emplace_back(unitTypeName(static_cast<std::uint8_t>(t)),
                                 byType[static_cast<std::size_t>(1 + t)]);
    return m;
}

namespace {

float peak(const float* samples, int count) {
    float p = 0.0f;
    for (int i = 0; i < count; ++i)
        p = std::max(p, std::fabs(samples[i]));
    return p;
}

}  // namespace

// A machine's buffer holds its last chunk of the block (a block is one chunk
// or a few, cut at tick boundaries), and beyond that chunk what the block's
// earlier chunks left: its peak is what a meter shows for the block.
void Session::measureLevels(const std::int16_t* out) {
    const Song& song = *song_;
    int outputPeak = 0;
    const int values = 2 * blockFrames_;
    for (int i = 0; i < values; ++i)
        outputPeak = std::max(outputPeak, std::abs(static_cast<int>(out[i])));
    // Levels are fractions of full scale: a peak of -32768 reads 1.0.
    levels_[0] = static_cast<float>(outputPeak) / 32768.0f;
    for (std::size_t i = 1; i < song.machines.size(); ++i) {
        const Machine& m = *song.machines[i];
        // A machine not evaluated for this block, muted in the song or muted by the session shows
        // 0.
        const bool sounded = m.evalState == EvalState::Ready && m.muted == 0 && !m.forcedMute;
        levels_[i] = sounded ? peak(m.buffer.data(), values) / 32768.0f : 0.0f;
    }
}

float Session::level(int index) const {
    if (index < 0 || index >= machineCount()) return 0.0f;
    return levels_[static_cast<std::size_t>(index)];
}

// ---- auditioning ----------------------------------------------------------------

bool Session::setMuted(int index, bool muted) {
    // The master, index 0, and indices out of range are refused with false.
    if (index < 1 || index >= machineCount()) return false;
    muted_[static_cast<std::size_t>(index)] = muted ? 1 : 0;
    applyAudition();
    return true;
}

bool Session::setSolo(int index, bool solo) {
    if (index < 1 || index >= machineCount()) return false;
    solo_[static_cast<std::size_t>(index)] = solo ? 1 : 0;
    applyAudition();
    return true;
}

bool Session::muted(int index) const {
    return index >= 1 && index < machineCount() && muted_[static_cast<std::size_t>(index)] != 0;
}

bool Session::solo(int index) const {
    return index >= 1 && index < machineCount() && solo_[static_cast<std::size_t>(index)] != 0;
}

// With machines soloed, what is heard is the sound that passes through one
// of them: an edge carries sound when it leads into a soloed machine or comes
// out of one (or out of what a soloed machine feeds). An effect's dry inputs
// still feed it, but their own ways to the mix are cut.
void Session::applyAudition() {
    // Say A and B feed effect E, which feeds the master. Soloing A marks A to lead in and A and E
    // to come out: at E the input from A passes and the one from B is cut, so only A's sound,
    // through E, is heard. Soloing E leads in A, B and E and cuts none of E's inputs, but a master
    // output straight from A would be cut.
    const std::size_t n = song_->machines.size();
    const auto& inputs = source_->inputs_;
    std::vector<std::uint8_t>& leadsIn = leadsIn_;
    std::vector<std::uint8_t>& comesOut = comesOut_;
    std::fill(leadsIn.begin(), leadsIn.end(), 0);
    std::fill(comesOut.begin(), comesOut.end(), 0);
    bool anySolo = false;
    for (std::size_t i = 1; i < n; ++i)
        if (solo_[i] != 0) {
            anySolo = true;
            leadsIn[i] = comesOut[i] = 1;
        }
    if (anySolo) {
        // Upstream of a soloed machine: follow inputs back.
        for (bool changed = true; changed;) {
            // Repeats until a pass marks nothing new, so chains of any length are followed
            // whatever the order of their indices.
            changed = false;
            for (std::size_t i = 1; i < n; ++i)
                if (leadsIn[i] != 0)
                    for (int k : inputs[i])
                        if (leadsIn[static_cast<std::size_t>(k)] == 0) {
                            leadsIn[static_cast<std::size_t>(k)] = 1;
                            changed = true;
                        }
        }
        // Downstream: what takes a soloed machine's sound as input.
        for (bool changed = true; changed;) {
            // A machine is marked as soon as one of its inputs comes out of a marked machine.
            changed = false;
            for (std::size_t i = 1; i < n; ++i)
                if (comesOut[i] == 0)
                    for (int k : inputs[i])
                        if (comesOut[static_cast<std::size_t>(k)] != 0) {
                            comesOut[i] = 1;
                            changed = true;
                            break;
                        }
        }
    }
    for (std::size_t i = 1; i < n; ++i) {
        Machine& m = *song_->machines[i];
        // A mute holds whether or not anything is soloed.
        m.forcedMute = muted_[i] != 0;
        for (std::size_t k = 0; k < inputs[i].size() && k < m.inputCut.size(); ++k) {
            const auto from = static_cast<std::size_t>(inputs[i][k]);
            m.inputCut[k] = anySolo && leadsIn[i] == 0 && comesOut[from] == 0 ? 1 : 0;
        }
    }
    // A master output is cut, while anything is soloed, when its machine is not downstream of a
    // soloed one.
    for (std::size_t o = 0; o < song_->outputs.size(); ++o)
        song_->outputs[o].cut =
            anySolo && comesOut[static_cast<std::size_t>(source_->outputs_[o])] == 0;
}

// One line per machine in song order, the master included.
std::vector<MachineProfile> Session::profile() const {
    std::vector<MachineProfile> lines;
    for (std::size_t i = 0; i < song_->machines.size(); ++i) {
        const Machine& m = *song_->machines[i];
        lines.push_back({source_->machineType(static_cast<int>(i)), m.profileClocks,
                         m.profileSamples, m.muted != 0});
    }
    return lines;
}

}  // namespace lumbrisk
