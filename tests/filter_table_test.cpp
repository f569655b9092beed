/*
 * Tests the per-rate coefficient tables and the stereo biquad that runs them.
 * sharedFilterTable(rate) returns one table per sample rate, with a CoefficientSet for each
 * sub-table, cutoff index and resonance index. runStereoSection applies one set to an interleaved
 * left/right buffer, keeping its state in a FilterMemory between calls. TableFilter combines the
 * two: attach picks the table, setCode picks a sub-table and clears memory when the code changes,
 * and run turns two 0..1 fractions into truncated indices before filtering.
 */
#include "dsp/filter_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "dsp/table_filter.h"

using namespace lumbrisk;

namespace {

// Sub-table indices as set() and subTable() take them.
enum { lowPass = 0, highPass = 1, bandPass = 2, notch = 3 };

// Rate, sub-table, cutoff index, resonance index and the five expected coefficients.
struct SetCase {
    int rate;
    int subTable;
    int cutoff;
    int resonance;
    // As quoted: each value is checked to one unit of its last decimal place.
    std::array<const char*, 5> k;
};

// One unit in the last quoted place: "0.00315" has five decimals, giving 1e-5. Every quoted value
// must contain a point.
double lastPlace(const char* quoted) {
    const char* point = std::strchr(quoted, '.');
    return std::pow(10.0, -static_cast<double>(std::strlen(point + 1)));
}

class FilterCoefficients : public ::testing::TestWithParam<SetCase> {};

TEST_P(FilterCoefficients, MatchTheQuotedSets) {
    const SetCase c = GetParam();
    const CoefficientSet& set = sharedFilterTable(c.rate).set(c.subTable, c.cutoff, c.resonance);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(set.k[i], std::atof(c.k[i]), lastPlace(c.k[i])) << "slot " << i;
}

INSTANTIATE_TEST_SUITE_P(
    QuotedSets, FilterCoefficients,
    ::testing::Values(
        SetCase{88200, lowPass, 63, 0, {"0.00315", "0.0063", "0.00315", "0.9073", "0.0801"}},
        SetCase{44100, lowPass, 63, 0, {"0.00821", "0.01641", "0.00821", "0.5703", "0.3969"}},
        SetCase{88200, notch, 63, 127, {"0.1648", "-0.3250", "0.1648", "0.3250", "0.6705"}}));

// The resonance term of a low-pass set, recovered from its coefficients:
// alpha from slot 4, cos w from slot 3, q = sin w / alpha.
double resonanceTermOf(const CoefficientSet& set) {
    // Slot 4 holds (alpha - 1)/(alpha + 1) and slot 3 holds 2 cos w/(1 + alpha), so these lines
    // invert them; slot 4 = 0 gives alpha = 1.
    const double alpha = (1.0 + set.k[4]) / (1.0 - set.k[4]);
    const double cs = set.k[3] * (1.0 + alpha) / 2.0;
    return std::sqrt(1.0 - cs * cs) / alpha;
}

TEST(FilterTable, LowPassResonanceGrowsWithCutoffAndResonance) {
    const FilterTable& table = sharedFilterTable(88200);
    EXPECT_NEAR(resonanceTermOf(table.set(lowPass, 63, 0)), 0.1405, 0.0005);
    EXPECT_NEAR(resonanceTermOf(table.set(lowPass, 63, 127)), 30.47, 0.05);
    EXPECT_NEAR(resonanceTermOf(table.set(lowPass, 127, 127)), 125.17, 0.05);
}

// filterCutoffHz maps index 0..127 to about 31 Hz at 0, 2.3 kHz at 63 and 18.6 kHz at 127.
TEST(FilterTable, CutoffCurveSpansTheAudibleRange) {
    EXPECT_NEAR(filterCutoffHz(0), 30.79, 0.005);
    EXPECT_NEAR(filterCutoffHz(63), 2326.0, 0.05);
    EXPECT_NEAR(filterCutoffHz(127), 18639.0, 0.5);
}

// Summing b0, b1 and b2 gives the gain at 0 Hz, which must be exactly zero in float for every
// sampled cutoff and resonance.
TEST(FilterTable, HighPassBlocksDirectCurrentExactly) {
    // b1 is -2 b0 and b2 is b0 before rounding; the rounding keeps that exact.
    for (int rate : {88200, 44100})
        for (int c = 0; c < 128; c += 9)
            for (int r = 0; r < 128; r += 21) {
                const CoefficientSet& set = sharedFilterTable(rate).set(highPass, c, r);
                EXPECT_EQ(set.k[0] + set.k[1] + set.k[2], 0.0f);
            }
}

// Two threads asking for the same rate must get the same table object; another rate gets a
// different table, and each table records its own rate.
TEST(FilterTable, OneTablePerRateSharedAcrossThreads) {
    const FilterTable* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &sharedFilterTable(44100); });
    std::thread b([&] { seen[1] = &sharedFilterTable(44100); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0], &sharedFilterTable(88200));
    EXPECT_EQ(sharedFilterTable(88200).rate, 88200);
    EXPECT_EQ(sharedFilterTable(44100).rate, 44100);
}

