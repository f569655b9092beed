// The built-in song rendered offline, the shared tables, and the player's
// start-up up to the first block handed to the device, measured in a fresh
// process so that the tables are built as they are when the player starts.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_units.h"
#include "dsp/filter_table.h"
#include "dsp/wavetable_bank.h"
#include "engine/factory.h"
#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/validator.h"
#include "song/builtin_song.h"
#include "test_songs.h"
#include "units/fungus_pitch.h"

// Declared here so runChild can hand the parent's own environment to the spawned child.
extern char** environ;

namespace lumbrisk::bench {

namespace {

// How many blocks runStartupChild renders into its ring before it stops timing; each block takes 2
// * framesPerBlock samples, two per frame.
constexpr int blocksRenderedAhead = 254;

// Same order as the player's start-up: restore the stored bytes in a copy the vector owns, load
// the song from them, then create its units.
std::unique_ptr<Song> startBuiltinSong() {
    const auto stored = builtinSongStored();
    std::vector<std::uint8_t> image(stored.begin(), stored.end());
    restoreImage(image.data(), image.size());
    auto song = loadSong(std::move(image));
    createUnits(*song);
    return song;
}

// Only the rendering is timed: building the song and choosing the oscillator path run with timing
// paused. Each iteration plays the song from its start until songEnded is set.
void builtinSong(benchmark::State& state, OscillatorPath path) {
    if (builtinSongStored().empty()) {
        state.SkipWithError("no song is built in");
        return;
    }
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto song = startBuiltinSong();
        setOscillatorPath(*song, path);
        state.ResumeTiming();
        std::int16_t block[2 * framesPerBlock];
        // Reset each iteration, so reportRealTime gets the frames of one playthrough and not the
        // sum over all of them.
        frames = 0;
        while (!song->songEnded)
            frames += renderFrames(*song, block, framesPerBlock);
        benchmark::DoNotOptimize(block);
    }
    reportRealTime(state, frames);
    state.counters["peakRSS_MiB"] = peakRssMiB();
}

// The whole of a fixed image: the first version of the built-in song, as its
// compiler then wrote it. The work stays the same whatever the song becomes,
// so the engine's speed compares across commits.
void fixedImage(benchmark::State& state) {
    const char* path = LUMBRISK_BENCH_FIXTURES "/first-song.img";
    std::vector<std::uint8_t> image;
    // If the file cannot be opened, the image stays empty and the check below skips the benchmark.
    if (std::FILE* f = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;)
            image.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    // Skips when no bytes were read, or when validateImage's result tests true.
    if (image.empty() || validateImage(image)) {
        state.SkipWithError("the fixed image cannot be read or is not a valid image");
        return;
    }
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Loaded again from the same bytes each iteration, so every pass renders the whole song
        // from its first frame.
        auto song = loadSong(image);
        createUnits(*song);
        state.ResumeTiming();
        std::int16_t block[2 * framesPerBlock];
        frames = 0;
        while (!song->songEnded)
            frames += renderFrames(*song, block, framesPerBlock);
        benchmark::DoNotOptimize(block);
    }
    reportRealTime(state, frames);
}

// One second of audio of a song whose sequence holds 2^20 events, the most an
// image may: the time is what finding each tick's events costs on top of a
// single cheap effect. Each iteration plays the song's next second (it lasts
// about 11 minutes, its events spread evenly over it).
void manyEvents(benchmark::State& state) {
    // The song is built once, outside the loop, so each iteration carries on from where the
    // previous one stopped. With the 100 iterations registered below, that is 100 consecutive
    // seconds of the song.
    auto song = loadSong(writeImage(testing::manyEventSong(maxSongEvents, 1u << 16)));
    createUnits(*song);
    std::int16_t block[2 * framesPerBlock];
    for (auto _ : state) {
        // Renders whole blocks until at least sampleRate frames are done. The reported count is
        // sampleRate either way.
        for (int frames = 0; frames < sampleRate; frames += framesPerBlock)
            renderFrames(*song, block, framesPerBlock);
        benchmark::DoNotOptimize(block);
    }
    reportRealTime(state, sampleRate);
}

// Each iteration runs the whole build again, so the time is one full table build.
template <typename Build>
void table(benchmark::State& state, Build build) {
    for (auto _ : state)
        build();
}

// Processor time of the whole process, so it counts only the time the process actually ran.
double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Monotonic elapsed time, which includes any time the process waits.
double wallSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Seconds per start-up phase, in the order runStartupChild prints them and runChild parses them.
// peakRssKiB holds ru_maxrss as wait4 reports it, and startup divides it by 1024 for MiB.
struct StartupTimes {
    double restore = 0, load = 0, tables = 0, units = 0, ahead = 0, cpuTotal = 0, wallTotal = 0;
    long peakRssKiB = 0;
};

