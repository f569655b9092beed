// Each effect over 128-frame blocks of a noise input, and samplegen playback.
#include <array>
#include <string>

#include "bench.h"
#include "bench_units.h"
#include "dsp/noise_generator.h"
#include "engine/song.h"
#include "units/sreverb.h"

namespace lumbrisk::bench {

namespace {

using Block = std::array<float, 2 * framesPerBlock>;

// A few seconds of noise at about -12 dBFS, so compressors and clippers work.
const std::vector<float>& noiseInput() {
    // The static local is built once, on first use, and all effect benchmarks share it, so making
    // the noise is never timed. It holds 512 stereo blocks of framesPerBlock frames.
    static const std::vector<float> input = [] {
        NoiseGenerator noise;
        noise.seed();
        std::vector<float> v(2 * framesPerBlock * 512);
        for (float& x : v)
            x = noise.next() * 0.25f;
        return v;
    }();
    return input;
}

// buffer is refilled from the input each iteration, so each call sees new noise rather than its
// own earlier output. b walks through the 512 blocks and then wraps.
void effect(benchmark::State& state, UnitType type, bool portable) {
    auto rig = makeEffect(type);
    // The reverberator's path for processors without AVX-512.
    if (portable) static_cast<SreverbUnit&>(*rig->unit).path = ReverbPath::portable;
    const std::vector<float>& input = noiseInput();
    const std::size_t blocks = input.size() / (2 * framesPerBlock);
    Block buffer;
    std::size_t b = 0;
    for (auto _ : state) {
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(2 * framesPerBlock * b),
                    buffer.size(), buffer.begin());
        b = (b + 1) % blocks;
        rig->unit->process(buffer.data(), framesPerBlock, true);
        benchmark::DoNotOptimize(buffer);
    }
    reportRealTime(state, framesPerBlock);
}

void samplePlayback(benchmark::State& state) {
    auto rig = makeSamplePlayer();
    Block buffer;
    int block = 0;
    for (auto _ : state) {
        // Retrigger before the 65535-sample sample runs out.
        if (++block == 400) {
            state.PauseTiming();
            rig->update();
            block = 0;
            state.ResumeTiming();
        }
        rig->unit->process(buffer.data(), framesPerBlock, false);
        benchmark::DoNotOptimize(buffer);
    }
    reportRealTime(state, framesPerBlock);
}

}  // namespace

void registerEffectBenchmarks() {
    const struct {
        const char* name;
        UnitType type;
    } effects[] = {{"parameq", UnitType::parameq},   {"sreverb", UnitType::sreverb},
                   {"vardelay", UnitType::vardelay}, {"scomp", UnitType::scomp},
                   {"sdist", UnitType::sdist},       {"span", UnitType::span}};
    for (const auto& e : effects)
        benchmark::RegisterBenchmark((std::string("effect/") + e.name).c_str(), effect, e.type,
                                     false)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("effect/sreverb/portable", effect, UnitType::sreverb, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("samplegen/16 voices", samplePlayback)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace lumbrisk::bench