struct IndexCase {
    double fraction;
    int index;
};

class FilterIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(FilterIndex, TruncatesAndClamps) {
    EXPECT_EQ(filterIndex(GetParam().fraction), GetParam().index);
}

// byte/127 in float; multiplied back and truncated, some bytes come out one lower (1 gives 0, 64
// gives 63) while 11 and 127 come out as themselves.
constexpr float byteFraction(int byte) {
    return static_cast<float>(byte) * (1.0f / 127.0f);
}

// Indices are the fraction times 127, truncated and clamped to 0..127, so 128/127 and 5.0 give
// 127, and negatives and NaN give 0.
INSTANTIATE_TEST_SUITE_P(
    Fractions, FilterIndex,
    ::testing::Values(IndexCase{1.0, 127}, IndexCase{128.0 / 127.0 + 1e-6, 127},
                      IndexCase{5.0, 127}, IndexCase{-0.5, 0}, IndexCase{-1e30, 0},
                      // Beyond the 32-bit range the truncation gives INT32_MIN, hence 0.
                      IndexCase{1e30, 0}, IndexCase{std::numeric_limits<double>::quiet_NaN(), 0},
                      IndexCase{byteFraction(1), 0}, IndexCase{byteFraction(11), 11},
                      IndexCase{byteFraction(64), 63}, IndexCase{byteFraction(127), 127}));

// k[0..2] feed the input forward and k[3], k[4] feed the output back with a plus sign: y = k0·x +
// s1, s1 = k1·x + k3·y + s2, s2 = k2·x + k4·y. For left frame 1: s1 = 0.25 + 0.25 = 0.5, so y =
// 0.5.
TEST(StereoSection, RunsTransposedDirectFormPerChannel) {
    // Dyadic coefficients keep every value exact.
    CoefficientSet set;
    set.k = {0.5f, 0.25f, 0.125f, 0.5f, -0.25f, 0.0f, 0.0f, 0.0f};
    FilterMemory memory;
    // Interleaved frames: the left channel gets 1 at frame 0 and the right gets 2 at frame 1.
    float buffer[10] = {1, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    runStereoSection(buffer, 5, set, memory);
    const float left[5] = {0.5f, 0.5f, 0.25f, 0.0f, -0.0625f};
    const float right[5] = {0.0f, 1.0f, 1.0f, 0.5f, 0.0f};
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(buffer[2 * j], left[j]) << "frame " << j;
        EXPECT_EQ(buffer[2 * j + 1], right[j]) << "frame " << j;
    }
}

// 32 frames in one call must match 13 frames followed by 19 frames from float 26, and both
// memories must end equal.
TEST(StereoSection, MemoryCarriesAcrossCalls) {
    const CoefficientSet& set = sharedFilterTable(44100).set(lowPass, 40, 90);
    float whole[64], split[64];
    for (int i = 0; i < 64; ++i)
        whole[i] = split[i] = static_cast<float>((i * 7919) % 2000 - 1000);
    FilterMemory a, b;
    runStereoSection(whole, 32, set, a);
    runStereoSection(split, 13, set, b);
    runStereoSection(split + 26, 19, set, b);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(whole[i], split[i]) << i;
    EXPECT_EQ(a.s1L, b.s1L);
    EXPECT_EQ(a.s2R, b.s2R);
}

// A left-channel impulse over 128 frames; an unfiltered path gives a sum of exactly 1.
float impulseResponseSum(TableFilter& filter) {
    float buffer[256] = {};
    buffer[0] = 1.0f;
    filter.run(buffer, 128, 0.3f, 0.5f);
    float sum = 0.0f;
    for (int i = 0; i < 256; i += 2)
        sum += buffer[i];
    return sum;
}