// Spawns this same executable with --startup-child and its stdout redirected into a pipe, then
// reads the child's one line of output. Returns true only when the child exits with status 0 and
// all seven values parse.
bool runChild(const char* self, StartupTimes& times) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char arg0[] = "lumbrisk_bench";
    char arg1[] = "--startup-child";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed so that read returns 0 once the child exits. While it
    // stays open, the loop below would block.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    // Zero-filled, and each read stops one byte short of the buffer, so sscanf always finds a
    // terminated string.
    char text[512] = {};
    std::size_t got = 0;
    for (ssize_t r; (r = read(fds[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Reaps the child and takes its resource usage, so the peak memory is the child's own and not
    // this process's.
    wait4(pid, &status, 0, &usage);
    times.peakRssKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(text, "%lf %lf %lf %lf %lf %lf %lf", &times.restore, &times.load,
                       &times.tables, &times.units, &times.ahead, &times.cpuTotal,
                       &times.wallTotal) == 7;
}

// Each iteration starts a fresh process, so the shared tables are built from nothing, as when the
// player starts. The benchmark's time is the child's total processor time, and each counter is a
// mean per run. For example, with 5 runs whose load phases sum to 0.010 s, load_ms is 2.
// peakRSS_MiB is the highest of the runs.
void startup(benchmark::State& state, const char* self) {
    if (builtinSongStored().empty()) {
        state.SkipWithError("no song is built in");
        return;
    }
    StartupTimes sum;
    long peak = 0;
    for (auto _ : state) {
        StartupTimes t;
        if (!runChild(self, t)) {
            state.SkipWithError("the start-up process failed");
            return;
        }
        // Needed by UseManualTime: the iteration counts the child's processor time, not the
        // parent's waiting.
        state.SetIterationTime(t.cpuTotal);
        sum.restore += t.restore;
        sum.load += t.load;
        sum.tables += t.tables;
        sum.units += t.units;
        sum.ahead += t.ahead;
        sum.wallTotal += t.wallTotal;
        peak = std::max(peak, t.peakRssKiB);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["restore_ms"] = 1e3 * sum.restore / n;
    state.counters["load_ms"] = 1e3 * sum.load / n;
    state.counters["tables_ms"] = 1e3 * sum.tables / n;
    state.counters["units_ms"] = 1e3 * sum.units / n;
    state.counters["ahead_ms"] = 1e3 * sum.ahead / n;
    state.counters["wall_ms"] = 1e3 * sum.wallTotal / n;
    state.counters["peakRSS_MiB"] = static_cast<double>(peak) / 1024.0;
}

}  // namespace

// ru_maxrss is the high-water mark since this process started. In builtinSong it therefore also
// covers whatever ran earlier in the process.
double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Brackets each phase with cpuSeconds: restore, load, tables, units, and blocks rendered ahead.
// Calling the shared table accessors here builds the static tables in their own phase, so any
// later use finds them already built.
int runStartupChild() {
    // Processor time of each phase, as the player runs them on its main thread.
    const double wall0 = wallSeconds();
    const double t0 = cpuSeconds();
    const auto stored = builtinSongStored();
    std::vector<std::uint8_t> image(stored.begin(), stored.end());
    restoreImage(image.data(), image.size());
    const double t1 = cpuSeconds();
    auto song = loadSong(std::move(image));
    const double t2 = cpuSeconds();
    sharedFilterTable(88200);
    sharedFilterTable(44100);
    wavetableBank();
    pitchFactorTable();
    const double t3 = cpuSeconds();
    createUnits(*song);
    const double t4 = cpuSeconds();
    // One contiguous ring of blocksRenderedAhead stereo blocks; block b starts at 2 *
    // framesPerBlock * b.
    std::vector<std::int16_t> ring(2 * framesPerBlock * blocksRenderedAhead);
    for (int b = 0; b < blocksRenderedAhead; ++b)
        renderFrames(*song, ring.data() + 2 * framesPerBlock * b, framesPerBlock);
    const double t5 = cpuSeconds();
    const double wall1 = wallSeconds();
    // Seven values, in the order runChild's sscanf reads them: the five phases, the processor
    // total and the wall total.
    std::printf("%.9f %.9f %.9f %.9f %.9f %.9f %.9f\n", t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4,
                t5 - t0, wall1 - wall0);
    return 0;
}

void registerSongBenchmarks(const char* self) {
    benchmark::RegisterBenchmark("tables/filter 88200 Hz", [](benchmark::State& s) {
        table(s, [] { benchmark::DoNotOptimize(buildFilterTable(88200)); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tables/filter 44100 Hz", [](benchmark::State& s) {
        table(s, [] { benchmark::DoNotOptimize(buildFilterTable(44100)); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tables/wavetable bank", [](benchmark::State& s) {
        // Allocated once, outside the timed loop, so each iteration times only the build into the
        // same bank.
        auto bank = std::make_unique<WavetableBank>();
        table(s, [&] {
            buildWavetableBank(*bank);
            benchmark::DoNotOptimize(bank->entries.data());
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tables/pitch factors", [](benchmark::State& s) {
        auto t = std::make_unique<PitchFactorTable>();
        table(s, [&] {
            buildPitchFactorTable(*t);
            benchmark::DoNotOptimize(t->data());
        });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("song/2^20 events, 1 s of audio", manyEvents)
        ->Iterations(100)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("song/fixed image (first song)", fixedImage)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // Passes self on to startup, which needs the executable's path to spawn the child.
    // UseManualTime makes the reported time the one startup sets from the child.
    benchmark::RegisterBenchmark("startup/to first block", startup, self)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    // Tried in this order. A path the processor does not support gets no benchmark.
    const OscillatorPath paths[] = {OscillatorPath::avx512Windows, OscillatorPath::avx512,
                                    OscillatorPath::avx2, OscillatorPath::scalar};
    for (OscillatorPath p : paths) {
        if (!oscillatorPathSupported(p)) continue;
        benchmark::RegisterBenchmark(
            (std::string("song/built-in offline/") + oscillatorPathName(p)).c_str(), builtinSong, p)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace lumbrisk::bench
