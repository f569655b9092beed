// lumbrisk-play: plays song text or a song image on the sound device for its
// author, with a status line, keys to pause, move by bars and sections and
// loop a section, and (--watch) the song recompiled whenever its file changes,
// carrying on from the same place.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/key_reader.h"
#include "platform/sdl_wave_out.h"
#include "tools/common/command_line.h"
#include "tools/common/exit_codes.h"
#include "session/position.h"
#include "tools/play/live_output.h"
#include "tools/play/song_input.h"
#include "tools/play/status_line.h"
#include "tools/play/timeline.h"

using namespace lumbrisk;
using namespace lumbrisk::play;
using namespace lumbrisk::tools;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string input;
    std::string sectionsFile;
    std::string from;
    bool watch = false;
    double bufferSeconds = 0.1;
};

// One compiled text of the song; a reload makes the next.
struct Version {
    std::uint32_t id = 0;
    std::shared_ptr<const SongSource> source;
    songc::SongSections sections;
    Timeline timeline;
};

// A session of `source` with its units made, `blocks` blocks into the song
// (fewer when the song ends first).
std::unique_ptr<Session> songAtBlock(const std::shared_ptr<const SongSource>& source,
                                     std::uint64_t blocks) {
    OpenFailure failure;
    auto session = Session::open(source, OpenLimits{}, failure);
    if (session == nullptr) throw std::bad_alloc();
    session->seek(blocks * framesPerBlock);
    return session;
}

// Renders `blocks` more blocks of `song` into nowhere.
void runSilently(Session& song, std::uint64_t blocks) {
    song.seek(song.position() + blocks * framesPerBlock);
}

