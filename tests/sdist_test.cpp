/*
 * Checks the distortion unit, which has a 14-byte parameter block with three 16-bit fields, a
 * clipper that pulls excess toward two thresholds, a slew limiter, an output gain, and a filter
 * whose cutoff an envelope can sweep. The envelope comes from static data that envelopeBytes
 * builds with writeEnvelope, and checkSdistStatic validates that data. Silence reporting depends
 * on the last 16 output values and on one extra block being processed after the input ends. Every
 * test calls init, through initWith, before apply and process.
 */
#include "units/sdist.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "dsp/envelope.h"
#include "effect_fixtures.h"

using namespace lumbrisk;

namespace {

// Unit type byte that effectSong needs to build a song around the distortion unit.
constexpr std::uint8_t sdistType = static_cast<std::uint8_t>(UnitType::sdist);

// A 14-byte block that changes nothing, with the given fields set.
struct Block {
    // Every byte starts at 255, so the 16-bit fields start at 0xFFFF. The slew limit staying
    // untouched under Block() shows that value is read as no change.
    std::array<std::uint8_t, 14> bytes;
    Block() { bytes.fill(255); }
    Block& set(int offset, std::uint8_t v) {
        bytes[offset] = v;
        return *this;
    }
    Block& set16(int offset, std::uint16_t v) {
        bytes[offset] = static_cast<std::uint8_t>(v);
        bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
        return *this;
    }
};

void apply(SdistUnit& unit, const Block& block) {
    unit.globalParams = block.bytes.data();
    unit.update();
}

// Envelope stream: (ms, level of 65535, B duration delta, curve) ramps after a
// zero start level.
struct Ramp {
    std::uint16_t ms;
    std::uint16_t level;
    std::int16_t delta = 0;
    double curve = 0.0;
};

// Segment 0 is default-constructed and supplies the starting level of 0. Each Ramp becomes a
// further segment, with its level written into both level fields and its last field set to 0.
std::vector<std::uint8_t> envelopeBytes(const std::vector<Ramp>& ramps) {
    std::vector<EnvelopeSegment> segments(1);  // segment 0: start level 0
    for (const Ramp& r : ramps)
        segments.push_back({r.ms, r.level, r.delta, r.level, r.curve, 0});
    std::vector<std::uint8_t> out;
    writeEnvelope(out, segments);
    return out;
}

// The vector's size is passed as the static length, so an empty vector means there is no envelope.
void initWith(SdistUnit& unit, const std::vector<std::uint8_t>& data) {
    unit.init(data.data(), data.size());
}

// Worked values: slew field 0 gives a limit of 1.0. The thresholds 1000 and 500 become +1000 and
// -500. Clip byte 32 gives 0.5, and gain byte 72 gives 2.0. Filter byte 2 gives code 3. Cutoff
// byte 64 gives 64/127, and bytes 96 and 64 both give 0.5.
TEST(SdistParams, MapFieldsToValues) {
    SdistUnit unit;
    initWith(unit, {});
    apply(unit, Block()
                    .set16(0, 0)
                    .set16(2, 1000)
                    .set16(4, 500)
                    .set(6, 32)
                    .set(7, 72)
                    .set(8, 2)
                    .set(9, 64)
                    .set(10, 11)
                    .set(11, 96)
                    .set(12, 64));
    EXPECT_EQ(unit.slewLimit, 1.0f);
    EXPECT_EQ(unit.upperThreshold, 1000.0f);
    EXPECT_EQ(unit.lowerThreshold, -500.0f);
    EXPECT_EQ(unit.clipAmount, 0.5f);
    EXPECT_EQ(unit.outputGain, 2.0f);
    EXPECT_EQ(unit.filter.filterCode, 3);
    EXPECT_EQ(unit.cutoffBase, 64.0f * (1.0f / 127.0f));
    EXPECT_EQ(unit.resonance, 11.0f * (1.0f / 127.0f));
    EXPECT_EQ(unit.envelopeDepth, 0.5f);
    EXPECT_EQ(unit.velocity, 0.5f);

    // Three points of the gain byte's mapping: 56 gives 0.5, 64 gives 1, and 72 gives 2.
    apply(unit, Block().set(7, 56));
    EXPECT_EQ(unit.outputGain, 0.5f);
    apply(unit, Block().set(7, 64));
    EXPECT_EQ(unit.outputGain, 1.0f);
    EXPECT_EQ(unit.slewLimit, 1.0f);  // untouched by the no-change markers
    EXPECT_EQ(unit.velocity, 0.5f);
}

struct FilterByteCase {
    std::uint8_t byte;
    std::int32_t code;
};

class SdistFilterBytes : public ::testing::TestWithParam<FilterByteCase> {};

TEST_P(SdistFilterBytes, SelectCodes) {
    SdistUnit unit;
    initWith(unit, {});
    EXPECT_EQ(unit.filter.filterCode, 0);
    // Byte 1 selects code 2 first, so the ignored bytes can be seen keeping 2.
    apply(unit, Block().set(8, 1));
    apply(unit, Block().set(8, GetParam().byte));
    EXPECT_EQ(unit.filter.filterCode, GetParam().code);
}

// The bytes shown here select codes one above the byte, including byte 4, which selects code 5.
INSTANTIATE_TEST_SUITE_P(Bytes, SdistFilterBytes,
                         ::testing::Values(FilterByteCase{0, 1}, FilterByteCase{3, 4},
                                           FilterByteCase{4, 5}, FilterByteCase{7, 8},
                                           // No sub-table: ignored.
                                           FilterByteCase{8, 2}, FilterByteCase{254, 2},
                                           FilterByteCase{255, 2}));

struct ClipCase {
    std::uint8_t amount;
    std::array<float, 4> out;  // for inputs 1500, -1800, 500, -900
};

class SdistClipper : public ::testing::TestWithParam<ClipCase> {};

// With thresholds at ±1000, the cases fit out = x - (x - T)·amount/64 for values past a threshold.
// Byte 64 clips to the threshold. Byte 128 reflects the excess, so 1500 becomes 500 and -1800
// becomes -200. Byte 32 goes halfway, so 1500 becomes 1250. Values inside the thresholds always
// pass unchanged.
TEST_P(SdistClipper, PullsExcessTowardThresholds) {
    SdistUnit unit;
    initWith(unit, {});
    apply(unit, Block().set16(2, 1000).set16(4, 1000).set(6, GetParam().amount));
    float buffer[4] = {1500.0f, -1800.0f, 500.0f, -900.0f};
    EXPECT_TRUE(unit.process(buffer, 2, true));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(buffer[k], GetParam().out[k]) << k;
}

INSTANTIATE_TEST_SUITE_P(Amounts, SdistClipper,
                         ::testing::Values(ClipCase{64, {1000.0f, -1000.0f, 500.0f, -900.0f}},
                                           ClipCase{128, {500.0f, -200.0f, 500.0f, -900.0f}},
                                           ClipCase{32, {1250.0f, -1400.0f, 500.0f, -900.0f}},
                                           ClipCase{0, {1500.0f, -1800.0f, 500.0f, -900.0f}}));

// A step from 0 to ±1000 climbs by 1 per sample and reaches 1000 at sample 999. Across 9 blocks of
// 125 frames (1125 samples), this shows that the slew state carries over between calls.
// previousLeft holds the value before the gain.
TEST(SdistSlew, LimitOfOneRisesOneUnitPerSample) {
    SdistUnit unit;
    initWith(unit, {});
    apply(unit, Block().set16(0, 0).set(7, 72));
    std::vector<float> buffer;
    int sample = 0;
    for (int block = 0; block < 9; ++block) {
        buffer.assign(2 * 125, 1000.0f);
        for (int j = 0; j < 125; ++j)
            buffer[2 * j + 1] = -1000.0f;
        unit.process(buffer.data(), 125, true);
        for (int j = 0; j < 125; ++j, ++sample) {
            const float reached = static_cast<float>(std::min(sample + 1, 1000));
            ASSERT_EQ(buffer[2 * j], 2.0f * reached) << sample;  // gain applies after
            ASSERT_EQ(buffer[2 * j + 1], -2.0f * reached) << sample;
        }
    }
    EXPECT_EQ(unit.previousLeft, 1000.0f);
}

// Velocity 0.5 adds half of the 10 ms delta to the 10 ms ramp, giving 15 ms, which is 661 samples
// at 44100 Hz. Byte 13 set to 1 triggers the envelope. No process call has run, so the segment is
// still 0 after byte 7.
TEST(SdistEnvelope, VelocityOfTheSameRowMorphsTheTrigger) {
    SdistUnit unit;
    initWith(unit, envelopeBytes({Ramp{10, 30000, 10, 0.5}}));
    apply(unit, Block().set(12, 64).set(13, 1));
    EXPECT_FALSE(unit.envelope.finished);
    EXPECT_EQ(unit.envelope.samples[1], 661);  // 15 ms
    apply(unit, Block().set(13, 7));           // neither trigger nor release
    EXPECT_EQ(unit.envelope.segment, 0);
}

TEST(SdistEnvelope, AdvancesWithTheFilterOffAndSweepsItWhenOn) {
    const std::vector<std::uint8_t> data = envelopeBytes({Ramp{1, 32768}, Ramp{100, 32768}});
    SdistUnit off;
    initWith(off, data);
    apply(off, Block().set(13, 1));
    float buffer[64] = {};
    off.process(buffer, 32, true);
    // Filter byte 255 at init leaves code 0, yet after 32 frames the envelope has reached its hold
    // level of 32768/65535 as a float.
    EXPECT_EQ(off.envelope.level, static_cast<float>(32768 / 65535.0));

    // Depth 1, base 0: the index is trunc(0.50000763 * 127) = 63.
    SdistUnit on;
    initWith(on, data);
    apply(on, Block().set(8, 0).set(9, 0).set(10, 100).set(11, 128).set(13, 1));
    std::vector<float> input(64), expected(64);
    for (int k = 0; k < 64; ++k)
        input[k] = expected[k] = static_cast<float>((k * 53) % 300);
    on.process(input.data(), 32, true);
    FilterMemory memory;
    runStereoSection(expected.data(), 32, sharedFilterTable(44100).set(0, 63, 99), memory);
    EXPECT_EQ(input, expected);
}

// The envelope rises to full level in 1 ms and then finishes. Once it has finished, the cutoff
// must come from the base byte alone, so the filter matches table index 63 with resonance 127.
TEST(SdistEnvelope, FinishedEnvelopeLeavesTheBaseCutoff) {
    SdistUnit unit;
    initWith(unit, envelopeBytes({Ramp{1, 65535}}));
    apply(unit, Block().set(8, 3).set(9, 64).set(10, 127).set(11, 128).set(13, 1));
    float warmUp[128] = {};
    unit.process(warmUp, 64, true);  // runs past the 44-sample envelope
    ASSERT_TRUE(unit.envelope.finished);
    std::vector<float> input(64), expected(64);
    for (int k = 0; k < 64; ++k)
        input[k] = expected[k] = static_cast<float>(k % 7) * 100.0f;
    // The filter memory is copied after the warm-up, so the expected output continues from the
    // same state the unit has.
    FilterMemory memory = unit.filter.memory;
    unit.process(input.data(), 32, true);
    runStereoSection(expected.data(), 32, sharedFilterTable(44100).set(3, 63, 127), memory);
    EXPECT_EQ(input, expected);
}

// Index 239 lies just before the last 16 values (240 to 255), so it does not count. The 0.02 at
// index 240 is inside them and sets soundingFlag. After a sounding block, one call without input
// processes zeros and returns true. The next call returns false and leaves the buffer untouched.
TEST(SdistSilence, FlagFollowsTheLastSixteenValues) {
    SdistUnit unit;
    initWith(unit, {});
    float quiet[4] = {};
    EXPECT_FALSE(unit.process(quiet, 2, false));  // never sounded

    std::vector<float> loud(256, 0.0f);
    loud[255 - 16] = 500.0f;  // outside the last 16 values
    EXPECT_TRUE(unit.process(loud.data(), 128, true));
    EXPECT_EQ(unit.soundingFlag, 0);
    loud[255 - 15] = 0.02f;
    EXPECT_TRUE(unit.process(loud.data(), 128, true));
    EXPECT_EQ(unit.soundingFlag, 1);

    // One block without input is processed from silence; then silence.
    std::vector<float> block(256, 7.0f);
    EXPECT_TRUE(unit.process(block.data(), 128, false));
    EXPECT_EQ(block, std::vector<float>(256, 0.0f));
    block.assign(256, 7.0f);
    EXPECT_FALSE(unit.process(block.data(), 128, false));
    EXPECT_EQ(block[0], 7.0f);
}

// Three frames are only 6 values, fewer than 16, so all of them decide the flag.
TEST(SdistSilence, ShortBlocksAreJudgedOnAllTheirValues) {
    SdistUnit unit;
    initWith(unit, {});
    float block[6] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    unit.process(block, 3, true);
    EXPECT_EQ(unit.soundingFlag, 1);
    float still[6] = {};
    unit.process(still, 3, true);
    EXPECT_EQ(unit.soundingFlag, 0);
}

// Filter code 1 with cutoff byte 10 and resonance 120 keeps ringing after an alternating ±8000
// block. Calls without input must keep returning true while the peak falls from above 1 to below
// 0.1. The 1000-call cap stops the loop if the tail never ends.
TEST(SdistSilence, FilterTailRingsOnAfterInputEnds) {
    SdistUnit unit;
    initWith(unit, {});
    apply(unit, Block().set(8, 0).set(9, 10).set(10, 120));
    std::vector<float> block(256);
    for (int j = 0; j < 128; ++j)
        block[2 * j] = block[2 * j + 1] = (j % 2 ? 1.0f : -1.0f) * 8000.0f;
    ASSERT_TRUE(unit.process(block.data(), 128, true));
    int sounding = 0;
    float firstPeak = 0.0f, lastPeak = 0.0f;
    while (unit.process(block.data(), 128, false)) {
        ASSERT_LT(++sounding, 1000);
        float peak = 0.0f;
        for (float v : block)
            peak = std::max(peak, std::fabs(v));
        if (sounding == 1) firstPeak = peak;
        lastPeak = peak;
    }
    EXPECT_GT(sounding, 1);
    EXPECT_GT(firstPeak, 1.0f);
    EXPECT_LT(lastPeak, 0.1f);
}

// No data, or a single well-formed envelope, gives no error. A trailing byte is reported at the
// offset where the envelope ends, and a cut-off envelope fails. 200 ramps, which is 201 segments,
// are rejected, while 199 ramps pass.
TEST(SdistStatic, AcceptsNothingOrOneEnvelope) {
    EXPECT_FALSE(checkSdistStatic({}).has_value());
    const std::vector<std::uint8_t> one = envelopeBytes({Ramp{5, 100}});
    EXPECT_FALSE(checkSdistStatic(one).has_value());
    EXPECT_EQ(sdistDescriptor.checkStatic, &checkSdistStatic);

    std::vector<std::uint8_t> trailing = one;
    trailing.push_back(0);
    const auto extra = checkSdistStatic(trailing);
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->offset, one.size());

