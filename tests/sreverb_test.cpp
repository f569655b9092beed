// The stereo reverberator: parameter mappings, tail lengths and countdown,
// line lengths, the allpass chain's float outputs, and a burst rendered
// through the engine.
#include "units/sreverb.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "effect_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

constexpr std::uint8_t sreverbType = static_cast<std::uint8_t>(UnitType::sreverb);

using Block = std::array<std::uint8_t, 5>;
// Room size and damping use 0 as their no-change marker, the rest 255.
constexpr Block keepAll{0, 0, 255, 255, 255};

std::unique_ptr<SreverbUnit> makeReverb(const Block& block) {
    auto unit = std::make_unique<SreverbUnit>();
    unit->init(nullptr, 0);
    unit->globalParams = block.data();
    unit->update();
    return unit;
}

struct RoomCase {
    std::uint8_t byte;
    double roomSize;  // to the 5 decimals it is quoted with
    std::int32_t tailLength;
};

class SreverbRoom : public ::testing::TestWithParam<RoomCase> {};

TEST_P(SreverbRoom, RoomSizeSetsFeedbackAndTail) {
    const RoomCase c = GetParam();
    const Block block{c.byte, 1, 128, 0, 128};
    auto unit = makeReverb(block);
    EXPECT_NEAR(unit->roomSize, c.roomSize, 5e-6);
    EXPECT_EQ(unit->tailLength, c.tailLength);
    for (const ReverbComb& comb : unit->combRight)
        EXPECT_EQ(comb.feedback, unit->roomSize);
}

// After the last call with input, 128-frame calls run for floor(tail / 128) + 1
// calls and then report silence.
TEST_P(SreverbRoom, TailRunsItsLengthAfterTheInputStops) {
    const RoomCase c = GetParam();
    const Block block{c.byte, 60, 100, 128, 40};
    auto unit = makeReverb(block);
    std::vector<float> buffer(2 * 128, 5000.0f);
    ASSERT_TRUE(unit->process(buffer.data(), 128, true));
    const int expected = c.tailLength / 128 + 1;
    for (int call = 0; call < expected; ++call)
        ASSERT_TRUE(unit->process(buffer.data(), 128, false)) << call;
    std::fill(buffer.begin(), buffer.end(), 42.0f);
    EXPECT_FALSE(unit->process(buffer.data(), 128, false));
    EXPECT_EQ(buffer[0], 42.0f);  // left alone
    EXPECT_FALSE(unit->process(buffer.data(), 128, false));
    // Input restarts the countdown at the full length.
    EXPECT_TRUE(unit->process(buffer.data(), 128, true));
    EXPECT_EQ(unit->tailRemaining, c.tailLength);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SreverbRoom,
                         ::testing::Values(RoomCase{1, 0.70110, 29576},
                                           RoomCase{128, 0.84055, 60466},
                                           RoomCase{255, 0.98, 519881}));

struct DampingCase {
    std::uint8_t byte;
    double damping;
};

class SreverbDamping : public ::testing::TestWithParam<DampingCase> {};

