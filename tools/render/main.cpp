// lumbrisk-render: turns a song (song text or a song image) into a WAV (or
// raw) file as fast as the machine allows, sample for sample what the
// player's dump holds.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "session/builtin_source.h"
#include "session/input_file.h"
#include "session/position.h"
#include "session/session.h"
#include "session/wav_header.h"
#include "songtext/sections.h"
#include "tools/common/command_line.h"
#include "tools/common/exit_codes.h"
#include "tools/common/output_file.h"

using namespace lumbrisk;
using namespace lumbrisk::tools;

namespace {

// Without --max-seconds a render stops being a plausible song after an hour.
constexpr double defaultMaxSeconds = 3600;
// A WAV file's sizes are 32-bit: the data must leave room for the header.
constexpr std::uint64_t maxWavDataBytes = UINT32_MAX - 36;

// maxSeconds and maxCost stay -1 when not given; the validators only let 0 or more through, so a
// negative value means "use the default".
struct Options {
    std::string input;
    std::string output;
    bool raw = false;
    double maxSeconds = -1;
    double maxCost = -1;
    bool profile = false;
    bool costReport = false;
    std::string namesFile;
    std::string sectionsFile;
    std::string from;
    std::string to;
    std::vector<std::string> mutes;
    std::vector<std::string> solos;
};

void report(const std::string& message) {
    std::fprintf(stderr, "lumbrisk-render: %s\n", message.c_str());
}

// Empty lines in the middle are kept so that line i stays the name of machine i; a final line
// without a newline is kept only when not empty, so "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (std::uint8_t b : bytes) {
        if (b == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Opens the song named on the command line (or the built-in one); null
// after reporting why not, with `status` set.
std::shared_ptr<const SongSource> readSource(const Options& options, int& status) {
    // Set before anything can fail, so every early null return below leaves the bad-input status.
    status = exitBadInput;
    OpenRequest request;
    if (!options.namesFile.empty()) {
        InputFile names = readInputFile(options.namesFile);
        if (!names.ok()) {
            report(names.error);
            return nullptr;
        }
        request.names = splitLines(names.bytes);
    }
    if (!options.sectionsFile.empty()) {
        InputFile file = readInputFile(options.sectionsFile);
        if (!file.ok()) {
            report(file.error);
            return nullptr;
        }
        std::string why;
        auto sections = songc::readSectionsFile(
            std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()), why);
        if (!sections) {
            report(options.sectionsFile + ": not a sections file: " + why);
            return nullptr;
        }
        request.sections = std::move(*sections);
    }
    OpenFailure failure;
    std::shared_ptr<const SongSource> source;
    if (options.input.empty()) {
        source = builtinSongSource(failure, request);
        if (source == nullptr) {
            report("no song is built in; give a song file");
            return nullptr;
        }
    } else {
        // The name is what messages about the song show; "-" itself is still passed to fromPath
        // for reading.
        request.fileName = options.input == "-" ? "<stdin>" : options.input;
        source = SongSource::fromPath(options.input, request, failure);
    }
    if (source != nullptr) {
        // Song text that compiles may still not do what was meant.
        for (const Message& w : source->warnings())
            std::fprintf(stderr, "%s\n", w.text.c_str());
        return source;
    }
    // Compiler messages of bad text are printed as they are, since they carry their own places; a
    // bad image gets the file name in front; any other failure reports its first message.
    switch (failure.reason) {
        case OpenFailure::Reason::badText:
            for (const Message& m : failure.messages)
                std::fprintf(stderr, "%s\n", m.text.c_str());
            break;
        case OpenFailure::Reason::badImage:
            report(request.fileName + ": not a valid song image: " + failure.first().text);
            break;
        default:
            report(failure.first().text);
    }
    return nullptr;
}

// The profile by machine name and type; the master is never evaluated, so
// it has no clocks per sample (the player's own report keeps its 0/0).
void printNamedProfile(const SongSource& source, const std::vector<MachineProfile>& machines) {
    // Names are padded to the widest one, at least 4 wide, so the columns line up.
    std::size_t width = 4;
    for (std::size_t i = 0; i < machines.size(); ++i)
        width = std::max(width, source.machineName(static_cast<int>(i)).size());
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const MachineProfile& m = machines[i];
        const std::string name = source.machineName(static_cast<int>(i));
        const std::string type(m.type);
        std::string perSample = "-";
        if (m.samples > 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", m.clocks / m.samples);
            perSample = buf;
        }
        std::fprintf(stderr, "%2d %-*s %-9s: %12.0f clocks (%8.0f samples, %s clocks per sample)%s\n",
                     static_cast<int>(i), static_cast<int>(width), name.c_str(), type.c_str(),
                     m.clocks, m.samples, perSample.c_str(), m.muted ? " mute" : "");
    }
}