// attach sets the table for the rate, sub-table 0 and code 0; with code 0, run leaves samples and
// memory unchanged.
TEST(TableFilter, AttachSelectsLowPassWithClearMemoryAndStaysOff) {
    TableFilter filter;
    filter.attach(44100);
    EXPECT_EQ(filter.table, &sharedFilterTable(44100));
    EXPECT_EQ(filter.subTable, filter.table->subTable(0));
    EXPECT_EQ(filter.filterCode, 0);

    float buffer[4] = {100.0f, -50.0f, 25.0f, 12.5f};
    filter.memory = {1.0f, 2.0f, 3.0f, 4.0f};
    filter.run(buffer, 2, 0.5f, 0.5f);
    EXPECT_EQ(buffer[0], 100.0f);
    EXPECT_EQ(buffer[3], 12.5f);
    EXPECT_EQ(filter.memory.s1L, 1.0f);
    EXPECT_EQ(filter.memory.s2R, 4.0f);
}

struct CodeCase {
    std::int32_t code;
    int subTable;
};

class TableFilterCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(TableFilterCodes, SelectTheirSubTable) {
    TableFilter filter;
    filter.attach(44100);
    filter.setCode(GetParam().code);
    EXPECT_EQ(filter.filterCode, GetParam().code);
    EXPECT_EQ(filter.subTable, filter.table->subTable(GetParam().subTable));
}

// Codes 1 to 4 select sub-tables 0 to 3, and codes 5 to 8 select the same four again.
INSTANTIATE_TEST_SUITE_P(Codes, TableFilterCodes,
                         ::testing::Values(CodeCase{1, 0}, CodeCase{2, 1}, CodeCase{3, 2},
                                           CodeCase{4, 3}, CodeCase{5, 0}, CodeCase{6, 1},
                                           CodeCase{7, 2}, CodeCase{8, 3}));

// Setting the same code keeps the memory; any other code clears all four state values, even
// between 2 and 6, which share a sub-table.
TEST(TableFilter, NewCodeClearsMemorySameCodeKeepsIt) {
    TableFilter filter;
    filter.attach(44100);
    filter.setCode(2);
    filter.memory = {1.0f, 2.0f, 3.0f, 4.0f};
    filter.setCode(2);
    EXPECT_EQ(filter.memory.s1L, 1.0f);
    filter.setCode(3);
    EXPECT_EQ(filter.memory.s1L, 0.0f);
    EXPECT_EQ(filter.memory.s2L, 0.0f);
    EXPECT_EQ(filter.memory.s1R, 0.0f);
    EXPECT_EQ(filter.memory.s2R, 0.0f);

    // Codes 2 and 6 share a sub-table; changing between them still clears.
    filter.setCode(6);
    filter.memory = {1.0f, 2.0f, 3.0f, 4.0f};
    filter.setCode(2);
    EXPECT_EQ(filter.memory.s2R, 0.0f);
}

// Codes above 8 change nothing: the code, sub-table and memory all stay.
TEST(TableFilter, CodesAboveEightAreIgnored) {
    TableFilter filter;
    filter.attach(44100);
    filter.setCode(3);
    filter.memory = {1.0f, 2.0f, 3.0f, 4.0f};
    for (std::int32_t code : {9, 12, 255, 1 << 30}) {
        filter.setCode(code);
        EXPECT_EQ(filter.filterCode, 3);
        EXPECT_EQ(filter.subTable, filter.table->subTable(2));
        EXPECT_EQ(filter.memory.s1L, 1.0f);
    }
}

// A zero or negative code is stored and switches filtering off, so the impulse passes unchanged.
TEST(TableFilter, CodeZeroOrLessTurnsItOff) {
    for (std::int32_t off : {0, -3}) {
        TableFilter filter;
        filter.attach(44100);
        filter.setCode(1);
        EXPECT_NE(impulseResponseSum(filter), 1.0f);
        filter.setCode(off);
        EXPECT_EQ(filter.filterCode, off);
        EXPECT_EQ(impulseResponseSum(filter), 1.0f);
    }
}

// Code 4 selects the notch sub-table, and fractions 64/127 and 127/127 truncate to indices 63 and
// 127. So run must match set(notch, 63, 127) applied with fresh memory, which the code change from
// 0 to 4 supplies.
TEST(TableFilter, RunUsesTheSetAtTheTruncatedIndices) {
    TableFilter filter;
    filter.attach(88200);
    filter.setCode(4);
    float viaRun[16], viaSection[16];
    for (int i = 0; i < 16; ++i)
        viaRun[i] = viaSection[i] = static_cast<float>(i % 3) * 900.0f;
    filter.run(viaRun, 8, byteFraction(64), byteFraction(127));
    FilterMemory memory;
    runStereoSection(viaSection, 8, sharedFilterTable(88200).set(notch, 63, 127), memory);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(viaRun[i], viaSection[i]) << i;
}

}  // namespace