TEST_P(SreverbDamping, DampingSetsBothLoopFactors) {
    const DampingCase c = GetParam();
    auto unit = makeReverb(Block{100, c.byte, 255, 255, 255});
    EXPECT_NEAR(unit->damping, c.damping, 1e-6);
    for (const ReverbComb& comb : unit->combLeft) {
        EXPECT_EQ(comb.damp1, unit->damping);
        EXPECT_NEAR(comb.damp2, 1.0 - c.damping, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, SreverbDamping,
                         ::testing::Values(DampingCase{1, 0.0}, DampingCase{128, 0.4},
                                           DampingCase{255, 0.8}, DampingCase{64, 63 * 0.4 / 127}));

struct MixCase {
    std::uint8_t wet, dry, width;
    double wet1, wet2, dryGain;
};

class SreverbMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(SreverbMix, WetDryAndWidth) {
    const MixCase c = GetParam();
    auto unit = makeReverb(Block{50, 50, c.wet, c.dry, c.width});
    EXPECT_NEAR(unit->wet1, c.wet1, 1e-6);
    EXPECT_NEAR(unit->wet2, c.wet2, 1e-6);
    EXPECT_NEAR(unit->dry, c.dryGain, 1e-6);
}

// Width 1 (byte 128) has no cross-feed; width 0 makes the reverb mono.
INSTANTIATE_TEST_SUITE_P(Bytes, SreverbMix,
                         ::testing::Values(MixCase{128, 64, 128, 3.0, 0.0, 1.0},
                                           MixCase{128, 128, 0, 1.5, 1.5, 2.0},
                                           MixCase{64, 0, 64, 1.125, 0.375, 0.0},
                                           MixCase{0, 254, 32, 0.0, 0.0, 3.96875}));

TEST(Sreverb, ABlockOfMarkersChangesNothing) {
    auto unit = makeReverb(Block{128, 128, 100, 100, 100});
    const std::int32_t tail = unit->tailLength;
    const float wet1 = unit->wet1, dry = unit->dry;
    unit->combLeft[3].feedback = 0.25f;  // shows whether the combs get written again
    unit->globalParams = keepAll.data();
    unit->update();
    EXPECT_EQ(unit->tailLength, tail);
    EXPECT_EQ(unit->wet1, wet1);
    EXPECT_EQ(unit->dry, dry);
    EXPECT_EQ(unit->combLeft[3].feedback, 0.25f);

    // Any given field rewrites the combs and the tail.
    const Block wetOnly{0, 0, 10, 255, 255};
    unit->globalParams = wetOnly.data();
    unit->update();
    EXPECT_EQ(unit->combLeft[3].feedback, unit->roomSize);
    EXPECT_EQ(unit->tailLength, tail);
}

TEST(Sreverb, AFreshUnitWithoutInputSoundsOnceThenStops) {
    auto unit = makeReverb(Block{200, 30, 100, 100, 100});
    std::vector<float> buffer(2 * 128, 99.0f);
    EXPECT_TRUE(unit->process(buffer.data(), 128, false));
    for (float v : buffer)
        ASSERT_EQ(v, 0.0f);
    std::fill(buffer.begin(), buffer.end(), 99.0f);
    EXPECT_FALSE(unit->process(buffer.data(), 128, false));
    EXPECT_EQ(buffer[7], 99.0f);
}

// An impulse reaches each output first through the shortest comb of its side:
// 1116 frames on the left, 23 more on the right.
TEST(Sreverb, ImpulseArrivesAfterTheShortestCombOfEachSide) {
    auto unit = makeReverb(Block{128, 1, 128, 0, 128});  // wet 3, no dry, no cross-feed
    std::vector<float> out;
    std::vector<float> buffer(2 * 128);
    for (int call = 0; call < 10; ++call) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (call == 0) buffer[0] = buffer[1] = 1000.0f;
        unit->process(buffer.data(), 128, true);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    int firstLeft = -1, firstRight = -1;
    for (int j = 0; j < 1280; ++j) {
        if (firstLeft < 0 && out[2 * j] != 0.0f) firstLeft = j;
        if (firstRight < 0 && out[2 * j + 1] != 0.0f) firstRight = j;
    }
    EXPECT_EQ(firstLeft, 1116);
    EXPECT_EQ(firstRight, 1139);
    // The mono sum scaled by 0.015 passes the comb and, negated four times,
    // the allpasses.
    EXPECT_FLOAT_EQ(out[2 * 1116], 2000.0f * 0.015f * 3.0f);
    EXPECT_FLOAT_EQ(out[2 * 1139 + 1], 2000.0f * 0.015f * 3.0f);
}

TEST(Sreverb, WithoutInputTheBufferIsNotRead) {
    // Two units with the same history; one is handed leftovers, one zeros.
    const Block block{150, 40, 90, 128, 70};
    auto a = makeReverb(block);
    auto b = makeReverb(block);
    for (int call = 0; call < 12; ++call) {  // longer than the longest comb
        std::vector<float> input(2 * 128, 3000.0f), copy = input;
        a->process(input.data(), 128, true);
        b->process(copy.data(), 128, true);
    }
    std::vector<float> leftovers(2 * 128, -7777.0f), zeros(2 * 128, 0.0f);
    ASSERT_TRUE(a->process(leftovers.data(), 128, false));
    ASSERT_TRUE(b->process(zeros.data(), 128, false));
    EXPECT_EQ(leftovers, zeros);
    double energy = 0;
    for (float v : zeros)
        energy += double(v) * v;
    EXPECT_GT(energy, 0.0);  // the tail itself, with no dry share
}

TEST(Sreverb, RendersABurstAndItsTailThroughTheEngine) {
    const int burst = 2 * 5292 + 300;
    EffectRender r = renderEffect(effectSong(sreverbType, 0, 20, {1, 40, 64, 64, 100}, {}), burst,
                                  8000.0, 440.0);
    const std::int32_t tail = reverbTailLength(reverbRoomSize(1));
    ASSERT_EQ(tail, 29576);

    // Silent calls run while the frames counted after the input stays within
    // the tail; then silence for good.
    const auto& calls = r.spy->calls;
    ASSERT_GT(r.firstSilentCall, 0u);
    std::int64_t counted = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_FALSE(calls[i].nonFinite) << i;
        if (i < r.firstSilentCall) continue;
        EXPECT_EQ(calls[i].result, counted <= tail) << i;
        if (calls[i].result) counted += calls[i].frames;
    }
    EXPECT_GT(counted, tail);

    const int during = outputPeak(r.output, 1000, burst);
    EXPECT_GT(during, 3000);
    EXPECT_LT(during, 32767);
    // The tail decays from one stretch to the next and ends in silence.
    int previous = outputPeak(r.output, burst, burst + 5000);
    EXPECT_GT(previous, 0);
    for (int start = burst + 5000; start < burst + 25000; start += 5000) {
        const int peak = outputPeak(r.output, start, start + 5000);
        EXPECT_LT(peak, previous) << start;
        previous = peak;
    }
    EXPECT_EQ(outputPeak(r.output, burst + tail + 256, r.output.size() / 2), 0);
}

// Each allpass passes its output on as a float. With chosen values in front of
// the left chain's read positions, the first frame's output differs from what
// a chain passing doubles on would give: every form of the unit gives the
// float chain's bits.
TEST(Sreverb, AllpassOutputsAreFloats) {
    const float combReads[] = {0.1f, 1e-3f};
    const float allpassReads[] = {-0.731f, 0.695f, 0.528f, -0.49f};
    // The chain on the left: the comb sum, then four allpasses.
    const auto chain = [&](bool floats) {
        double x = 0.0;
        for (float y : combReads)
            x += y;
        for (float b : allpassReads) {
            const double out = b - x;
            x = floats ? static_cast<float>(out) : out;
        }
        return x;
    };
    const Block block{128, 1, 100, 0, 128};  // width 1: the left output is wetL · wet1
    const float expected =
        static_cast<float>(chain(true) * static_cast<double>(makeReverb(block)->wet1));
    const float withDoubles =
        static_cast<float>(chain(false) * static_cast<double>(makeReverb(block)->wet1));
    ASSERT_NE(std::bit_cast<std::uint32_t>(expected), std::bit_cast<std::uint32_t>(withDoubles));

    for (int form = 0; form < 3; ++form) {
        auto unit = makeReverb(block);
        unit->path = form == 0 ? ReverbPath::portable : ReverbPath::avx512;
        if (form == 1 && !reverbPathSupported(ReverbPath::avx512)) continue;
        for (int i = 0; i < 2; ++i)
            unit->combLeft[i].delayLine[0] = combReads[i];
        for (int i = 0; i < SreverbUnit::allpassCount; ++i)
            unit->allpassLeft[i].delayLine[0] = allpassReads[i];
        float frame[2] = {0.0f, 0.0f};
        if (form == 2)
            unit->processPlain(frame, 1, false);
        else
            unit->process(frame, 1, false);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(frame[0]), std::bit_cast<std::uint32_t>(expected))
            << "form " << form << ": " << frame[0] << " against " << expected;
        EXPECT_EQ(frame[1], 0.0f);
    }
}

}  // namespace
