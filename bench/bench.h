// Registration of the benchmark groups and the counters they share.
#pragma once

#include <benchmark/benchmark.h>

namespace lumbrisk::bench {

// Seconds of audio per second of processor time, from the frames rendered.
inline void reportRealTime(benchmark::State& state, double framesPerIteration) {
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * framesPerIteration / 44100.0,
                           benchmark::Counter::kIsRate);
}

// Peak resident set size of this process so far, in MiB.
double peakRssMiB();

void registerFungusBenchmarks();
void registerEffectBenchmarks();
void registerSongBenchmarks(const char* self);
// The cost estimate beside the measured work; `corpusDirectories` (':'
// between them) hold images to compare as well.
void registerCostBenchmarks(const char* corpusDirectories);
void registerSeekBenchmarks();

// The start-up as the player runs it, in a fresh process: prints its phases.
int runStartupChild();

}  // namespace lumbrisk::bench
