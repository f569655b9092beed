// lumbrisk-render: turns a song image into a WAV (or raw) file as fast as the
// machine allows, sample for sample what the player's dump holds.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "host/profile_report.h"
#include "host/wav_header.h"
#include "song/builtin_song.h"
#include "tools/render/audition.h"

using namespace lumbrisk;

namespace {

struct Options {
    std::string image;
    std::string output;
    bool raw = false;
    double maxSeconds = -1;
    bool profile = false;
    std::vector<std::string> mutes;
    std::vector<std::string> solos;
};

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path;
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "cannot read " + path;
        return false;
    }
    return true;
}

// Writes to a temporary name next to the target and renames at the end, so a
// failed render never leaves a half-written file under the target's name.
class OutputFile {
  public:
    bool open(const std::string& target, std::string& why) {
        if (target == "-") {
            file_ = stdout;
            return true;
        }
        target_ = target;
        temp_ = target + ".part-" + std::to_string(::getpid());
        file_ = std::fopen(temp_.c_str(), "wb");
        if (file_ == nullptr) why = "cannot create " + temp_;
        return file_ != nullptr;
    }
    bool write(const void* data, std::size_t n) { return std::fwrite(data, 1, n, file_) == n; }
    bool seekStart() { return std::fseek(file_, 0, SEEK_SET) == 0; }
    bool seekable() const { return !temp_.empty(); }
    bool commit(std::string& why) {
        if (temp_.empty()) return std::fflush(file_) == 0;
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) {
            why = "cannot write " + target_;
            std::remove(temp_.c_str());
            return false;
        }
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            why = "cannot rename " + temp_ + " to " + target_;
            std::remove(temp_.c_str());
            return false;
        }
        return true;
    }
    void abandon() {
        if (temp_.empty()) return;
        if (file_ != nullptr) std::fclose(file_);
        std::remove(temp_.c_str());
    }

  private:
    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;
};

void drawProgress(double seconds, double total) {
    const int width = 40;
    const double fraction = total > 0 ? std::min(1.0, seconds / total) : 0;
    const int filled = static_cast<int>(fraction * width);
    std::fprintf(stderr, "\r[%s%s] %6.1f s", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), seconds);
}

