// lumbrisk-play: plays song text or a song image on the sound device for its
// author, with a status line, keys to pause, move by bars and sections, loop
// a section and mute or solo machines, and (--watch) the song recompiled
// whenever its file changes, carrying on from the same place. This thread
// reads the keys and draws; the worker renders whatever must be rendered
// before it is heard, and the render thread feeds the device.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/key_reader.h"
#include "platform/terminal.h"
#include "platform/wave_out.h"
#include "session/position.h"
#include "tools/common/command_line.h"
#include "tools/common/exit_codes.h"
#include "tools/play/keys.h"
#include "tools/play/live_output.h"
#include "tools/play/song_input.h"
#include "tools/play/song_worker.h"
#include "tools/play/status_line.h"

using namespace lumbrisk;
using namespace lumbrisk::play;
using namespace lumbrisk::tools;

namespace {

using Clock = std::chrono::steady_clock;

// Values from the command line; `from` is a section name or BAR[:BEAT], `sectionsFile` is only
// read for a song image, and `bufferSeconds` is held to 0.02 ... 0.7 by the check in main.
struct Options {
    std::string input;
    std::string sectionsFile;
    std::string from;
    bool watch = false;
    double bufferSeconds = 0.1;
};

// Compiler warnings shown above the status line at most; the rest counted.
constexpr std::size_t warningLinesShown = 5;
// How long the threads may take to stop before the player leaves without them.
constexpr auto stopGrace = std::chrono::milliseconds(40);

// Linear search of the versions the worker last published; null when the id is not among them, as
// happens once the worker has let go of a version it no longer keeps.
const Version* versionIn(const WorkerView& view, std::uint32_t id) {
    for (const auto& v : view.versions)
        if (v->id == id) return v.get();
    return nullptr;
}

// Runs on the main thread: reads keys, turns them into requests to the worker, and draws from
// snapshots of the worker's view and what the output reports as heard. It points at the output and
// worker that live on run()'s stack.
class LivePlayer {
  public:
    // Whether stdout is a terminal is decided once; it chooses in-place redraws or plain lines for
    // the whole run.
    explicit LivePlayer(Options options, Wakeup& wake)
        : options_(std::move(options)), wake_(wake), terminal_(outputIsTerminal()) {}

