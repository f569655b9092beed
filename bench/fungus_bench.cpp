// The fungus unit at full load: 16 voices x 16 unison copies x 3 oscillators
// at 88200 Hz with filters and decimation, on each oscillator path.
#include <cstdint>
#include <string>

#include "bench.h"
#include "bench_units.h"
#include "engine/factory.h"
#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/sequencer.h"

namespace lumbrisk::bench {

namespace {

void fungusFullLoad(benchmark::State& state, FungusLoad load, OscillatorPath path) {
    auto song = loadSong(writeImage(fungusFullLoadSong(load)));
    createUnits(*song);
    setOscillatorPath(*song, path);
    std::int16_t block[2 * framesPerBlock];
    // Past the attack, into the held notes.
    for (int b = 0; b < 64; ++b)
        renderFrames(*song, block, framesPerBlock);
    for (auto _ : state) {
        renderFrames(*song, block, framesPerBlock);
        benchmark::DoNotOptimize(block);
    }
    reportRealTime(state, framesPerBlock);
}

}  // namespace

void registerFungusBenchmarks() {
    const struct {
        const char* name;
        FungusLoad load;
    } loads[] = {{"typical", FungusLoad::typical},
                 {"heavy", FungusLoad::heavy},
                 {"heavy+noise", FungusLoad::noise}};
    const OscillatorPath paths[] = {OscillatorPath::avx512Windows, OscillatorPath::avx512,
                                    OscillatorPath::avx2, OscillatorPath::scalar};
    for (const auto& l : loads) {
        for (OscillatorPath p : paths) {
            if (!oscillatorPathSupported(p)) continue;
            const std::string name = std::string("fungus/") + l.name + "/" + oscillatorPathName(p);
            benchmark::RegisterBenchmark(name.c_str(), fungusFullLoad, l.load, p)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace lumbrisk::bench