int run(const Options& options) {
    std::vector<std::uint8_t> image;
    std::vector<std::string> names;
    std::string why;
    if (options.image.empty()) {
        auto stored = builtinSongStored();
        if (stored.empty()) {
            std::fprintf(stderr, "lumbrisk-render: no song is built in; give an image file\n");
            return 2;
        }
        image.assign(stored.begin(), stored.end());
        restoreImage(image.data(), image.size());
        names = builtinSongMachineNames();
    } else {
        if (!readFile(options.image, image, why)) {
            std::fprintf(stderr, "lumbrisk-render: %s\n", why.c_str());
            return 1;
        }
        if (auto error = validateImage(image)) {
            std::fprintf(stderr, "lumbrisk-render: %s: %s\n", options.image.c_str(),
                         error->text().c_str());
            return 2;
        }
    }

    auto song = loadSong(std::move(image));
    std::vector<std::size_t> mutes, solos;
    for (auto [keys, list] :
         {std::pair{&options.mutes, &mutes}, std::pair{&options.solos, &solos}}) {
        for (const std::string& key : *keys) {
            auto index = findMachine(key, names, song->machines.size());
            if (!index) {
                std::fprintf(
                    stderr,
                    "lumbrisk-render: no machine '%s' (give a name or an index 1 ... %zu)\n",
                    key.c_str(), song->machines.size() - 1);
                return 1;
            }
            list->push_back(*index);
        }
    }
    createUnits(*song);
    applyAudition(*song, mutes, solos);

    OutputFile out;
    if (!out.open(options.output, why)) {
        std::fprintf(stderr, "lumbrisk-render: %s\n", why.c_str());
        return 1;
    }
    if (!options.raw) {
        // Placeholder sizes, patched at the end; a stream to a pipe cannot be
        // patched and keeps them.
        auto header = wavHeader(wavPlaceholderRiffSize, 0);
        out.write(header.data(), header.size());
    }

    const bool showProgress = ::isatty(STDERR_FILENO) != 0;
    const double songSeconds =
        static_cast<double>(song->songLength) * song->samplesPerTick / sampleRate;
    const std::uint64_t maxFrames =
        options.maxSeconds >= 0 ? static_cast<std::uint64_t>(options.maxSeconds * sampleRate)
                                : UINT64_MAX;
    std::int16_t block[2 * framesPerBlock];
    std::uint64_t frames = 0;
    std::uint64_t dataBytes = 0;
    bool writeFailed = false;
    const auto start = std::chrono::steady_clock::now();
    auto lastDraw = start;
    while (frames < maxFrames) {
        renderFrames(*song, block, framesPerBlock);
        if (song->songEnded) break;  // the end block is silence in the player: not written
        std::size_t keep = framesPerBlock;
        if (maxFrames - frames < framesPerBlock)
            keep = static_cast<std::size_t>(maxFrames - frames);
        if (!out.write(block, keep * 4)) {
            writeFailed = true;
            break;
        }
        frames += keep;
        dataBytes += keep * 4;
        if (showProgress &&
            std::chrono::steady_clock::now() - lastDraw > std::chrono::milliseconds(100)) {
            lastDraw = std::chrono::steady_clock::now();
            drawProgress(static_cast<double>(frames) / sampleRate, songSeconds);
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (showProgress) std::fprintf(stderr, "\r%60s\r", "");

    if (!writeFailed && !options.raw && out.seekable()) {
        if (dataBytes > UINT32_MAX - 36) {
            std::fprintf(stderr,
                         "lumbrisk-render: the render is too long for a WAV file; use --raw\n");
            out.abandon();
            return 1;
        }
        auto header = finishedWavHeader(static_cast<std::uint32_t>(dataBytes));
        writeFailed = !out.seekStart() || !out.write(header.data(), header.size());
    }
    if (writeFailed) {
        std::fprintf(stderr, "lumbrisk-render: cannot write %s\n", options.output.c_str());
        out.abandon();
        return 1;
    }
    if (!out.commit(why)) {
        std::fprintf(stderr, "lumbrisk-render: %s\n", why.c_str());
        return 1;
    }

    const double seconds = static_cast<double>(frames) / sampleRate;
    std::fprintf(stderr, "rendered %d:%06.3f of audio in %.3f s (%.1fx real time)\n",
                 static_cast<int>(seconds / 60), seconds - 60 * static_cast<int>(seconds / 60),
                 elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
    if (options.profile) printProfileLines(stderr, *song);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders a lumbrisk song image to a 16-bit stereo 44100 Hz WAV file."};
    // The same command line everywhere: a path starting with "/" is a path, not
    // a Windows-style option.
    app.allow_windows_style_options(false);
    Options options;
    app.add_option("IMAGE", options.image,
                   "song image file (restored bytes); the built-in song if omitted");
    app.add_option("-o,--output", options.output, "output file, - for standard output")->required();
    app.add_flag("--raw", options.raw, "write raw s16le samples instead of WAV");
    app.add_option("--max-seconds", options.maxSeconds, "stop after this much audio")
        ->check(CLI::Validator(
            [](std::string& text) {
                try {
                    std::size_t used = 0;
                    const double v = std::stod(text, &used);
                    if (used == text.size() && v >= 0 && v < 1e9) return std::string();
                } catch (...) {
                }
                return std::string("must be a number of seconds, 0 or more");
            },
            "SECONDS"));
    app.add_flag("--profile", options.profile, "print the per-machine profile");
    app.add_option("--mute", options.mutes, "silence a machine (name or index); repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--solo", options.solos, "hear only this machine and its chain; repeatable")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI11_PARSE(app, argc, argv);
    return run(options);
}