    // Returns the exit status; the order is input, --from, keys and device, worker, the loop, then
    // stopping both threads.
    int run() {
        SongInput input = readSongInput(options_.input, options_.sectionsFile);
        // An unreadable file fails even with --watch; a song that only fails to compile fails
        // without --watch and, with it, goes on with a null source that the worker replaces on the
        // first good save.
        if (!input.ok()) {
            for (const std::string& p : input.problems)
                std::fprintf(stderr, "%s\n", p.c_str());
            // With --watch a text that does not compile yet is waited for.
            if (input.unreadable || !options_.watch)
                return input.unreadable ? exitFailure : exitBadInput;
        }
        std::uint32_t startTick = 0;
        // Only checked here when the song compiled; otherwise the worker looks --from up in the
        // first good save.
        if (input.ok() && !options_.from.empty()) {
            // A throwaway version, used only for its sections and timeline.
            const Version probe(0, input.source);
            std::string why;
            std::optional<std::uint32_t> tick;
            // A section name is tried before a position, so a section whose name also reads as
            // BAR[:BEAT] wins.
            if (const auto* s = probe.sections.named(options_.from))
                tick = s->tick;
            else
                tick = parsePosition(options_.from, positionContext(*input.source), why);
            // A tick at or past the end is refused, e.g. 1920 in a song 1920 ticks long; when the
            // song length is 0 any parsed tick passes.
            if (!tick || (*tick >= probe.timeline.songLength && probe.timeline.songLength > 0)) {
                std::fprintf(stderr,
                             "lumbrisk-play: --from %s: not a section of the song nor a "
                             "BAR[:BEAT] before its end (%s)\n",
                             options_.from.c_str(),
                             probe.timeline.barBeat(probe.timeline.songLength).c_str());
                return exitBadInput;
            }
            startTick = *tick;
        }

        // Made before the device and worker, so it is destroyed after them and the terminal is
        // restored last.
        KeyInput keys;  // single keys, no echo, terminal restored on every way out
        if (terminal_) enableTerminalEscapes();
        auto device = makeDefaultWaveOut();
        // Whole blocks rendered ahead of the device, truncated; a short --buffer can give fewer
        // than 4, so 4 is the floor.
        const int ahead = static_cast<int>(options_.bufferSeconds * sampleRate / framesPerBlock);
        LiveOutput output(*device, std::max(ahead, 4));
        // Set before the worker starts so the loop can use them; valid only while run() is on the
        // stack.
        output_ = &output;
        SongWorker worker({options_.input, options_.sectionsFile, options_.from, options_.watch},
                          input.source, startTick, wake_);
        worker_ = &worker;
        worker.start();

        const int status = loop(keys);
        // Both threads are asked to end; either may be inside a render that
        // cannot be cut short (a block of a very slow song, a song's units
        // being made), and the way out does not wait long for it.
        worker.requestStop();
        // Both are asked to end before either is waited for, so neither waits on the other.
        output.requestStop();
        const auto waitFrom = Clock::now();
        // Keeps checking within stopGrace; the worker's final publish notifies wake_, which can
        // end a wait early.
        while ((!worker.finished() || !output.threadEnded()) && Clock::now() - waitFrom < stopGrace)
            keys.wait(wake_, 5);
        draw(true);  // while the device still tells where it was
        // Leaves the last status line on screen and the cursor below it.
        if (terminal_) std::fputs("\n", stdout);
        std::fflush(stdout);
        std::fflush(stderr);
        // Joining here could block for the whole slow render, so the terminal is restored by hand
        // and the process ends with _Exit, which runs no destructors (not even KeyInput's) and no
        // atexit handlers.
        if (!worker.finished() || !output.threadEnded()) {
            keys.restore();
            std::_Exit(status);
        }
        // Only reached once both threads have ended.
        output.stop();
        worker.join();
        return status;
    }

  private:
    // ---- the loop ------------------------------------------------------------------

    int loop(KeyInput& keys) {
        for (;;) {
            // A stop signal only sets a flag and notifies wake_; it is seen here, first in every
            // round.
            if (stopSignalled()) return exitInterrupted(stopSignalNumber());
            // Keys are handled before the view is read, so a quit is honoured at once.
            if (const int quit = handleKeys(keys.read()); quit >= 0) return quit;
            // One copy of the worker's view per round, taken under its lock; everything drawn this
            // round reads it.
            view_ = worker_->view();
            if (!started_) {
                // The worker sets a failure only when the first song could not be made, so nothing
                // will ever play.
                if (!view_.failure.empty()) {
                    clearPanel();
                    std::fprintf(stderr, "lumbrisk-play: %s\n", view_.failure.c_str());
                    return exitFailure;
                }
                // takeFirst hands the first song over once; later rounds get null.
                if (auto first = worker_->takeFirst()) {
                    if (output_->start(std::move(first)) != 0) {
                        clearPanel();
                        std::fprintf(stderr, "lumbrisk-play: cannot play on the sound device: %s\n",
                                     output_->errorText().c_str());
                        std::fputs(
                            "lumbrisk-play: to play without a sound device, set "
                            "SDL_AUDIODRIVER=dummy\n",
                            stderr);
                        return exitFailure;
                    }
                    started_ = true;
                    // Only now does the worker see an output; until then it drops every request
                    // but mutes and solos, so moves and loop keys typed during the start are lost.
                    worker_->attach(*output_);
                }
            }
            printWorkerLines();
            if (started_ && output_->started()) {
                const BlockInfo now = output_->playing();
                // The player ends by itself only when the song has ended and nothing can bring it
                // back: no --watch, no loop, no move being made or waiting, and the block heard is
                // at least as new as the last move, so a move made just before the end is not cut
                // off.
                if (now.ended && !options_.watch && !view_.looping && !view_.preparing &&
                    !output_->pendingHandover() && now.serial >= view_.moveSerial)
                    return 0;
            }
            draw(false);
            // A lone Esc is given a moment to become a sequence, then dropped.
            if (decoder_.holding() && Clock::now() - lastKeys_ > std::chrono::milliseconds(300))
                decoder_.flush();
            // Rounds are paced by this wait of up to 50 ms; the worker's publish notifies wake_ to
            // cut it short.
            keys.wait(wake_, 50);
        }
    }