// What changes the file on disk, as far as a cheap look can tell.
struct FileStamp {
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stampOf(const std::string& path) {
    std::error_code ec;
    FileStamp s;
    s.time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    s.size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    return s;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string fixed(double v, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

class LivePlayer {
  public:
    LivePlayer(Options options, Wakeup& wake)
        : options_(std::move(options)), wake_(wake), terminal_(::isatty(STDOUT_FILENO) != 0) {}

    int run() {
        SongInput input = readSongInput(options_.input, options_.sectionsFile);
        if (!input.ok()) {
            for (const std::string& p : input.problems)
                std::fprintf(stderr, "%s\n", p.c_str());
            return input.unreadable ? exitFailure : exitBadInput;
        }
        stamp_ = stampOf(options_.input);
        addVersion(std::move(input));

        std::uint32_t startTick = 0;
        if (!options_.from.empty()) {
            auto tick = positionNamed(options_.from);
            if (!tick) {
                const Timeline& t = current().timeline;
                std::fprintf(stderr,
                             "lumbrisk-play: --from %s: not a section of the song nor a "
                             "BAR[:BEAT] before its end (%s)\n",
                             options_.from.c_str(), t.barBeat(t.songLength).c_str());
                return exitBadInput;
            }
            startTick = *tick;
        }

        KeyWatch keys;  // single keys, no echo, terminal restored on every way out
        SdlWaveOut device;
        const int ahead = static_cast<int>(options_.bufferSeconds * sampleRate / framesPerBlock);
        output_ = std::make_unique<LiveOutput>(device, std::max(ahead, 4));
        const auto seekStart = Clock::now();
        auto first = prepareAt(startTick);
        if (startTick > 0) note_ = "started at " + current().timeline.barBeat(startTick) + " in " +
                                   fixed(secondsSince(seekStart), 2) + " s";
        if (output_->start(std::move(first)) != 0) {
            std::fprintf(stderr, "lumbrisk-play: cannot play on the sound device: %s\n",
                         output_->errorText().c_str());
            std::fputs("lumbrisk-play: to play without a sound device, set SDL_AUDIODRIVER=dummy\n",
                       stderr);
            return exitFailure;
        }
        const int status = loop();
        drawStatus(true);  // while the device still tells where it was
        output_->stop();
        if (terminal_) std::fputs("\n", stdout);
        std::fflush(stdout);
        return status;
    }

  private:
    // ---- versions and positions -------------------------------------------

    const Version& current() const { return versions_.back(); }
    const Version* versionById(std::uint32_t id) const {
        for (const Version& v : versions_)
            if (v.id == id) return &v;
        return nullptr;
    }

    void addVersion(SongInput input) {
        Version v;
        v.id = nextVersion_++;
        v.source = std::move(input.source);
        v.sections = v.source->sections();
        v.timeline = Timeline(std::shared_ptr<const TempoMap>(v.source, &v.source->tempo()),
                              v.sections.beatsPerBar);
        versions_.push_back(std::move(v));
        // The blocks still in the ring may belong to the one before.
        while (versions_.size() > 3)
            versions_.pop_front();
    }

    std::optional<std::uint32_t> positionNamed(const std::string& text) const {
        if (const auto* s = current().sections.named(text)) return s->tick;
        std::string why;
        auto tick = parsePosition(text, positionContext(*current().source), why);
        if (tick && *tick >= current().timeline.songLength && current().timeline.songLength > 0)
            return std::nullopt;
        return tick;
    }

    static std::uint64_t blockOfTick(const Version& v, std::uint32_t tick) {
        return v.timeline.frameAtTick(tick) / framesPerBlock;
    }

    std::unique_ptr<Handover> prepareAt(std::uint32_t tick) {
        auto h = std::make_unique<Handover>();
        h->startBlock = blockOfTick(current(), tick);
        h->version = current().id;
        h->serial = ++serial_;
        if (spare_.song != nullptr && spare_.version == current().id &&
            spare_.block <= h->startBlock) {
            h->song = std::move(spare_.song);
            runSilently(*h->song, h->startBlock - spare_.block);
        } else {
            h->song = songAtBlock(current().source, h->startBlock);
        }
        return h;
    }

    // A spare song follows what is heard two bars behind, so that a move on,
    // a move back by a bar, or the next pass of a loop starts from it rather
    // than from the song's start. Following costs as much processor time
    // again as playing; after a move it is run up from the start again, a
    // slice at a time between looks at the keys.
    // True while the spare is still on its way to its place.
    bool followWithSpare() {
        constexpr int lagBars = 2;
        constexpr auto slice = std::chrono::milliseconds(15);
        const Version& v = current();
        const BlockInfo b = heard();
        if (b.version != v.id) return false;
        const std::uint64_t heardBlock = b.songBlock;
        if (spare_.song != nullptr && (spare_.version != v.id || spare_.block > heardBlock))
            spare_.song.reset();
        if (spare_.song == nullptr) {
            spare_.song = songAtBlock(v.source, 0);
            spare_.block = 0;
            spare_.version = v.id;
            return true;
        }
        const std::uint64_t target = blockOfTick(
            v, v.timeline.barStartFrom(std::min(b.tick, v.timeline.songLength), -lagBars));
        const auto until = Clock::now() + slice;
        while (spare_.block < target && Clock::now() < until) {
            const std::uint64_t step = std::min<std::uint64_t>(16, target - spare_.block);
            runSilently(*spare_.song, step);
            spare_.block += step;
        }
        return spare_.block < target;
    }

    // The tick being heard and the version it belongs to.
    BlockInfo heard() const { return output_->playing(); }

    // ---- the main loop -------------------------------------------------------

    int loop() {
        auto lastWatch = Clock::now();
        bool inputEnded = false;
        for (;;) {
            if (stopSignalled()) return exitInterrupted(stopSignalNumber());
            const std::string keys = readPendingKeys(inputEnded);
            if (const int quit = handleKeys(keys); quit >= 0) return quit;
            recycle();
            const bool catchingUp = followWithSpare();
            if (options_.watch && secondsSince(lastWatch) > 0.2) {
                lastWatch = Clock::now();
                watchFile();
            }
            const BlockInfo now = heard();
            if (now.ended && !options_.watch && !looping_ && !output_->pendingHandover()) return 0;
            drawStatus(false);
            waitForKeysOrWake(wake_, inputEnded, catchingUp ? 2 : 50);
        }
    }

    // -1 to go on, else the exit status.
    int handleKeys(const std::string& typed) {
        // An arrow's three bytes may come in two reads.
        std::string keys = keyCarry_ + typed;
        keyCarry_.clear();
        if (const std::size_t esc = keys.rfind('\x1b');
            esc != std::string::npos && keys.size() - esc < 3) {
            keyCarry_ = keys.substr(esc);
            keys.resize(esc);
        }
        int bars = 0;
        int sections = 0;
        bool toStart = false;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const char c = keys[i];
            if (c == 'q' || c == 'Q') return 0;
            if (c == ' ') {
                output_->setPaused(!output_->paused());
            } else if (c == 'l' || c == 'L') {
                toggleLoop();
            } else if (c == 'n') {
                ++sections;
            } else if (c == 'p') {
                --sections;
            } else if (c == '\x1b' && i + 2 < keys.size() && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
                const char k = keys[i + 2];
                if (k == 'C') ++bars;
                if (k == 'D') --bars;
                if (k == 'A') ++sections;
                if (k == 'B') --sections;
                if (k == 'H') toStart = true;
                i += 2;
            }
        }
        if (bars == 0 && sections == 0 && !toStart) return -1;
        const Version& v = current();
        std::uint32_t tick = std::min(referenceTick(), v.timeline.songLength);
        if (toStart) tick = 0;
        if (bars != 0) tick = v.timeline.barStartFrom(tick, bars);
        if (sections != 0) tick = sectionFrom(tick, sections);
        seekTo(tick);
        return -1;
    }

    // Moves count from what is heard, or, until the last move is heard
    // (the ring lies ahead of the device), from where that move went.
    std::uint32_t referenceTick() const {
        const BlockInfo now = heard();
        return now.serial < lastMoveSerial_ ? lastMoveTick_ : now.tick;
    }

    std::uint32_t sectionFrom(std::uint32_t tick, int steps) const {
        const auto& list = current().sections.sections;
        if (list.empty()) return current().timeline.barStartFrom(tick, 4 * steps);
        // The index of the section holding the tick (-1 before the first).
        int at = -1;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].tick <= tick) at = static_cast<int>(i);
        const int target = std::clamp(at + steps, 0, static_cast<int>(list.size()) - 1);
        return list[static_cast<std::size_t>(target)].tick;
    }