    std::vector<std::uint8_t> cut(one.begin(), one.end() - 1);
    EXPECT_TRUE(checkSdistStatic(cut).has_value());
    EXPECT_TRUE(checkSdistStatic(envelopeBytes(std::vector<Ramp>(200, Ramp{1, 1}))).has_value());
    EXPECT_FALSE(checkSdistStatic(envelopeBytes(std::vector<Ramp>(199, Ramp{1, 1}))).has_value());
}

TEST(SdistRender, DistortsABurstAndLetsTheSweptFilterRingOut) {
    // Clip hard at +-6000, unity gain, resonant low-pass swept down from the
    // top by a falling envelope that a default row triggers.
    std::vector<std::uint8_t> global = {0xFE, 0xFF, 0x70, 0x17, 0x70, 0x17, 64,
                                        64,   0,    20,   100,  127,  0,    1};
    // The envelope goes into machine 1's static data, which is assumed here to be the distortion
    // unit in the song that effectSong builds.
    SongData data = lumbrisk::testing::effectSong(sdistType, 0, 8, global, {});
    data.machines[1].staticData = envelopeBytes({Ramp{1, 65535}, Ramp{200, 0, 0, 0.1}});
    const int burst = 3 * 5292;
    lumbrisk::testing::EffectRender r =
        lumbrisk::testing::renderEffect(data, burst, 20000.0, 220.0);

    const auto& calls = r.spy->calls;
    ASSERT_GT(r.firstSilentCall, 0u);
    ASSERT_LT(r.firstSilentCall + 1, calls.size());
    for (const auto& c : calls)
        EXPECT_FALSE(c.nonFinite);
    const int peak = lumbrisk::testing::outputPeak(r.output, 0, burst);
    EXPECT_GT(peak, 2000);
    EXPECT_LT(peak, 32767);  // clipped well inside full scale
    // After the input ends: sounding while the tail is loud, then silent for good.
    std::size_t silentFrom = r.firstSilentCall;
    while (silentFrom < calls.size() && calls[silentFrom].result)
        ++silentFrom;
    ASSERT_LT(silentFrom, calls.size());
    EXPECT_FALSE(calls[silentFrom - 1].loudEnd);
    for (std::size_t i = r.firstSilentCall; i < silentFrom; ++i)
        EXPECT_TRUE(calls[i].result) << i;
    for (std::size_t i = silentFrom; i < calls.size(); ++i)
        EXPECT_FALSE(calls[i].result) << i;
}

}  // namespace
