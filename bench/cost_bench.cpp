// The render-cost estimate set beside the work it estimates: the costliest
// songs (tests/cost_reproducers.h, a few seconds of each), the built-in song
// and every image of the fuzz corpus, each opened and rendered once on this
// thread's processor clock. The counters: `estimate` and `measured` in
// processor seconds for what was rendered (opening included), and their
// ratio, which must stay at or above 1 (and within 10 for the built-in song).
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "cost_reproducers.h"
#include "engine/song.h"
#include "session/session.h"
#include "song/builtin_song.h"

namespace lumbrisk::bench {

namespace {

// The longest stretch of a corpus image rendered: its rate is what is compared.
constexpr double corpusSecondsRendered = 4;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Opens and renders up to `seconds` of `source`; the processor seconds taken.
double measure(const std::shared_ptr<const SongSource>& source, double seconds,
               std::uint64_t& frames) {
    const double start = threadSeconds();
    OpenFailure failure;
    auto session = Session::open(source, OpenLimits{}, failure);
    if (session == nullptr) return -1;
    std::int16_t block[2 * framesPerBlock];
    frames = 0;
    const auto stop = static_cast<std::uint64_t>(seconds * sampleRate);
    while (frames < stop && !session->ended())
        frames += static_cast<std::uint64_t>(session->renderBlock(block));
    return threadSeconds() - start;
}

void compare(benchmark::State& state, const std::shared_ptr<const SongSource>& source,
             double seconds) {
    if (source == nullptr) {
        state.SkipWithError("the song did not open");
        return;
    }
    double measured = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        measured = measure(source, seconds, frames);
        if (measured < 0) {
            state.SkipWithError("the session did not open");
            return;
        }
    }
    const double estimate = source->cost().initSeconds +
                            source->cost().secondsPerSecond * static_cast<double>(frames) / sampleRate;
    state.counters["audio_s"] = static_cast<double>(frames) / sampleRate;
    state.counters["estimate_s"] = estimate;
    state.counters["measured_s"] = measured;
    state.counters["ratio"] = measured > 0 ? estimate / measured : 0;
}

std::shared_ptr<const SongSource> openText(const std::string& text) {
    OpenFailure failure;
    OpenRequest request;
    request.fileName = "reproducer.song";
    return SongSource::fromText(text, request, failure);
}

std::shared_ptr<const SongSource> openFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    OpenFailure failure;
    OpenRequest request;
    request.fileName = path.filename().string();
    return SongSource::fromBytes(bytes, request, failure);
}

void registerReproducer(const char* name, std::string (*song)(double), double seconds) {
    benchmark::RegisterBenchmark(
        (std::string("cost/") + name).c_str(),
        [song, seconds](benchmark::State& state) { compare(state, openText(song(seconds)), seconds); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerCostBenchmarks(const char* corpusDirectories) {
    // The shared tables are built before anything is measured.
    if (!builtinSongStored().empty()) {
        OpenFailure failure;
        Session::open(SongSource::fromStored(builtinSongStored()), OpenLimits{}, failure);
    }
    registerReproducer("notes every tick", testing::notesEveryTickSong, 0.25);
    registerReproducer("looping envelopes", testing::loopingEnvelopesSong, 2);
    registerReproducer("eq rows every tick", testing::eqRowsEveryTickSong, 0.5);
    if (!builtinSongStored().empty())
        benchmark::RegisterBenchmark("cost/built-in song", [](benchmark::State& state) {
            OpenFailure failure;
            compare(state, SongSource::fromStored(builtinSongStored()), 1e9);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
    // Directories separated by ':'.
    std::string dirs = corpusDirectories != nullptr ? corpusDirectories : "";
    for (std::size_t at = 0; at < dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::filesystem::path dir = dirs.substr(at, end - at);
        at = end + 1;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (!entry.is_regular_file()) continue;
            const std::filesystem::path path = entry.path();
            benchmark::RegisterBenchmark(("cost/corpus/" + path.filename().string()).c_str(),
                                         [path](benchmark::State& state) {
                                             compare(state, openFile(path), corpusSecondsRendered);
                                         })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace lumbrisk::bench
