// Stereo sections run side by side give the bits of running them one after
// the other, also when several of them filter the same buffer in turn.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "dsp/filter_table.h"
#include "dsp/table_filter.h"

using namespace lumbrisk;

namespace {

// Each of the 200 trials is drawn from a fixed seed, so a failing trial number always reproduces,
// and runStereoSections is held to a plain loop of runStereoSection over the same jobs.
TEST(StereoSections, SideBySideEqualsOneAfterTheOther) {
    const FilterTable& table = sharedFilterTable(88200);
    std::mt19937 rng(7);
    // Indices cover every set of the shared table, filterSubTables sub-tables of
    // filterSubTableSize sets each; at() below would throw on an index past the end.
    std::uniform_int_distribution<int> setIndex(0, filterSubTables * filterSubTableSize - 1);
    std::uniform_real_distribution<float> sample(-30000.0f, 30000.0f);
    std::uniform_real_distribution<float> memory(-100.0f, 100.0f);

    for (int trial = 0; trial < 200; ++trial) {
        // Buffer counts cycle from 1 to 9 over the trials, and jobCount may be zero; with up to
        // three jobs per buffer, several jobs often filter one buffer, so their order matters.
        const int buffers = 1 + trial % 9;
        const int jobCount = std::uniform_int_distribution<int>(0, 3 * buffers)(rng);
        const int frames = std::uniform_int_distribution<int>(1, 64)(rng);
        std::vector<std::vector<float>> data(buffers, std::vector<float>(2 * frames));
        for (auto& b : data)
            for (float& x : b)
                x = sample(rng);
        std::vector<FilterMemory> memories(jobCount);
        for (FilterMemory& m : memories)
            m = {memory(rng), memory(rng), memory(rng), memory(rng)};
        std::vector<int> target(jobCount);
        std::vector<const CoefficientSet*> sets(jobCount);
        for (int j = 0; j < jobCount; ++j) {
            target[j] = std::uniform_int_distribution<int>(0, buffers - 1)(rng);
            sets[j] = &table.sets->at(setIndex(rng));
        }

        // Copies taken before either run, so both sides start from the same samples and memories.
        auto expected = data;
        auto expectedMemories = memories;
        // Reference side: jobs strictly in list order, each on its own target buffer with its own
        // memory.
        for (int j = 0; j < jobCount; ++j)
            runStereoSection(expected[target[j]].data(), frames, *sets[j], expectedMemories[j]);

        std::vector<StereoSectionJob> jobs(jobCount);
        for (int j = 0; j < jobCount; ++j)
            jobs[j] = {data[target[j]].data(), sets[j], &memories[j]};
        runStereoSections(jobs.data(), jobCount, frames);

        // Comparing bit patterns makes 0.0 against -0.0, or two different NaNs, count as a
        // mismatch, which float equality would let through.
        for (int b = 0; b < buffers; ++b)
            for (int k = 0; k < 2 * frames; ++k)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(data[b][k]),
                          std::bit_cast<std::uint32_t>(expected[b][k]))
                    << "trial " << trial << " buffer " << b << " value " << k;
        for (int j = 0; j < jobCount; ++j) {
            ASSERT_EQ(memories[j].s1L, expectedMemories[j].s1L);
            ASSERT_EQ(memories[j].s2L, expectedMemories[j].s2L);
            ASSERT_EQ(memories[j].s1R, expectedMemories[j].s1R);
            ASSERT_EQ(memories[j].s2R, expectedMemories[j].s2R);
        }
    }
}

}  // namespace