    // -1 to go on, else the exit status.
    int handleKeys(const std::string& typed) {
        // Nothing typed: go on.
        if (typed.empty()) return -1;
        // The time of the last keys, against which a held Esc is timed out.
        lastKeys_ = Clock::now();
        Move move;
        bool moved = false;
        // Every key decoded from one read adds to one Move, sent once at the end: three right
        // arrows in one read give bars = 3 and a single seek.
        for (const KeyPress& k : decoder_.decode(typed)) {
            const bool digit = k.key == Key::digit;
            switch (k.key) {
                case Key::quit:
                    return 0;
                case Key::pause:
                    // Pause does nothing before the song has started.
                    if (started_) output_->setPaused(!output_->paused());
                    break;
                case Key::loop:
                    worker_->toggleLoop();
                    break;
                case Key::barBack:
                case Key::barOn:
                    move.bars += k.key == Key::barOn ? 1 : -1;
                    moved = true;
                    break;
                case Key::sectionBack:
                case Key::sectionOn:
                    move.sections += k.key == Key::sectionOn ? 1 : -1;
                    moved = true;
                    break;
                case Key::start:
                case Key::end:
                    // What came before is overruled.
                    move = Move{};
                    (k.key == Key::start ? move.toStart : move.toEnd) = true;
                    moved = true;
                    break;
                case Key::digit:
                    // Digits typed in a row make one number, capped at 9999: 1 then 2 picks
                    // machine 12; a digit after any other key starts a new number.
                    picked_ = typingNumber_ ? std::min(picked_ * 10 + k.digit, 9999) : k.digit;
                    pickedNote();
                    break;
                case Key::pickNext:
                case Key::pickPrevious:
                    pickStep(k.key == Key::pickNext ? 1 : -1);
                    break;
                case Key::mute:
                case Key::solo:
                    // 0 means nothing picked yet.
                    if (picked_ <= 0) {
                        setNote("pick a machine first: its number or Tab");
                    } else {
                        worker_->audition(k.key == Key::mute ? Audition::mute : Audition::solo,
                                          picked_);
                    }
                    break;
                case Key::clearAudition:
                    worker_->audition(Audition::clear, 0);
                    break;
            }
            // Any key that is not a digit ends the number being typed.
            typingNumber_ = digit;
        }
        if (moved) worker_->move(move);
        return -1;
    }

    // ---- picking a machine ----------------------------------------------------------------

    const Version* newest() const {
        return view_.versions.empty() ? nullptr : view_.versions.back().get();
    }

    void pickStep(int step) {
        const Version* v = newest();
        // Needs a machine besides machine 0, which is never picked.
        if (v == nullptr || v->source->machineCount() < 2) return;
        const int count = v->source->machineCount() - 1;  // machines 1 ... count
        // Wraps around machines 1 ... count; with machineCount 5, 4 then +1 gives (3+1+4)%4+1 = 1
        // and 1 then -1 gives (0-1+4)%4+1 = 4; a pick out of range jumps to the first or the last.
        picked_ = picked_ < 1 || picked_ > count ? (step > 0 ? 1 : count)
                                                 : (picked_ - 1 + step + count) % count + 1;
        pickedNote();
    }

    void pickedNote() {
        // Checked against the newest version only; with no version yet the help note is shown.
        const Version* v = newest();
        if (v != nullptr && (picked_ < 1 || picked_ >= v->source->machineCount()))
            setNote("no machine " + std::to_string(picked_));
        else
            setNote("m mute, s solo, u all heard");
    }

