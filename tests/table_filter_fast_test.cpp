// Every path of runStereoSections gives the bits of running the sections one
// after the other with runStereoSection: random coefficients of every size,
// random memories, chains of sections on one buffer mixed with lone buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp/filter_table.h"
#include "dsp/table_filter.h"

using namespace lumbrisk;

namespace {

// Frames around each buffer that no section may touch.
constexpr int guardFrames = 2;

class RandomValues {
  public:
    explicit RandomValues(std::uint32_t seed) : rng(seed) {}

    // Mostly ordinary magnitudes, some far beyond them either way, some
    // subnormal floats, some zeros of either sign.
    float value(float typical) {
        const int kind = pick(20);
        if (kind < 14) return uniform(-typical, typical);
        if (kind < 16) return uniform(-1.0f, 1.0f) * 1e30f;
        if (kind < 18) return uniform(-1.0f, 1.0f) * 1e-39f;
        if (kind < 19) return uniform(-1.0f, 1.0f) * 1e-44f;
        return pick(2) ? 0.0f : -0.0f;
    }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

    std::mt19937 rng;
};

struct Case {
    std::vector<std::vector<float>> buffers;  // each with guard frames on both sides
    std::vector<CoefficientSet> sets;
    std::vector<FilterMemory> memories;
    std::vector<int> target;  // the buffer of each job
    int frames = 0;
};

Case randomCase(RandomValues& r, int trial) {
    Case c;
    const FilterTable& table = sharedFilterTable(88200);
    // Every few trials a list longer than the path plans at once.
    const int bufferCount = trial % 7 == 0 ? 20 + r.pick(20) : 1 + r.pick(20);
    const int longestChain = trial % 5 == 0 ? 6 : 3;
    c.frames = 1 + r.pick(trial % 9 == 0 ? 128 : 64);
    c.buffers.assign(bufferCount, std::vector<float>(2 * (c.frames + 2 * guardFrames)));
    // Each buffer's chain, then the chains merged in a random order that keeps
    // every chain's own order; every third trial, chains of one length listed
    // buffer by buffer, as a synthesizer's voices list them.
    const bool voiceByVoice = trial % 3 == 0;
    const int commonLength = 1 + r.pick(longestChain);
    std::vector<int> remaining(bufferCount);
    for (int b = 0; b < bufferCount; ++b) {
        remaining[b] = voiceByVoice ? commonLength : r.pick(longestChain + 1);
        for (float& x : c.buffers[b])
            x = r.value(30000.0f);
    }
    std::vector<int> open;
    for (int b = 0; b < bufferCount; ++b)
        if (remaining[b] > 0) open.push_back(b);
    while (!open.empty()) {
        const int i = voiceByVoice ? 0 : r.pick(static_cast<int>(open.size()));
        c.target.push_back(open[i]);
        if (--remaining[open[i]] == 0) open.erase(open.begin() + i);
    }
    for (std::size_t j = 0; j < c.target.size(); ++j) {
        CoefficientSet set;
        if (r.pick(2) == 0) {
            set = table.sets->at(r.pick(filterSubTables * filterSubTableSize));
        } else {
            for (int s = 0; s < 5; ++s)
                set.k[s] = r.value(2.0f);
        }
        c.sets.push_back(set);
        c.memories.push_back({r.value(100.0f), r.value(100.0f), r.value(100.0f), r.value(100.0f)});
    }
    return c;
}

std::uint32_t bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

class StereoSectionPaths : public testing::TestWithParam<SectionPath> {};

TEST_P(StereoSectionPaths, GiveTheBitsOfOneSectionAfterAnother) {
    if (!sectionPathSupported(GetParam())) GTEST_SKIP() << "processor lacks this path";
    RandomValues r(1234);
    for (int trial = 0; trial < 400; ++trial) {
        Case c = randomCase(r, trial);
        const int count = static_cast<int>(c.target.size());
        const int offset = 2 * guardFrames;

        auto expected = c.buffers;
        auto expectedMemories = c.memories;
        for (int j = 0; j < count; ++j)
            runStereoSection(expected[c.target[j]].data() + offset, c.frames, c.sets[j],
                             expectedMemories[j]);

        std::vector<StereoSectionJob> jobs;
        for (int j = 0; j < count; ++j)
            jobs.push_back({c.buffers[c.target[j]].data() + offset, &c.sets[j], &c.memories[j]});
        runStereoSectionsOn(GetParam(), jobs.data(), count, c.frames);

        for (std::size_t b = 0; b < c.buffers.size(); ++b)
            for (std::size_t k = 0; k < c.buffers[b].size(); ++k)
                ASSERT_EQ(bits(c.buffers[b][k]), bits(expected[b][k]))
                    << "trial " << trial << " buffer " << b << " value " << k;
        for (int j = 0; j < count; ++j) {
            const FilterMemory &m = c.memories[j], &e = expectedMemories[j];
            ASSERT_EQ(bits(m.s1L), bits(e.s1L)) << "trial " << trial << " job " << j;
            ASSERT_EQ(bits(m.s2L), bits(e.s2L)) << "trial " << trial << " job " << j;
            ASSERT_EQ(bits(m.s1R), bits(e.s1R)) << "trial " << trial << " job " << j;
            ASSERT_EQ(bits(m.s2R), bits(e.s2R)) << "trial " << trial << " job " << j;
        }
    }
}

TEST_P(StereoSectionPaths, NoFramesOrNoJobsChangeNothing) {
    if (!sectionPathSupported(GetParam())) GTEST_SKIP() << "processor lacks this path";
    CoefficientSet set;
    set.k = {0.5f, 0.25f, 0.125f, 0.5f, -0.25f};
    float buffer[2] = {1.0f, -1.0f};
    FilterMemory memory{1.0f, 2.0f, 3.0f, 4.0f};
    const StereoSectionJob job{buffer, &set, &memory};
    runStereoSectionsOn(GetParam(), &job, 1, 0);
    runStereoSectionsOn(GetParam(), &job, 0, 1);
    EXPECT_EQ(buffer[0], 1.0f);
    EXPECT_EQ(buffer[1], -1.0f);
    EXPECT_EQ(memory.s1L, 1.0f);
    EXPECT_EQ(memory.s2R, 4.0f);
}

INSTANTIATE_TEST_SUITE_P(EveryPath, StereoSectionPaths,
                         testing::Values(SectionPath::automatic, SectionPath::avx512,
                                         SectionPath::avx2, SectionPath::sse2, SectionPath::plain),
                         [](const testing::TestParamInfo<SectionPath>& info) {
                             return std::string(sectionPathName(info.param));
                         });

}  // namespace
