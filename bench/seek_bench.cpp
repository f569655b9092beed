// Seeking in the built-in song: the up-front pass that keeps the snapshots
// against a plain render of the whole song, what the snapshots hold, and
// seeks to random frames once the pass has run.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench.h"
#include "session/builtin_source.h"
#include "session/session.h"

namespace lumbrisk::bench {

namespace {

// This thread's processor time: the machine may be shared, the wall clock
// then says more about the others.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds scaled to milliseconds, plus nanoseconds divided down to milliseconds.
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::unique_ptr<Session> openBuiltin() {
    OpenFailure failure;
    auto source = builtinSongSource(failure);
    // null when there is no built-in source or the session fails to open; {} is the default set of
    // limits.
    return source == nullptr ? nullptr : Session::open(source, {}, failure);
}

// Opening is left out of the timing. Rendering stops when renderBlock returns 0, and the real-time
// counter uses the frames of the last iteration.
void plainRender(benchmark::State& state) {
    double frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = openBuiltin();
        state.ResumeTiming();
        if (session == nullptr) {
            state.SkipWithError("no song is built in");
            return;
        }
        std::int16_t block[2 * 128];
        frames = 0;
        while (const int got = session->renderBlock(block))
            frames += got;
        benchmark::DoNotOptimize(block);
    }
    reportRealTime(state, frames);
}

// The pass at the spacing the session picks (argument 0), or at one given in
// blocks (a spacing longer than the song measures the pass's fixed cost).
void preparePass(benchmark::State& state) {
    SeekMeasure m;
    SeekPlan plan;
    // Argument 0 gives a spacing of 0, the session's choice. 1 << 20 blocks of 128 frames is
    // 134217728 frames, about 50.7 minutes at 44100 Hz.
    plan.spacingFrames = static_cast<std::uint64_t>(state.range(0)) * 128;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = openBuiltin();
        if (session != nullptr) session->setSeekPlan(plan);
        state.ResumeTiming();
        // Only prepareSeek() is timed. Opening, reading the measures and destroying the session
        // all run while timing is paused.
        if (session == nullptr || !session->prepareSeek()) {
            state.SkipWithError("no song is built in, or no snapshots");
            return;
        }
        state.PauseTiming();
        m = session->seekMeasure();
        session.reset();
        state.ResumeTiming();
    }
    constexpr double mib = 1024.0 * 1024.0;
    state.counters["snapshots"] = static_cast<double>(m.snapshots);
    // 44100 frames become 1000 ms.
    state.counters["spacing_ms"] = static_cast<double>(m.spacingFrames) * 1000.0 / 44100.0;
    state.counters["total_MiB"] = static_cast<double>(m.totalBytes) / mib;
    // With no snapshots the count is 1, so the per-snapshot averages below never divide by zero.
    const double count = std::max<double>(1.0, static_cast<double>(m.snapshots));
    state.counters["each_KiB"] = static_cast<double>(m.totalBytes) / count / 1024.0;
    state.counters["largest_KiB"] = static_cast<double>(m.largestBytes) / 1024.0;
    state.counters["song_KiB"] = static_cast<double>(m.songBytes) / count / 1024.0;
    // A unit type with zero bytes gets no counter at all.
    for (const auto& [type, bytes] : m.unitBytes)
        if (bytes > 0)
            state.counters[std::string(type) + "_KiB"] = static_cast<double>(bytes) / count / 1024.0;
    state.counters["peakRSS_MiB"] = peakRssMiB();
}

void randomSeeks(benchmark::State& state) {
    auto session = openBuiltin();
    if (session == nullptr || !session->prepareSeek()) {
        state.SkipWithError("no song is built in, or no snapshots");
        return;
    }
    const std::uint64_t length = session->tempo().lengthFrames();
    std::mt19937_64 rng(2024);
    // The fixed seed gives the same 100 targets each run, uniform over every frame from 0 to
    // length - 1.
    std::uniform_int_distribution<std::uint64_t> anywhere(0, length - 1);
    std::vector<std::uint64_t> targets(100);
    for (auto& t : targets)
        t = anywhere(rng);
    std::vector<double> cpu, wall;
    for (auto _ : state) {
        for (const std::uint64_t t : targets) {
            const double c0 = threadMs();
            const auto t0 = std::chrono::steady_clock::now();
            // Each seek is timed on both clocks. The thread clock excludes time the processor
            // spends on other work, and the wall clock includes it.
            benchmark::DoNotOptimize(session->seek(t));
            const auto t1 = std::chrono::steady_clock::now();
            cpu.push_back(threadMs() - c0);
            wall.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    // With 100 samples the median index is 50, the upper of the two middle values. The samples
    // come from every iteration.
    state.counters["median_ms"] = cpu[cpu.size() / 2];
    state.counters["worst_ms"] = cpu.back();
    state.counters["wall_median_ms"] = wall[wall.size() / 2];
    state.counters["wall_worst_ms"] = wall.back();
    // Read after all the seeks, so it shows whether the session still reports its seek preparation
    // as done.
    state.counters["restored_all"] = session->seekPrepared() ? 1 : 0;
}

}  // namespace

void registerSeekBenchmarks() {
    benchmark::RegisterBenchmark("seek/plain render", plainRender)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // Registered twice, with arguments 0 and 1 << 20. Each group runs exactly one iteration, since
    // every iteration opens or renders the whole song.
    benchmark::RegisterBenchmark("seek/prepare pass", preparePass)
        ->Arg(0)
        ->Arg(1 << 20)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("seek/100 random seeks", randomSeeks)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace lumbrisk::bench