    std::string pickedText() const {
        const Version* v = newest();
        // Empty when nothing valid is picked, which leaves the picked field of the status line
        // blank.
        if (v == nullptr || picked_ < 1 || picked_ >= v->source->machineCount()) return {};
        std::string text = std::to_string(picked_) + " " + v->source->machineName(picked_);
        const auto i = static_cast<std::size_t>(picked_);
        // In the audition flags bit 1 is mute and bit 2 is solo, indexed by machine number in the
        // newest version.
        if (i < view_.audition.size() && (view_.audition[i] & 1) != 0) text += " M";
        if (i < view_.audition.size() && (view_.audition[i] & 2) != 0) text += " S";
        return text;
    }

    // A note of this thread's own, shown until the worker says something new.
    void setNote(std::string note) {
        // The worker's note of this moment is remembered; the own note is shown while the worker's
        // stays the same, and the worker's next new note replaces it.
        ownNote_ = std::move(note);
        ownNoteOver_ = view_.note;
    }

    // ---- the lines ------------------------------------------------------------------------

    Status status() {
        Status s;
        const Version* v = newest();
        // No song yet (waiting under --watch): no position to show.
        if (v == nullptr) {
            s.state = "wait";
            s.position = "-";
            s.note =
                view_.note.empty() ? "waiting for a good save of " + options_.input : view_.note;
            return s;
        }
        // Before the sound starts, the place is the start tick.
        std::uint32_t tick = view_.startTick;
        BlockInfo b;
        const bool playing = started_ && output_->started();
        if (playing) {
            b = output_->playing();
            // Positions come from the version actually heard if it is still in the view, else from
            // the newest.
            if (const Version* heard = versionIn(view_, b.version)) v = heard;
            tick = std::min(b.tick, v->timeline.songLength);
        }
        // Until a move is heard its place is shown, not the blocks before it.
        const bool following = playing && view_.moveTick && b.serial < view_.moveSerial;
        if (following) {
            v = newest();
            tick = *view_.moveTick;
        }
        // One state only, in this order of priority: not started, seeking, ended, then paused or
        // playing.
        if (!playing)
            s.state = "start";
        else if (view_.preparing)
            s.state = "seek";
        else if (b.ended && !following)
            s.state = "end";
        else
            s.state = output_->paused() ? "pause" : "play";
        s.position = v->timeline.barBeat(tick);
        // From the block heard while it is what is shown; otherwise from the shown tick; both
        // clamped to the song's frames.
        s.elapsedFrames = playing && !following
                              ? std::min(b.songBlock * framesPerBlock, v->timeline.totalFrames())
                              : std::min(v->timeline.frameAtTick(tick), v->timeline.totalFrames());
        s.totalFrames = v->timeline.totalFrames();
        // No level is shown before the sound starts.
        s.peak = playing ? b.peak : 0;
        if (const auto* section = v->sections.at(tick)) s.section = section->name;
        s.looping = view_.looping;
        s.picked = pickedText();
        s.warning = slowWarning();
        // The worker's note wins as soon as it differs from the one in force when this thread set
        // its own.
        s.note = !ownNote_.empty() && view_.note == ownNoteOver_ ? ownNote_ : view_.note;
        return s;
    }

    // Said while the song takes longer to render than to play, and for a
    // few seconds after: what was heard then was not the song.
    std::string slowWarning() {
        if (!started_) return {};
        const auto now = Clock::now();
        // Load is looked at every 500 ms: seconds spent rendering over seconds of sound rendered
        // since the last look, e.g. 0.15 s for 0.1 s of sound gives 1.5x.
        if (now - lastLoadLook_ >= std::chrono::milliseconds(500)) {
            const std::uint64_t nanos = output_->renderNanoseconds();
            const std::uint64_t frames = output_->renderedFrames();
            // More than one block must have been rendered since the last look, or the ratio is not
            // taken.
            if (frames > lastFrames_ + framesPerBlock) {
                const double load = (static_cast<double>(nanos - lastNanos_) / 1e9) /
                                    (static_cast<double>(frames - lastFrames_) / sampleRate);
                if (load > 1.0) {
                    slowSince_ = now;
                    load_ = load;
                }
            }
            lastNanos_ = nanos;
            lastFrames_ = frames;
            lastLoadLook_ = now;
        }
        const std::uint32_t underruns = output_->underruns();
        // Each new underrun also restarts the three seconds.
        if (underruns > lastUnderruns_) {
            lastUnderruns_ = underruns;
            slowSince_ = now;
        }
        // A default slowSince_ means never slow; otherwise the warning stays three seconds after
        // the last slow look or underrun.
        if (slowSince_ == Clock::time_point{} || now - slowSince_ > std::chrono::seconds(3))
            return {};
        char text[96];
        std::snprintf(text, sizeof text, "too slow for real time (%.1fx, %u underruns)", load_,
                      static_cast<unsigned>(underruns));
        return text;
    }