// A 40-cell bar with the fraction capped at 1; a total of 0 leaves it empty rather than dividing
// by zero.
void drawProgress(double seconds, double total) {
    const int width = 40;
    const double fraction = total > 0 ? std::min(1.0, seconds / total) : 0;
    const int filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%s%s] %6.1f s", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), seconds);
}

// Hours are not wrapped: 3725.5 s gives whole 3725, so 1 hour, 62 % 60 = 2 minutes and 3725.5 -
// 3720 = 5.5 seconds, "1:02:05.500".
std::string clock(double seconds) {
    char text[64];
    const auto whole = static_cast<long long>(seconds);
    std::snprintf(text, sizeof text, "%lld:%02lld:%06.3f", whole / 3600, whole / 60 % 60,
                  seconds - 60 * static_cast<double>(whole / 60));
    return text;
}

int run(const Options& options) {
    int status = 0;
    const auto source = readSource(options, status);
    if (source == nullptr) return status;
    const TempoMap& tempo = source->tempo();

    std::vector<int> mutes, solos;
    // Each key is resolved against the song; the first key naming no machine ends the run before
    // anything is rendered.
    for (auto [keys, list] :
         {std::pair{&options.mutes, &mutes}, std::pair{&options.solos, &solos}}) {
        for (const std::string& key : *keys) {
            auto index = source->findMachine(key);
            if (!index) {
                report("no machine '" + key + "' (give a name or an index 1 ... " +
                       std::to_string(source->machineCount() - 1) + ")");
                return exitBadInput;
            }
            list->push_back(*index);
        }
    }

    // The frames to write: from the start position to the end position, the
    // song's exact end or the time limit, whichever comes first. (The player
    // silences the block the song ends in; a render is the song itself.)
    std::uint64_t fromTick = 0, toTick = UINT64_MAX;
    const PositionContext positions = positionContext(*source);
    // A missing --to leaves toTick at UINT64_MAX, which selects the song's own end below; the end
    // edge makes a position given as --to count up to its end.
    for (auto [text, tick, edge] :
         {std::tuple{&options.from, &fromTick, PositionEdge::start},
          std::tuple{&options.to, &toTick, PositionEdge::end}}) {
        if (text->empty()) continue;
        std::string why;
        auto parsed = parsePosition(*text, positions, why, edge);
        if (!parsed) {
            report(why);
            return exitBadInput;
        }
        *tick = *parsed;
    }
    // Also refuses equal positions, which would render nothing.
    if (toTick <= fromTick) {
        report("--to must lie after --from");
        return exitBadInput;
    }
    const bool limitGiven = options.maxSeconds >= 0;
    const double maxSeconds = limitGiven ? options.maxSeconds : defaultMaxSeconds;
    const auto maxFrames = static_cast<std::uint64_t>(maxSeconds * sampleRate);
    constexpr std::uint64_t dayFrames = std::uint64_t{24} * 3600 * sampleRate;
    const std::uint64_t startFrame = tempo.frameAtTick(fromTick);
    // Every frame before --from is rendered and thrown away, so a start this far in is refused
    // before any work; at 44100 Hz a day is 3,810,240,000 frames.
    if (startFrame > dayFrames) {
        report("--from lies more than a day into the song");
        return exitBadInput;
    }
    const std::uint64_t endOfSong = tempo.lengthFrames();
    const std::uint64_t endFrame =
        toTick == UINT64_MAX ? endOfSong : std::min(endOfSong, tempo.frameAtTick(toTick));
    if (startFrame >= endFrame) {
        report("the song ends before --from");
        return exitBadInput;
    }
    std::uint64_t frameCount = endFrame - startFrame;
    // Without --max-seconds a song longer than the default hour is refused outright; with it, the
    // render is cut to the limit.
    if (frameCount > maxFrames) {
        if (!limitGiven) {
            report("the song lasts more than an hour; give --max-seconds to render it");
            return exitBadInput;
        }
        frameCount = maxFrames;
    }
    // Four bytes a frame (two 16-bit channels), so a WAV can hold at most 1,073,741,814 frames,
    // about 6.8 hours at 44100 Hz.
    if (!options.raw && 4 * frameCount > maxWavDataBytes) {
        report("the render would exceed a WAV file's 4 GiB; use --raw or --max-seconds");
        return exitBadInput;
    }

    // The cost of everything that runs: the start-up and every frame up to
    // the last one written, the skipped ones included.
    const RenderCost cost = source->cost();
    // The skipped frames before --from are counted too: 2 s to start and 0.5 s a second, with
    // --from at 60 s and 120 s written, estimate 2 + 0.5 x 180 = 92 s.
    const double estimate = cost.initSeconds + cost.secondsPerSecond *
                                                   static_cast<double>(startFrame + frameCount) /
                                                   sampleRate;
    const double budget = options.maxCost >= 0 ? options.maxCost : defaultRenderBudgetSeconds;
    // Only a song file is checked against the budget; the built-in song is not.
    if (!options.input.empty() && estimate > budget) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "this render may take up to %.0f processor seconds (%.0f to start, %.1f per "
                      "second of audio), more than the %.0f allowed; give --max-cost SECONDS to "
                      "allow it",
                      estimate, cost.initSeconds, cost.secondsPerSecond, budget);
        report(text);
        return exitBadInput;
    }

    // The bound above is this tool's own (it counts only what is rendered).
    OpenFailure failure;
    auto session = Session::open(source, OpenLimits{}, failure);
    if (session == nullptr) {
        report(failure.first().text);
        return exitFailure;
    }
    // Solos first, then mutes, the same order applyAudition uses.
    for (int m : solos)
        session->setSolo(m, true);
    for (int m : mutes)
        session->setMuted(m, true);

    OutputFile out;
    if (!out.open(options.output)) {
        report(out.error());
        return exitFailure;
    }
    // The header is written before the data with the size it will have; the frame count check
    // after the loop keeps the data matching that size. For WAV the earlier check means the min
    // never cuts.
    const auto dataBytes = static_cast<std::uint32_t>(std::min(4 * frameCount, maxWavDataBytes));
    if (!options.raw) {
        const auto header = finishedWavHeader(dataBytes);
        out.write(header.data(), header.size());
    }

    const bool showProgress = ::isatty(STDERR_FILENO) != 0;
    const double totalSeconds = static_cast<double>(frameCount) / sampleRate;
    // Interleaved left and right samples of one block.
    std::int16_t block[2 * framesPerBlock];
    std::uint64_t position = 0;  // frames rendered, written or not
    std::uint64_t written = 0;
    const std::uint64_t stop = startFrame + frameCount;
    const auto start = std::chrono::steady_clock::now();
    auto lastDraw = start;
    // Rendering always starts at frame 0; `position` counts every frame made, and the loop stops
    // early once a write has failed.
    while (position < stop && out.error().empty()) {
        const int frames = session->renderBlock(block);
        // A block of no frames means the session has nothing more; the count check after the loop
        // reports it.
        if (frames == 0) break;
        // Only the part of the block inside [startFrame, stop) is written: with 512-frame blocks
        // and startFrame 1000, the block at 512 writes frames 1000 ... 1023, from sample 976, 96
        // bytes.
        const std::uint64_t first = std::max(position, startFrame);
        const std::uint64_t last = std::min(position + static_cast<std::uint64_t>(frames), stop);
        if (first < last) {
            out.write(block + 2 * (first - position), 4 * (last - first));
            written += last - first;
        }
        position += static_cast<std::uint64_t>(frames);
        // Redrawn at most every 100 ms so progress output does not slow the render.
        if (showProgress &&
            std::chrono::steady_clock::now() - lastDraw > std::chrono::milliseconds(100)) {
            lastDraw = std::chrono::steady_clock::now();
            drawProgress(static_cast<double>(written) / sampleRate, totalSeconds);
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Blanks the progress line with spaces wider than the bar before the summary is printed.
    if (showProgress) std::fprintf(stderr, "\r%60s\r", "");
    // Fewer frames than the header announces would leave a WAV that does not match its size, so
    // the file is abandoned rather than committed.
    if (written != frameCount && out.error().empty()) {
        report("internal error: " + std::to_string(written) + " frames rendered, " +
               std::to_string(frameCount) + " expected");
        out.abandon();
        return exitFailure;
    }
    // A write error or a failed commit both abandon the output, and the error text of the file is
    // what gets reported.
    if (!out.error().empty() || !out.commit()) {
        report(out.error());
        out.abandon();
        return exitFailure;
    }

    const double seconds = static_cast<double>(written) / sampleRate;
    std::fprintf(stderr, "rendered %s of audio in %.3f s (%.1fx real time)\n",
                 clock(seconds).c_str(), elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
    if (options.profile) printNamedProfile(*source, session->profile());
    if (options.costReport)
        // What the budget was checked against beside what the whole run took
        // (start-up, shared tables and the skipped frames included).
        std::fprintf(stderr,
                     "cost: estimated %.4f processor seconds (%.4f to start, %.5f per second of "
                     "audio for %.3f s), took %.4f\n",
                     estimate, cost.initSeconds, cost.secondsPerSecond,
                     static_cast<double>(startFrame + frameCount) / sampleRate,
                     static_cast<double>(std::clock()) / CLOCKS_PER_SEC);
    return exitSuccess;
}

// A value passes only when all of its text parses as a number from 0 up to below 1e9; stod throws
// on text that is no number or is out of range, and that too gets the message. An empty string
// returned means accepted.
CLI::Validator nonNegative(const char* what) {
    return CLI::Validator(
        [what](std::string& text) {
            try {
                std::size_t used = 0;
                const double v = std::stod(text, &used);
                if (used == text.size() && v >= 0 && v < 1e9) return std::string();
            } catch (...) {
            }
            return std::string("must be a number of ") + what + ", 0 or more";
        },
        "SECONDS");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Renders a lumbrisk song (song text or a song image) to a 16-bit stereo "
        "44100 Hz WAV file.",
        "lumbrisk-render"};
    Options options;
    app.add_option("SONG", options.input,
                   "song text or song image, - for standard input; the built-in song if omitted");
    // Required, so a render never goes without somewhere to write.
    app.add_option("-o,--output", options.output, "output file, - for standard output")->required();
    app.add_flag("--raw", options.raw, "write raw s16le samples instead of WAV");
    app.add_option("--max-seconds", options.maxSeconds,
                   "stop after this much audio (without it, a song over an hour is refused)")
        ->check(nonNegative("seconds"));
    app.add_option("--max-cost", options.maxCost,
                   "processor seconds the render may be estimated to take (default 600)")
        ->check(nonNegative("seconds"));
    app.add_option("--from", options.from, "start at this position, BAR or BAR:BEAT, or a section");
    app.add_option("--to", options.to,
                   "end where this position ends (it is included): BAR, BAR:BEAT or a section");
    app.add_option("--names", options.namesFile,
                   "machine names for an image, one a line (line 0: master)");
    app.add_option("--sections", options.sectionsFile,
                   "named sections for an image (a songc --sections file)");
    app.add_flag("--profile", options.profile, "print the per-machine profile");
    app.add_flag("--cost", options.costReport,
                 "print the estimated processor time beside the time the run took");
    // One value per --mute, and TakeAll keeps every repeat rather than only the last.
    app.add_option("--mute", options.mutes, "silence a machine (name or index); repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--solo", options.solos, "hear only this machine and its chain; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // parseCommandLine gives a status when the program should end here, as after a parse error.
    if (auto status = parseCommandLine(app, argc, argv)) return *status;
    // Set up only after the options are read, just before the output file can be made.
    removeOutputOnInterrupt();
    return run(options);
}
