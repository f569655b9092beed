/*
 * Checks the compressor unit by loading a 12-byte parameter block through globalParams and
 * update(), then testing the fields it sets, the gain curve, the three modes, the follower's
 * timing, what it reports on silence, and a full song render. Every test calls init through
 * ready() before the first apply, and only then processes audio. Block starts with every byte at
 * its no-change value, so each test sets only the bytes it is about. The filter's expected output
 * is rebuilt with runStereoSection over sharedFilterTable, starting from a fresh FilterMemory.
 */
#include "units/scomp.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "effect_fixtures.h"

using namespace lumbrisk;

namespace {

// Unit type byte that effectSong needs to build a song around the compressor.
constexpr std::uint8_t scompType = static_cast<std::uint8_t>(UnitType::scomp);

// A 12-byte block that changes nothing, with the given bytes set.
struct Block {
    // Single-byte fields use 255 as their no-change marker. The two 16-bit times use 0, as the
    // second half of MapBytesToFields shows, so the constructor overwrites them.
    std::array<std::uint8_t, 12> bytes;
    Block() {
        bytes.fill(255);
        setTime(6, 0);
        setTime(8, 0);
    }
    Block& set(int offset, std::uint8_t v) {
        bytes[offset] = v;
        return *this;
    }
    // Writes a 16-bit time little-endian, low byte first, into offset and offset + 1.
    Block& setTime(int offset, std::uint16_t v) {
        bytes[offset] = static_cast<std::uint8_t>(v);
        bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
        return *this;
    }
};

// update() reads the bytes through globalParams, so the block has to stay alive until update()
// returns.
void apply(ScompUnit& unit, const Block& block) {
    unit.globalParams = block.bytes.data();
    unit.update();
}

// Starts the unit with no static data and returns it so that apply can be chained onto it.
ScompUnit& ready(ScompUnit& unit) {
    unit.init(nullptr, 0);
    return unit;
}

// Worked values: threshold byte 88 gives 0.1. Ratio byte 30 gives invRatio 0.25, and knee byte 10
// gives knee 1.0. Time 100 gives 441 samples and 2000 gives 8820, so a time counts 0.1 ms at 44100
// Hz. The -3 makes the follower cover 1 - e^-3 of a step in that time. Makeup byte 20 gives 10.0.
TEST(ScompParams, MapBytesToFields) {
    ScompUnit unit;
    apply(ready(unit), Block()
                           .set(1, 64)
                           .set(2, 11)
                           .set(3, 88)
                           .set(4, 30)
                           .set(5, 10)
                           .setTime(6, 100)
                           .setTime(8, 2000)
                           .set(10, 20)
                           .set(11, 1));
    EXPECT_EQ(unit.cutoff, 64.0f * (1.0f / 127.0f));
    EXPECT_EQ(unit.resonance, 11.0f * (1.0f / 127.0f));
    EXPECT_NEAR(unit.threshold, 0.1, 1e-8);  // -20 dB
    EXPECT_NEAR(unit.invThreshold, 10.0, 1e-6);
    EXPECT_DOUBLE_EQ(unit.invRatio, 0.25);  // ratio 4
    EXPECT_DOUBLE_EQ(unit.knee, 1.0);
    EXPECT_DOUBLE_EQ(unit.kneeFloor, std::exp(-1.0));
    EXPECT_DOUBLE_EQ(unit.attack, 1.0 - std::exp(-3.0 / 441.0));
    EXPECT_DOUBLE_EQ(unit.release, 1.0 - std::exp(-3.0 / 8820.0));
    EXPECT_NEAR(unit.makeup, 10.0f, 1e-5f);
    EXPECT_EQ(unit.mode, 1);

    // No-change markers, 0 for the two times, leave everything.
    const ScompUnit before = unit;
    apply(unit, Block());
    EXPECT_EQ(unit.cutoff, before.cutoff);
    EXPECT_EQ(unit.threshold, before.threshold);
    EXPECT_EQ(unit.invRatio, before.invRatio);
    EXPECT_EQ(unit.attack, before.attack);
    EXPECT_EQ(unit.release, before.release);
    EXPECT_EQ(unit.makeup, before.makeup);
    EXPECT_EQ(unit.mode, 1);
}

// A filter-type byte paired with the filterCode that it should select.
struct FilterByteCase {
    std::uint8_t byte;
    std::int32_t code;
};

class ScompFilterBytes : public ::testing::TestWithParam<FilterByteCase> {};

TEST_P(ScompFilterBytes, SelectCodes) {
    ScompUnit unit;
    // Byte 2 selects code 3. The bytes that are ignored should then leave 3 in place rather than
    // fall back to some default.
    apply(ready(unit), Block().set(0, 2));  // code 3 first
    apply(unit, Block().set(0, GetParam().byte));
    EXPECT_EQ(unit.detectorFilter.filterCode, GetParam().code);
}

// The bytes 0 to 7 shown here select codes one above the byte, except byte 4, which selects code
// 0. The other tests use byte 4 to keep the detector filter off.
INSTANTIATE_TEST_SUITE_P(Bytes, ScompFilterBytes,
                         ::testing::Values(FilterByteCase{0, 1}, FilterByteCase{1, 2},
                                           FilterByteCase{3, 4}, FilterByteCase{4, 0},
                                           FilterByteCase{5, 6}, FilterByteCase{7, 8},
                                           // Outside the four sub-tables: ignored, like no change.
                                           FilterByteCase{8, 3}, FilterByteCase{254, 3},
                                           FilterByteCase{255, 3}));

struct KneeCase {
    std::uint8_t ratio;
    std::uint8_t knee;
};

class ScompKnee : public ::testing::TestWithParam<KneeCase> {};

// Inside the knee the curve is a quadratic in d, the distance from the threshold. At d = -k it
// must meet the unity line (value -k, slope 1). At d = k it must meet the ratio line (value
// k·invRatio, slope invRatio). Then the curve has no step and no kink at either edge.
TEST_P(ScompKnee, QuadraticJoinsBothLines) {
    ScompUnit unit;
    apply(ready(unit), Block().set(4, GetParam().ratio).set(5, GetParam().knee));
    const double k = unit.knee, r = unit.invRatio;
    auto inside = [&](double d) { return (d * unit.kneeA + unit.kneeB) * d + unit.kneeC; };
    EXPECT_NEAR(inside(-k), -k, 1e-12);
    EXPECT_NEAR(inside(k), k * r, 1e-12);
    // Same slopes as the lines at both ends.
    EXPECT_NEAR((inside(-k + 1e-6) - inside(-k)) / 1e-6, 1.0, 1e-5);
    EXPECT_NEAR((inside(k) - inside(k - 1e-6)) / 1e-6, r, 1e-5);
}

// The cases include ratio byte 0 and ratio byte 250, and knees from 5 up to 60.
INSTANTIATE_TEST_SUITE_P(Settings, ScompKnee,
                         ::testing::Values(KneeCase{10, 5}, KneeCase{30, 10}, KneeCase{0, 20},
                                           KneeCase{250, 60}));

// Knee byte 0 gives a hard knee. Below t the gain is just makeup. At or above t it is
// makeup·(z/t)^(invRatio-1), and the expected value uses invRatio 0.5 for ratio byte 10. For
// example, z = 10t gives makeup·10^-0.5, about 0.316·makeup. The kneeA coefficients must still be
// finite even though no knee is used.
TEST(ScompGain, WithoutKneeFollowsTheRatioFromThreshold) {
    ScompUnit unit;
    apply(ready(unit), Block().set(3, 116).set(4, 10).set(5, 0).set(10, 6).set(11, 1));
    const double t = unit.threshold, makeup = unit.makeup;
    EXPECT_TRUE(std::isfinite(unit.kneeA));
    // The levels straddle the threshold: just below it, exactly at it, above it, and at 1.0.
    for (double z : {0.5 * t, 0.999999 * t, t, 1.5 * t, 10.0 * t, 1.0}) {
        unit.detectorLevel = z;
        const double expected = z < t ? makeup : makeup * std::pow(z / t, 0.5 - 1.0);
        EXPECT_NEAR(unit.gain(), expected, 1e-9 * makeup) << z;
    }
}

// Ratio byte 0 together with makeup byte 0 must give a gain of exactly 1 at every level. So the
// output must equal the input exactly over four passes while the follower keeps moving. The left
// input climbs to about 1.1^99 - 1, roughly 12527, with alternating sign, and the right input is
// -0.5 times the left.
TEST(ScompGain, RatioOneAndNoMakeupPassesEveryLevelUnchanged) {
    ScompUnit unit;
    apply(
        ready(unit),
        Block().set(3, 60).set(4, 0).set(5, 30).set(10, 0).set(11, 1).setTime(6, 1).setTime(8, 50));
    std::vector<float> buffer;
    for (int j = 0; j < 128; ++j) {
        const float v = static_cast<float>(std::pow(1.1, j % 100) - 1.0) * (j % 2 ? -1.0f : 1.0f);
        buffer.push_back(v);
        buffer.push_back(-0.5f * v);
    }
    const std::vector<float> input = buffer;
    for (int pass = 0; pass < 4; ++pass) {
        ASSERT_TRUE(unit.process(buffer.data(), 128, true));
        EXPECT_EQ(buffer, input);
    }
}

// Release time 1 is the shortest nonzero time. After one zero frame from level 0, only mode 1
// lifts the level to the 0.000001 floor. Modes 0 and 2 leave it at 0.
TEST(ScompGain, LevelFloorIsRaisedOnlyWhenCompressing) {
    for (std::uint8_t mode : {0, 1, 2}) {
        ScompUnit unit;
        apply(ready(unit), Block().set(11, mode).setTime(8, 1));
        unit.detectorLevel = 0.0;
        float buffer[2] = {0.0f, 0.0f};
        unit.process(buffer, 1, true);
        EXPECT_EQ(unit.detectorLevel, mode == 1 ? 0.000001 : 0.0) << int(mode);
    }
}

// In mode 0 the output is the detector's signal with no gain applied, even though ratio byte 100
// and makeup byte 30 are set. With filter byte 4 that signal is the input itself. With byte 0 it
// must match a stereo section run through the shared table entry set(0, 39, 90).
TEST(ScompModes, DetectorModeOutputsTheFilteredCopyUnscaled) {
    std::vector<float> input;
    for (int j = 0; j < 256; ++j)
        input.push_back(static_cast<float>((j * 37) % 200 - 100) * 90.0f);

    ScompUnit plain;
    apply(ready(plain), Block().set(0, 4).set(3, 0).set(4, 100).set(10, 30).set(11, 0));
    std::vector<float> buffer = input;
    plain.process(buffer.data(), 128, true);
    EXPECT_EQ(buffer, input);

    ScompUnit filtered;
    apply(ready(filtered),
          Block().set(0, 0).set(1, 40).set(2, 90).set(3, 0).set(10, 30).set(11, 0));
    buffer = input;
    filtered.process(buffer.data(), 128, true);
    std::vector<float> expected = input;
    // A fresh FilterMemory stands for the detector filter's state right after init.
    FilterMemory memory;
    runStereoSection(expected.data(), 128, sharedFilterTable(44100).set(0, 39, 90), memory);
    EXPECT_EQ(buffer, expected);
}

// Mode 2 leaves the samples untouched while the follower keeps running. A constant 16384 gives x =
// 0.5. From level 0, 128 attack steps reach 0.5·(1 - (1 - attack)^128).
TEST(ScompModes, OtherModesPassWhileTheFollowerRuns) {
    ScompUnit unit;
    apply(ready(unit), Block().set(11, 2).setTime(6, 10).setTime(8, 10).set(3, 0).set(10, 40));
    unit.detectorLevel = 0.0;
    std::vector<float> buffer(256, 16384.0f);
    unit.process(buffer.data(), 128, true);
    EXPECT_EQ(buffer, std::vector<float>(256, 16384.0f));
    EXPECT_NEAR(unit.detectorLevel, 0.5 * (1.0 - std::pow(1.0 - unit.attack, 128)), 1e-12);
}

// Time 100 is 441 samples. A full-scale input held for 3·128 + 57 = 441 frames raises the level
// from 0 to 1 - (1 - attack)^441, which is 1 - e^-3, about 0.95.
TEST(ScompFollower, ReachesNinetyFivePercentInItsTime) {
    ScompUnit unit;
    apply(ready(unit), Block().set(11, 2).setTime(6, 100).setTime(8, 100));
    unit.detectorLevel = 0.0;
    std::vector<float> block(256, 32768.0f);
    for (int i = 0; i < 3; ++i)
        unit.process(block.data(), 128, true);
    std::vector<float> rest(2 * 57, 32768.0f);
    unit.process(rest.data(), 57, true);  // 441 samples in all
    EXPECT_NEAR(unit.detectorLevel, 1.0 - std::exp(-3.0), 1e-6);
    // Then the release brings it down at the same rate.
    std::vector<float> quiet(256, 0.0f);
    // Zeros held for the same 441 frames multiply the level by (1 - release)^441, which is e^-3.
    const double top = unit.detectorLevel;
    for (int i = 0; i < 3; ++i)
        unit.process(quiet.data(), 128, true);
    unit.process(quiet.data(), 57, true);
    EXPECT_NEAR(unit.detectorLevel, top * std::exp(-3.0), 1e-6);
}

// When process has input it returns true. Without input it returns false and leaves the buffer as
// it was, yet the follower still decays once per frame, as if fed zeros. Two frames multiply the
// level by (1 - release)^2.
TEST(ScompSilence, TrueWithInputFalseWithoutAndDecays) {
    ScompUnit unit;
    apply(ready(unit), Block().set(11, 1).setTime(8, 30));
    float zeros[8] = {};
    EXPECT_TRUE(unit.process(zeros, 4, true));
    const double level = unit.detectorLevel;
    float untouched[4] = {5.0f, 6.0f, 7.0f, 8.0f};
    EXPECT_FALSE(unit.process(untouched, 2, false));
    EXPECT_EQ(untouched[0], 5.0f);
    EXPECT_EQ(untouched[3], 8.0f);
    EXPECT_DOUBLE_EQ(unit.detectorLevel, level * std::pow(1.0 - unit.release, 2));
}

// The same tone burst is rendered twice: once compressed, and once with mode byte 2, which passes
// the sound through, as the dry reference.
TEST(ScompRender, CompressesABurstAndFallsSilentAfterIt) {
    // -20 dB threshold, ratio 5, 2 dB knee, 1 ms attack, 50 ms release.
    std::vector<std::uint8_t> global = {4, 255, 255, 88, 40, 20, 10, 0, 0xF4, 1, 0, 1};
    const int burst = 3 * 5292;
    lumbrisk::testing::EffectRender loud = lumbrisk::testing::renderEffect(
        lumbrisk::testing::effectSong(scompType, 0, 6, global, {}), burst, 20000.0, 440.0);
    global[11] = 2;  // bypass
    lumbrisk::testing::EffectRender dry = lumbrisk::testing::renderEffect(
        lumbrisk::testing::effectSong(scompType, 0, 6, global, {}), burst, 20000.0, 440.0);

    // The peaks are taken from the middle to the end of the burst, so the attack onset at the
    // start is left out of the comparison.
    const int wetPeak = lumbrisk::testing::outputPeak(loud.output, burst / 2, burst);
    const int dryPeak = lumbrisk::testing::outputPeak(dry.output, burst / 2, burst);
    EXPECT_GT(dryPeak, 17000);        // the master's outputs take 0.9 of it
    EXPECT_LT(wetPeak, dryPeak / 2);  // 14 dB above threshold at ratio 5
    EXPECT_GT(wetPeak, 1000);
    EXPECT_LT(lumbrisk::testing::outputPeak(loud.output, 0, loud.output.size() / 2), 32767);

    const auto& calls = loud.spy->calls;
    ASSERT_LT(loud.firstSilentCall, calls.size());
    // Every call must stay finite, and each call's return value must equal whether that call had
    // input.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_FALSE(calls[i].nonFinite) << i;
        EXPECT_EQ(calls[i].result, calls[i].hasInput) << i;
    }
    // From 128 frames after the burst, the output must be exactly zero, so the compressor leaves
    // no tail of its own.
    EXPECT_EQ(lumbrisk::testing::outputPeak(loud.output, burst + 128, loud.output.size() / 2), 0);
}

}  // namespace