    void seekTo(std::uint32_t tick) {
        delete output_->cancelPending().release();
        const auto start = Clock::now();
        auto h = prepareAt(tick);
        const double took = secondsSince(start);
        lastMoveSerial_ = h->serial;
        lastMoveTick_ = tick;
        if (looping_) armLoopAround(tick);
        postWhenFree(h);
        note_ = "jumped to " + current().timeline.barBeat(tick) + " in " + fixed(took, 2) + " s";
    }

    // Waits (briefly: the render thread answers within a block) for the
    // handover slot, then posts.
    void postWhenFree(std::unique_ptr<Handover>& h) {
        while (!output_->post(h)) {
            recycleRetired();
            if (output_->pendingHandover()) delete output_->cancelPending().release();
        }
    }

    // ---- looping ---------------------------------------------------------------

    void toggleLoop() {
        looping_ = !looping_;
        delete output_->cancelPending().release();
        loopArmed_ = false;
        if (!looping_) {
            note_ = "loop off";
            return;
        }
        armLoopAround(std::min(referenceTick(), current().timeline.songLength));
        note_ = "looping " + loopName_;
    }

    // The loop is the section holding `tick`, or its bar when the song has
    // no sections.
    void armLoopAround(std::uint32_t tick) {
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

    // Keeps the next pass of the loop ready while this one plays.
    void armNextPass() {
        if (!looping_ || loopArmed_ || !output_->slotFree()) return;
        if (output_->renderedVersion() != current().id) return;
        auto h = prepareAt(loopFrom_);
        h->switchAtBlock = static_cast<std::int64_t>(blockOfTick(current(), loopTo_));
        loopArmed_ = output_->post(h);
    }

    void recycleRetired() {
        if (auto old = output_->takeRetired()) {
            // A pass of the loop was taken: the next one is made below.
            loopArmed_ = false;
        }
    }

    void recycle() {
        recycleRetired();
        armNextPass();
    }

    // ---- watching the file -------------------------------------------------------

    void watchFile() {
        const auto stamp = stampOf(options_.input);
        if (!stamp || stamp == stamp_) return;
        stamp_ = stamp;
        const auto start = Clock::now();
        SongInput input = readSongInput(options_.input, options_.sectionsFile);
        if (!input.ok()) {
            clearStatus();
            for (const std::string& p : input.problems)
                std::fprintf(stderr, "%s\n", p.c_str());
            std::fflush(stderr);
            note_ = "not reloaded: " + std::to_string(input.problems.size()) +
                    (input.problems.size() == 1 ? " problem" : " problems") +
                    " (playing the last good song)";
            return;
        }
        reload(std::move(input), start);
    }

    // Switches to the new text at the place the old one has reached: the
    // same tick and the same frames into it.
    void reload(SongInput input, Clock::time_point start) {
        delete output_->cancelPending().release();
        recycleRetired();
        // The version the render thread plays (an earlier reload may not
        // have been taken yet, and was just called back).
        const std::uint32_t oldId = output_->renderedVersion();
        const Version* playing = versionById(oldId);
        const Timeline oldTimeline = playing != nullptr ? playing->timeline : current().timeline;
        addVersion(std::move(input));
        const Version& now = current();

        // Aim a little ahead of the render thread, so the new song is ready
        // before the old one gets there; move on if it got there first.
        constexpr std::uint64_t margin = 16;
        std::uint64_t switchAt = output_->renderedBlock() + margin;
        auto mapped = [&](std::uint64_t oldBlock) {
            const std::uint64_t frame = oldBlock * framesPerBlock;
            const std::uint32_t tick = oldTimeline.tickAtFrame(frame);
            const std::uint64_t into = frame - oldTimeline.frameAtTick(tick);
            return (now.timeline.frameAtTick(tick) + into) / framesPerBlock;
        };
        auto h = std::make_unique<Handover>();
        h->version = now.id;
        h->serial = ++serial_;
        h->startBlock = mapped(switchAt);
        h->song = songAtBlock(now.source, h->startBlock);
        for (;;) {
            const std::uint64_t rendered = output_->renderedBlock();
            if (output_->renderedVersion() != oldId) break;  // not the song we aimed at
            if (rendered + 2 <= switchAt) break;
            const std::uint64_t more = rendered + margin - switchAt;
            runSilently(*h->song, more);
            h->startBlock += more;
            switchAt += more;
        }
        h->switchAtBlock = static_cast<std::int64_t>(switchAt);
        const std::string where = now.timeline.barBeat(now.timeline.tickAtFrame(h->startBlock * framesPerBlock));
        postWhenFree(h);
        if (looping_) armLoopAround(std::min(loopFrom_, now.timeline.songLength));
        note_ = "reloaded at " + where + " in " + fixed(secondsSince(start), 2) + " s";
    }

    // ---- the status line --------------------------------------------------------

    void clearStatus() {
        if (terminal_) std::fputs("\r\x1b[K", stdout);
        std::fflush(stdout);
    }

    void drawStatus(bool force) {
        const auto now = Clock::now();
        if (!force && now - lastDraw_ < std::chrono::milliseconds(terminal_ ? 100 : 1000)) return;
        lastDraw_ = now;
        const BlockInfo b = heard();
        const Version* v = versionById(b.version);
        if (v == nullptr) v = &current();
        Status s;
        s.state = b.ended ? "end" : (b.paused ? "pause" : "play");
        const std::uint32_t tick = std::min(b.tick, v->timeline.songLength);
        s.position = v->timeline.barBeat(tick);
        s.elapsedFrames = std::min(b.songBlock * framesPerBlock, v->timeline.totalFrames());
        s.totalFrames = v->timeline.totalFrames();
        s.peak = b.peak;
        if (const auto* section = v->sections.at(tick)) s.section = section->name;
        s.looping = looping_;
        s.note = note_;
        // The machine was too busy to keep the device fed: say so, since
        // what was heard then was not the song.
        if (const std::uint32_t n = output_->underruns(); n > 0)
            s.note += (s.note.empty() ? "" : "; ") + std::to_string(n) + " underruns";
        const std::string line = formatStatus(s);
        if (terminal_) {
            std::fprintf(stdout, "\r%s\x1b[K", line.c_str());
        } else if (line != lastLine_) {
            std::fprintf(stdout, "%s\n", line.c_str());
        }
        lastLine_ = line;
        std::fflush(stdout);
    }

    Options options_;
    Wakeup& wake_;
    const bool terminal_;
    std::deque<Version> versions_;
    std::uint32_t nextVersion_ = 1;
    std::optional<FileStamp> stamp_;
    std::unique_ptr<LiveOutput> output_;
    struct Spare {
        std::unique_ptr<Session> song;
        std::uint64_t block = 0;  // blocks it has rendered
        std::uint32_t version = 0;
    } spare_;
    std::uint32_t serial_ = 0;
    std::string keyCarry_;
    std::uint32_t lastMoveSerial_ = 0;
    std::uint32_t lastMoveTick_ = 0;
    bool looping_ = false;
    bool loopArmed_ = false;
    std::uint32_t loopFrom_ = 0;
    std::uint32_t loopTo_ = 0;
    std::string loopName_;
    std::string note_;
    Clock::time_point lastDraw_{};
    std::string lastLine_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "lumbrisk-play: plays a lumbrisk song (text or image) for its author.\n"
        "Keys: space pause, left/right one bar, up/down or n/p next/previous section,\n"
        "Home the start, l loop the section playing, q quit.",
        "lumbrisk-play"};
    Options options;
    app.add_option("SONG", options.input, "song text or song image (told apart by content)")
        ->required();
    app.add_flag("--watch", options.watch,
                 "recompile when the file changes and carry on from the same place");
    app.add_option("--from", options.from, "start at BAR[:BEAT] or at a section");
    app.add_option("--sections", options.sectionsFile,
                   "for an image: its sections file (songc --sections)");
    app.add_option("--buffer", options.bufferSeconds,
                   "seconds of sound rendered ahead of the device (0.02 ... 0.7)")
        ->check(CLI::Range(0.02, 0.7));
    if (auto status = parseCommandLine(app, argc, argv)) return *status;

    Wakeup wake;
    installStopSignals(wake);
    LivePlayer player(options, wake);
    return player.run();
}