    // At most five compiler warnings, a count of the rest, then the machine meter once sound is
    // playing.
    std::vector<std::string> panelLines() {
        std::vector<std::string> lines;
        const Version* v = newest();
        if (v != nullptr) {
            for (std::size_t i = 0; i < v->warnings.size() && i < warningLinesShown; ++i)
                lines.push_back(v->warnings[i]);
            if (v->warnings.size() > warningLinesShown)
                lines.push_back("... and " +
                                std::to_string(v->warnings.size() - warningLinesShown) +
                                " more warnings (songc --check)");
        }
        if (started_ && output_->started()) lines.push_back(machineMeter());
        return lines;
    }

    std::string machineMeter() {
        // The levels come with the id of the version they were measured in; the meter is drawn for
        // that version.
        const std::uint32_t id = output_->takeLevels(levels_);
        const Version* v = versionIn(view_, id);
        if (v == nullptr) return "loudest:";
        // Capped at the output's slots; index 0 is skipped below, as machines count from 1.
        const int count = std::min(v->source->machineCount(), LiveOutput::machineSlots);
        // Smoothed levels belong to one version's machines, so they start again at zero when it
        // changes.
        if (meterVersion_ != id) {
            shown_.assign(static_cast<std::size_t>(count), 0.0f);
            meterVersion_ = id;
        }
        std::vector<MachineLevel> machines;
        for (int i = 1; i < count; ++i) {
            // A level that falls slowly, so the order does not flicker.
            float& shown = shown_[static_cast<std::size_t>(i)];
            // Rises at once and falls to 70% per draw: a level of 1.0 followed by silence shows
            // 0.7, then 0.49.
            shown = std::max(levels_[static_cast<std::size_t>(i)], shown * 0.7f);
            MachineLevel m;
            m.index = i;
            m.name = v->source->machineName(i);
            m.level = shown;
            const auto k = static_cast<std::size_t>(i);
            // The audition flags are indexed by the newest version's machines, so marks are shown
            // only when the meter's version is the newest.
            if (v == newest() && k < view_.audition.size()) {
                m.muted = (view_.audition[k] & 1) != 0;
                m.solo = (view_.audition[k] & 2) != 0;
            }
            machines.push_back(std::move(m));
        }
        return formatMachineMeter(std::move(machines), terminalColumns());
    }

    // Takes the lines above the status line away (the cursor ends where
    // the top one was).
    void clearPanel() {
        // Without a terminal nothing was drawn in place.
        if (!terminal_) return;
        std::string out = "\r";
        // Up over the panel lines, then erases everything below the cursor.
        if (panelShown_ > 0) out += "\x1b[" + std::to_string(panelShown_) + "A";
        out += "\x1b[J";
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        panelShown_ = 0;
    }

    void printWorkerLines() {
        const auto lines = worker_->takeLines();
        if (lines.empty()) return;
        // The panel is cleared first so the printed lines are not drawn over.
        clearPanel();
        for (const std::string& line : lines)
            std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        // Makes the warnings print again on plain output after these lines.
        lastWarnings_ = 0;
        draw(true);
    }

