/*
 * Checks the wavetable bank that wavetableBank returns, a single instance shared across threads.
 * Each shape's table at each level is placed at a fixed stride in level-major order, aligned to 64
 * bytes, and followed by a copy of its first wavetableWrap entries. The tests also pin known entry
 * values per level and shape. They check that wavetableLevel picks a level from the highest set
 * bit of a phase increment, offset by a bias and clamped to 0..8, and that readWave indexes a
 * table by the top eleven bits of a 32-bit phase.
 */
#include "dsp/wavetable_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

using namespace lumbrisk;

namespace {

constexpr WaveShape allShapes[] = {WaveShape::sine, WaveShape::sawtooth, WaveShape::square,
                                   WaveShape::triangle};

// A table starts at entries + (level * 4 + shape's enum value) * wavetableStride, so the four
// shapes of one level lie next to each other.
TEST(WavetableBank, LevelsAreLaidOutLevelMajor) {
    const WavetableBank& bank = wavetableBank();
    for (int level = 0; level < wavetableLevels; ++level)
        for (WaveShape s : allShapes)
            EXPECT_EQ(bank.wave(s, level),
                      bank.entries.data() + (level * 4 + static_cast<int>(s)) * wavetableStride);
}

// Vector loops read windows that run on past a table's end as the phase wraps.
TEST(WavetableBank, EveryTableContinuesPastItsEndWithItsStart) {
    const WavetableBank& bank = wavetableBank();
    for (int level = 0; level < wavetableLevels; ++level)
        for (WaveShape s : allShapes) {
            const std::int16_t* w = bank.wave(s, level);
            // Entries from wavetableLength onward repeat the first wavetableWrap entries, so a
            // window that starts near the end can be read without wrapping its index.
            EXPECT_TRUE(std::equal(w, w + wavetableWrap, w + wavetableLength)) << "level " << level;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u) << "level " << level;
        }
}

TEST(WavetableBank, EveryShapeStartsAndCrossesAtZero) {
    const WavetableBank& bank = wavetableBank();
    for (int level = 0; level < wavetableLevels; ++level) {
        for (WaveShape s : allShapes) {
            EXPECT_EQ(bank.wave(s, level)[0], 0) << "level " << level;
            EXPECT_EQ(bank.wave(s, level)[1024], 0) << "level " << level;
        }
        // Entries 512 and 1536 are a quarter and three quarters of the way through 2048 entries,
        // where the sine peaks at plus and minus 32767.
        EXPECT_EQ(bank.wave(WaveShape::sine, level)[512], 32767);
        EXPECT_EQ(bank.wave(WaveShape::sine, level)[1536], -32767);
    }
}

struct EntryCase {
    int level;
    WaveShape shape;
    int entry;
    int value;
};

class WavetableEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(WavetableEntries, MatchTheBuildArithmetic) {
    const EntryCase c = GetParam();
    EXPECT_EQ(wavetableBank().wave(c.shape, c.level)[c.entry], c.value);
}

// At level 8 each shape's entry 1536 is the negation of its entry 512. At level 0 the sawtooth's
// entries 1 and 2047 are opposites.
INSTANTIATE_TEST_SUITE_P(KnownEntries, WavetableEntries,
                         ::testing::Values(EntryCase{8, WaveShape::sine, 512, 32767},
                                           EntryCase{8, WaveShape::sawtooth, 512, 10430},
                                           EntryCase{8, WaveShape::square, 512, -20860},
                                           EntryCase{8, WaveShape::triangle, 512, -13279},
                                           EntryCase{8, WaveShape::sine, 1536, -32767},
                                           EntryCase{8, WaveShape::sawtooth, 1536, -10430},
                                           EntryCase{8, WaveShape::square, 1536, 20860},
                                           EntryCase{8, WaveShape::triangle, 1536, 13279},
                                           EntryCase{0, WaveShape::sawtooth, 1, 13985},
                                           EntryCase{0, WaveShape::sawtooth, 2047, -13985},
                                           EntryCase{0, WaveShape::square, 512, -16368},
                                           EntryCase{0, WaveShape::triangle, 512, -16300}));

TEST(WavetableBank, SawtoothOvershootsToItsGibbsPeak) {
    const std::int16_t* saw = wavetableBank().wave(WaveShape::sawtooth, 0);
    // At level 0 the sawtooth peaks at 19020, above the 13985 it holds at entry 1.
    EXPECT_EQ(*std::max_element(saw, saw + wavetableLength), 19020);
}

TEST(WavetableBank, HighestLevelIsOneSinePerShape) {
    // At level 8 every shape is a single scaled sine, so each is odd about 1024.
    const WavetableBank& bank = wavetableBank();
    for (WaveShape s : allShapes) {
        const std::int16_t* w = bank.wave(s, 8);
        // Entry 0 and entry 1024 are zero, so checking e from 1 to 1023 against 2048 - e covers
        // every other pair.
        for (int e = 1; e < 1024; ++e)
            EXPECT_EQ(w[e], -w[2048 - e]) << "entry " << e;
    }
}

TEST(WavetableBank, IsBuiltOnceAndSharedAcrossThreads) {
    const WavetableBank* seen[2] = {nullptr, nullptr};
    // Both threads may make the first call at the same time, and both must still get the one bank.
    std::thread a([&] { seen[0] = &wavetableBank(); });
    std::thread b([&] { seen[1] = &wavetableBank(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &wavetableBank());
}

struct LevelCase {
    std::uint32_t increment;
    int bias;
    int level;
};

class WavetableLevelChoice : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WavetableLevelChoice, FollowsTheHighestSetBit) {
    const LevelCase c = GetParam();
    EXPECT_EQ(wavetableLevel(c.increment, c.bias), c.level);
}

// Worked cases: 1 << 22 has bit 22 set, and 22 - 21 = 1. (1 << 21) - 1 gives 20 - 21, clamped up
// to 0. 0xFFFFFFFF gives 31 - 21 = 10, clamped down to 8. 1 << 22 with bias 20 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Increments, WavetableLevelChoice,
    ::testing::Values(LevelCase{0, 21, 0}, LevelCase{(1u << 21) - 1, 21, 0},
                      LevelCase{(1u << 22) - 1, 21, 0}, LevelCase{1u << 22, 21, 1},
                      LevelCase{(1u << 29) - 1, 21, 7}, LevelCase{1u << 29, 21, 8},
                      LevelCase{0xFFFFFFFFu, 21, 8}, LevelCase{1u << 22, 22, 0},
                      LevelCase{1u << 22, 20, 2}, LevelCase{1u << 30, 22, 8}));

TEST(WavetableBank, ReadingTakesTheTopElevenPhaseBits) {
    const std::int16_t* saw = wavetableBank().wave(WaveShape::sawtooth, 0);
    // The index is the phase shifted right by 21. (1 << 21) - 1 reads entry 0, 1 << 21 reads entry
    // 1 (13985), and 0xFFFFFFFF reads entry 2047 (-13985).
    EXPECT_EQ(readWave(saw, (1u << 21) - 1), saw[0]);
    EXPECT_EQ(readWave(saw, 1u << 21), 13985);
    EXPECT_EQ(readWave(saw, 0xFFFFFFFFu), -13985);
}

}  // namespace
