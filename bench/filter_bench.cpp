// The stereo filter sections of a fungus chunk of 64 oversampled frames: 16
// voices with three or two chained sections each, 32 buffers with one section
// each, and a few voices or one, on every path the processor supports.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "dsp/filter_table.h"
#include "dsp/table_filter.h"

namespace lumbrisk::bench {

namespace {

// One chunk of a stereo buffer is 2 * 64 = 128 floats.
constexpr int chunkFrames = 64;

// The jobs hold raw pointers into buffers and memories, so neither vector may be resized after the
// constructor finishes.
struct SectionRig {
    std::vector<float> input, buffers;
    std::vector<FilterMemory> memories;
    std::vector<StereoSectionJob> jobs;

    SectionRig(int bufferCount, int sectionsPerBuffer) {
        const FilterTable& table = sharedFilterTable(88200);
        // Fixed seeds give every path and run the same input and filter settings, so their timings
        // can be compared.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> sample(-8000.0f, 8000.0f);
        std::uniform_int_distribution<int> subTable(0, filterSubTables - 1);
        std::uniform_int_distribution<int> cutoff(20, 110), resonance(0, 127);
        input.resize(static_cast<std::size_t>(2 * chunkFrames * bufferCount));
        for (float& x : input)
            x = sample(rng);
        buffers = input;
        // memories is sized before any job is made, so &memories[jobs.size()] stays valid. Each
        // job gets its own memory, at the same index as the job.
        memories.resize(static_cast<std::size_t>(bufferCount * sectionsPerBuffer));
        // Listed voice by voice, as the unit lists them.
        for (int b = 0; b < bufferCount; ++b)
            for (int s = 0; s < sectionsPerBuffer; ++s)
                jobs.push_back({buffers.data() + 2 * chunkFrames * b,
                                &table.set(subTable(rng), cutoff(rng), resonance(rng)),
                                &memories[jobs.size()]});
    }
    // Fresh input each chunk, as the voices render it; the memories run on.
    void refill() { std::copy(input.begin(), input.end(), buffers.begin()); }
};

// A rate of iterations * sections * 64 frames. For chained48 that is 48 * 64 = 3072 section-frames
// per iteration.
void reportSections(benchmark::State& state, int count) {
    state.counters["sections/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * chunkFrames, benchmark::Counter::kIsRate);
}

void sections(benchmark::State& state, int bufferCount, int sectionsPerBuffer, SectionPath path) {
    SectionRig rig(bufferCount, sectionsPerBuffer);
    const int count = static_cast<int>(rig.jobs.size());
    for (auto _ : state) {
        rig.refill();
        // All jobs are handed over in one call on the chosen path. ClobberMemory afterwards makes
        // the writes to the buffers count as used.
        runStereoSectionsOn(path, rig.jobs.data(), count, chunkFrames);
        benchmark::DoNotOptimize(rig.buffers.data());
        benchmark::ClobberMemory();
    }
    state.counters["sections/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * count * chunkFrames, benchmark::Counter::kIsRate);
}

// The baseline runs each section on its own in list order, so each chained section sees the output
// of the one before.
void oneByOne(benchmark::State& state, int bufferCount, int sectionsPerBuffer) {
    SectionRig rig(bufferCount, sectionsPerBuffer);
    for (auto _ : state) {
        rig.refill();
        for (const StereoSectionJob& job : rig.jobs)
            runStereoSection(job.buffer, chunkFrames, *job.set, *job.memory);
        benchmark::DoNotOptimize(rig.buffers.data());
        benchmark::ClobberMemory();
    }
    reportSections(state, static_cast<int>(rig.jobs.size()));
}

// Runs as a static initializer before main, so these benchmarks are registered without any call
// from main.
[[maybe_unused]] const bool registered = [] {
    const struct {
        const char* name;
        int buffers, sections;
    } loads[] = {{"chained48", 16, 3}, {"chained32", 16, 2}, {"parallel32", 32, 1},
                 {"chained12", 4, 3},  {"chained3", 1, 3},   {"single1", 1, 1}};
    for (const auto& l : loads) {
        const std::string base = std::string("filters/") + l.name + "/";
        benchmark::RegisterBenchmark((base + "one-by-one").c_str(), oneByOne, l.buffers,
                                     l.sections);
        for (SectionPath p : {SectionPath::automatic, SectionPath::avx512, SectionPath::avx2,
                              SectionPath::sse2, SectionPath::plain}) {
            // Paths the processor cannot run are not registered at all, so no benchmark for them
            // appears.
            if (!sectionPathSupported(p)) continue;
            benchmark::RegisterBenchmark((base + sectionPathName(p)).c_str(), sections, l.buffers,
                                         l.sections, p);
        }
    }
    return true;
}();

}  // namespace

}  // namespace lumbrisk::bench