    void draw(bool force) {
        const auto now = Clock::now();
        // Width 0 without a terminal; fitToWidth is then given 0.
        const int columns = terminal_ ? terminalColumns() : 0;
        // A resize redraws at once.
        if (!force && columns == columns_ &&
            now - lastDraw_ < std::chrono::milliseconds(terminal_ ? 100 : 1000))
            return;
        columns_ = columns;
        lastDraw_ = now;
        const std::string line = formatStatus(status());
        if (terminal_) {
            const std::vector<std::string> panel = panelLines();
            // Redrawn in place: to the line's start, up over the old panel, each line cleared to
            // its end, and \x1b[J erases lines left over when the panel shrank.
            std::string out = "\r";
            if (panelShown_ > 0) out += "\x1b[" + std::to_string(panelShown_) + "A";
            for (const std::string& p : panel)
                out += fitToWidth(p, columns) + "\x1b[K\n";
            out += fitToWidth(line, columns) + "\x1b[K\x1b[J";
            // The next draw moves up over as many lines as this one wrote above the status line.
            panelShown_ = static_cast<int>(panel.size());
            std::fputs(out.c_str(), stdout);
        } else {
            // Not a terminal: the warnings once per version, the status on a change.
            const Version* v = newest();
            if (v != nullptr && v->id != lastWarnings_) {
                lastWarnings_ = v->id;
                for (const std::string& w : v->warnings)
                    std::fprintf(stdout, "%s\n", w.c_str());
            }
            // Plain output only gets a status line when its text changed.
            if (line != lastLine_) std::fprintf(stdout, "%s\n", line.c_str());
        }
        lastLine_ = line;
        std::fflush(stdout);
    }

    Options options_;
    Wakeup& wake_;
    const bool terminal_;
    // Point at locals of run(); null before it.
    LiveOutput* output_ = nullptr;
    SongWorker* worker_ = nullptr;
    WorkerView view_;
    bool started_ = false;
    KeyDecoder decoder_;
    Clock::time_point lastKeys_{};
    // 0 when no machine is picked.
    int picked_ = 0;
    bool typingNumber_ = false;
    std::string ownNote_;
    std::string ownNoteOver_;
    // Real-time watch.
    Clock::time_point lastLoadLook_{};
    // Render counters at the last load look, the base of the next ratio.
    std::uint64_t lastNanos_ = 0;
    std::uint64_t lastFrames_ = 0;
    std::uint32_t lastUnderruns_ = 0;
    Clock::time_point slowSince_{};
    double load_ = 0;
    // Drawing.
    std::vector<float> levels_;
    // Smoothed meter levels, indexed by machine number.
    std::vector<float> shown_;
    std::uint32_t meterVersion_ = 0;
    int panelShown_ = 0;
    // -1 so it differs from any width, 0 included.
    int columns_ = -1;
    // Id of the version whose warnings were last printed on plain output.
    std::uint32_t lastWarnings_ = 0;
    Clock::time_point lastDraw_{};
    std::string lastLine_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "lumbrisk-play: plays a lumbrisk song (text or image) for its author.\n"
        "Keys: space pause, left/right one bar, up/down or n/p next/previous section,\n"
        "Home the start, End the last bar, l loop the section playing, q quit;\n"
        "a machine's number (or Tab, Shift-Tab) picks it, m mutes it, s solos it,\n"
        "u makes every machine heard again.",
        "lumbrisk-play"};
    Options options;
    app.add_option("SONG", options.input, "song text or song image (told apart by content)")
        ->required();
    app.add_flag("--watch", options.watch,
                 "recompile when the file changes and carry on from the same place; "
                 "a text that does not compile yet is waited for");
    app.add_option("--from", options.from, "start at BAR[:BEAT] or at a section");
    app.add_option("--sections", options.sectionsFile,
                   "for an image: its sections file (songc --sections)");
    app.add_option("--buffer", options.bufferSeconds,
                   "seconds of sound rendered ahead of the device (0.02 ... 0.7)")
        ->check(tools::numberIn(0.02, 0.7, "SECONDS"));
    // A value means the program ends with that status, as for help or a bad option.
    if (auto status = parseCommandLine(app, argc, argv)) return *status;

    // Shared by the signal handlers, the worker and the loop's waits.
    Wakeup wake;
    installStopSignals(wake);
    LivePlayer player(options, wake);
    return player.run();
}
