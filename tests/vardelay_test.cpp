// The modulated delay: tail lengths, fixed and fractional delays under upward
// rounding, the line's wrap and its limit, going idle, and a burst rendered
// through the engine.
#include "units/vardelay.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "effect_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

constexpr std::uint8_t vardelayType = static_cast<std::uint8_t>(UnitType::vardelay);
constexpr std::int32_t mostNegative = std::numeric_limits<std::int32_t>::min();

using Block = std::array<std::uint8_t, 8>;

Block delayBlock(std::uint8_t rate, std::uint16_t amplitude, std::uint16_t base,
                 std::uint8_t feedback, std::uint8_t dry, std::uint8_t wet) {
    return {rate,
            static_cast<std::uint8_t>(amplitude & 0xFF),
            static_cast<std::uint8_t>(amplitude >> 8),
            static_cast<std::uint8_t>(base & 0xFF),
            static_cast<std::uint8_t>(base >> 8),
            feedback,
            dry,
            wet};
}

// Byte values of the gains used below.
constexpr std::uint8_t gainZero = 64;  // feedback / wet 0
constexpr std::uint8_t gainHalf = 96;  // feedback / wet 0.5
constexpr std::uint8_t gainOne = 128;  // feedback / wet 1
constexpr std::uint8_t dryOne = 127;   // dry 1 after rounding to f32

std::unique_ptr<VardelayUnit> makeDelay(const Block& block) {
    auto unit = std::make_unique<VardelayUnit>();
    unit->init(nullptr, 0);
    unit->globalParams = block.data();
    unit->update();
    return unit;
}

// Feeds `input` (interleaved) through the unit in 128-frame calls with input.
std::vector<float> run(VardelayUnit& unit, const std::vector<float>& input) {
    std::vector<float> out = input;
    for (std::size_t f = 0; f < input.size() / 2; f += 128) {
        const int frames = static_cast<int>(std::min<std::size_t>(128, input.size() / 2 - f));
        unit.process(out.data() + 2 * f, frames, true);
    }
    return out;
}

// Small integers, so every sum and product below is exact in any rounding mode.
std::vector<float> ramp(int frames) {
    std::vector<float> v(2 * frames);
    for (int n = 0; n < frames; ++n) {
        v[2 * n] = static_cast<float>(n % 997 + 1);
        v[2 * n + 1] = -static_cast<float>(n % 389 + 1);
    }
    return v;
}

TEST(Vardelay, EchoDecayConstantIsTheLogOfItsRatio) {
    EXPECT_EQ(echoDecayLog, std::log(0.01 / 32768.0));
}

struct TailCase {
    std::uint16_t amplitude, base;
    std::uint8_t feedback;
    std::int32_t tail;
};

class VardelayTail : public ::testing::TestWithParam<TailCase> {};

// log(32768 / 0.01) / log 2 = 15 + log2(100) = 21.643856... passes at feedback 0.5.
TEST_P(VardelayTail, TailCoversTheLongestDelayAndTheEchoDecay) {
    const TailCase c = GetParam();
    auto unit = std::make_unique<VardelayUnit>();
    unit->init(nullptr, 0);
    EXPECT_EQ(unit->tailSamples, 10);
    const Block block = delayBlock(255, c.amplitude, c.base, c.feedback, 255, 255);
    unit->globalParams = block.data();
    unit->update();
    EXPECT_EQ(unit->tailSamples, c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VardelayTail,
    ::testing::Values(TailCase{500, 0, gainZero, 1000}, TailCase{0, 100, gainZero, 441},
                      TailCase{500, 0, gainHalf, 22643}, TailCase{0, 0, gainHalf, 0},
                      TailCase{100, 1000, 32, 104388},  // feedback -0.5, L = 4610
                      TailCase{500, 0, 192, -20643},    // feedback 2: no tail
                      TailCase{500, 0, gainOne, mostNegative}, TailCase{500, 0, 0, mostNegative},
                      TailCase{0, 0, gainOne, mostNegative}));

struct FixedCase {
    std::uint16_t amplitude, base;
    int delay;
};

class VardelayFixed : public ::testing::TestWithParam<FixedCase> {};

// With the oscillator standing still at phase 0 the delay is B + A, and each
// output is the input plus half the frame written that many frames earlier.
TEST_P(VardelayFixed, OutputIsInputPlusWetTimesTheDelayedFrame) {
    const FixedCase c = GetParam();
    auto unit = makeDelay(delayBlock(0, c.amplitude, c.base, gainZero, dryOne, gainHalf));
    ASSERT_EQ(unit->dry, 1.0f);
    const std::vector<float> in = ramp(3000);
    const std::vector<float> out = run(*unit, in);
    for (int k = 0; k < 6000; ++k) {
        const float delayed = k >= 2 * c.delay ? in[k - 2 * c.delay] : 0.0f;
        ASSERT_EQ(out[k], in[k] + 0.5f * delayed) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, VardelayFixed,
                         ::testing::Values(FixedCase{0, 100, 441}, FixedCase{0, 200, 882},
                                           FixedCase{100, 0, 100}, FixedCase{50, 100, 491},
                                           FixedCase{1000, 0, 1000}));

// Upward rounding of the interpolation, as the unit runs it.
float upwardRead(float atA, float atB, double delay, int mode) {
    volatile double vDelay = delay;
    volatile float vA = atA, vB = atB;
    const int saved = std::fegetround();
    std::fesetround(mode);
    const double p = -vDelay;
    const double frac = std::ceil(p) - p;
    volatile float d = static_cast<float>(vA + (static_cast<double>(vB) - vA) * frac);
    std::fesetround(saved);
    return d;
}

// Base-delay field 10 is 44.1 frames: frame n reads frames n - 44 and n - 45.
TEST(Vardelay, FractionalDelayInterpolatesUnderUpwardRounding) {
    auto unit = makeDelay(delayBlock(0, 0, 10, gainZero, 0, gainOne));
    std::vector<float> in(2 * 128, 0.0f);
    in[0] = 7.0f;
    in[1] = -7.0f;
    const std::vector<float> out = run(*unit, in);
    const double delay = 10 * 4.41;
    for (int n = 0; n < 128; ++n) {
        float expectedL = 0.0f, expectedR = 0.0f;
        if (n == 44) {
            expectedL = upwardRead(7.0f, 0.0f, delay, FE_UPWARD);
            expectedR = upwardRead(-7.0f, 0.0f, delay, FE_UPWARD);
        } else if (n == 45) {
            expectedL = upwardRead(0.0f, 7.0f, delay, FE_UPWARD);
            expectedR = upwardRead(0.0f, -7.0f, delay, FE_UPWARD);
        }
        ASSERT_EQ(out[2 * n], expectedL) << n;
        ASSERT_EQ(out[2 * n + 1], expectedR) << n;
    }
    // Upward rounding is not symmetric about zero.
    EXPECT_NE(out[2 * 44], -out[2 * 44 + 1]);
    // The mode shows: rounding to nearest would give other bits here.
    EXPECT_NE(upwardRead(0.0f, 7.0f, delay, FE_UPWARD),
              upwardRead(0.0f, 7.0f, delay, FE_TONEAREST));
    EXPECT_GT(out[2 * 45], 0.7f);
}

// A delay below one frame reads the write frame itself, which still holds the
// frame written one full line earlier.
TEST(Vardelay, ZeroDelayReadsTheFrameWrittenALineEarlier) {
    auto unit = makeDelay(delayBlock(0, 0, 0, gainZero, 0, gainOne));
    const int line = VardelayUnit::lineFrames;
    const std::vector<float> in = ramp(line + 300);
    const std::vector<float> out = run(*unit, in);
    for (int k = 0; k < 2 * line; k += 2 * 997)
        ASSERT_EQ(out[k], 0.0f) << k;
    for (int k = 2 * line; k < 2 * (line + 300); ++k)
        ASSERT_EQ(out[k], in[k - 2 * line]) << k;
}

// Delays beyond the line's length are held at the longest one it can serve,
// whatever the oscillator does.
TEST(Vardelay, DelaysLongerThanTheLineAreHeldAtItsLength) {
    for (std::uint8_t rate : {0, 200}) {
        auto unit = makeDelay(delayBlock(rate, 20000, 40000, gainZero, 0, gainOne));
        const int longest = VardelayUnit::lineFrames - 1;
        const std::vector<float> in = ramp(longest + 700);
        const std::vector<float> out = run(*unit, in);
        for (int k = 2 * longest; k < static_cast<int>(in.size()); ++k)
            ASSERT_EQ(out[k], in[k - 2 * longest]) << int(rate) << " " << k;
    }
}

TEST(Vardelay, WetZeroPassesTheInputAndStillFillsTheLine) {
    auto unit = makeDelay(delayBlock(0, 0, 100, gainZero, dryOne, gainZero));
    const std::vector<float> in = ramp(256);
    EXPECT_EQ(run(*unit, in), in);
    // Turn the wet share up and listen to the line without input.
    const Block wetOnly = delayBlock(255, 0xFFFF, 0xFFFF, 255, 0, gainOne);
    unit->globalParams = wetOnly.data();
    unit->update();
    std::vector<float> buffer(2 * 128, 55.0f);
    unit->process(buffer.data(), 128, false);  // frames 256..383 read from before the input
    std::fill(buffer.begin(), buffer.end(), 55.0f);
    ASSERT_TRUE(unit->process(buffer.data(), 128, false));
    // Frames 384..511 read frames -57 ... 70: from the line's unwritten end into the input.
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_EQ(buffer[2 * (441 - 384)], in[0]);
}

TEST(Vardelay, GoesIdleWhenTheSilentSamplesPassTheTail) {
    auto unit = makeDelay(delayBlock(10, 500, 0, gainZero, dryOne, gainOne));
    ASSERT_EQ(unit->tailSamples, 1000);
    std::vector<float> buffer(2 * 128, 400.0f);
    ASSERT_TRUE(unit->process(buffer.data(), 128, true));
    // 7 calls reach 896 silent samples; the 8th reaches 1024 >= 1001.
    for (int call = 1; call <= 8; ++call) {
        std::fill(buffer.begin(), buffer.end(), 123.0f);
        const bool sounding = unit->process(buffer.data(), 128, false);
        EXPECT_EQ(unit->idle, call == 8 ? 1 : 0) << call;
        if (call == 4) {
            EXPECT_TRUE(sounding);  // frames 512..639 hear the input ~505 back
        }
        if (call == 8) {
            EXPECT_FALSE(sounding);
            for (float v : buffer)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(v), 0u);
            for (float v : unit->line)
                ASSERT_EQ(v, 0.0f);
        }
    }
    // Idle: returns at once, buffer untouched and the oscillator standing still.
    const double phase = unit->phase;
    std::fill(buffer.begin(), buffer.end(), 123.0f);
    EXPECT_FALSE(unit->process(buffer.data(), 128, false));
    EXPECT_EQ(buffer[0], 123.0f);
    EXPECT_EQ(unit->phase, phase);
    // Input wakes it again.
    EXPECT_TRUE(unit->process(buffer.data(), 128, true));
    EXPECT_EQ(unit->idle, 0);
    EXPECT_NE(unit->phase, phase);
}

// Feedback of magnitude 1 or more leaves no tail: idle at the first block
// without input.
TEST(Vardelay, NoTailForFeedbackOfMagnitudeOneOrMore) {
    for (std::uint8_t feedback : {gainOne, std::uint8_t{0}, std::uint8_t{192}, std::uint8_t{254}}) {
        auto unit = makeDelay(delayBlock(0, 0, 10, feedback, dryOne, gainOne));
        std::vector<float> buffer(2 * 128, 300.0f);
        ASSERT_TRUE(unit->process(buffer.data(), 128, true));
        EXPECT_FALSE(unit->process(buffer.data(), 128, false)) << int(feedback);
        EXPECT_EQ(unit->idle, 1) << int(feedback);
    }
}

TEST(Vardelay, SoundingMeansSomeOutputBitsAreSet) {
    auto unit = makeDelay(delayBlock(0, 0, 10, gainHalf, dryOne, gainOne));
    std::vector<float> zeros(2 * 128, 0.0f);
    EXPECT_FALSE(unit->process(zeros.data(), 128, true));
    EXPECT_EQ(unit->idle, 0);
    std::vector<float> one(2 * 128, 0.0f);
    one[255] = 1e-30f;
    EXPECT_TRUE(unit->process(one.data(), 128, true));
}

// The call leaves the rounding mode as it found it, on every way out.
TEST(Vardelay, RestoresTheCallersRoundingMode) {
    auto unit = makeDelay(delayBlock(30, 300, 100, gainHalf, dryOne, gainHalf));
    std::vector<float> buffer(2 * 128, 100.0f);
    const int saved = std::fegetround();
    for (int mode : {FE_TOWARDZERO, FE_DOWNWARD, FE_TONEAREST}) {
        std::fesetround(mode);
        unit->process(buffer.data(), 128, true);  // runs the loop
        const int afterLoop = std::fegetround();
        unit->tailSamples = 0;
        unit->process(buffer.data(), 128, false);  // clears the line and goes idle
        const int afterClear = std::fegetround();
        unit->process(buffer.data(), 128, false);  // returns at once
        const int afterIdle = std::fegetround();
        std::fesetround(saved);
        EXPECT_EQ(afterLoop, mode);
        EXPECT_EQ(afterClear, mode);
        EXPECT_EQ(afterIdle, mode);
        EXPECT_EQ(unit->idle, 1);
    }
}

TEST(Vardelay, RendersAModulatedEchoAndItsTailThroughTheEngine) {
    // 1 Hz sweep between 220.5 and 620.5 frames, feedback and wet 0.5.
    const Block block = delayBlock(50, 200, 50, gainHalf, 100, gainHalf);
    const int burst = 5292 + 400;
    EffectRender r = renderEffect(
        effectSong(vardelayType, 0, 8, std::vector<std::uint8_t>(block.begin(), block.end()), {}),
        burst, 9000.0, 330.0);
    const std::int32_t tail = vardelayTailSamples(200.0, 50 * 4.41, 0.5f);
    ASSERT_EQ(tail, 620 + 13430);  // 620.5 + trunc(21.6438... x 620.5)

    const auto& calls = r.spy->calls;
    ASSERT_GT(r.firstSilentCall, 0u);
    std::int64_t silent = 0;
    bool idle = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_FALSE(calls[i].nonFinite) << i;
        if (i < r.firstSilentCall) continue;
        if (!idle) silent += calls[i].frames;
        // The echoes halve on every pass but stay far from zero within the tail.
        EXPECT_EQ(calls[i].result, silent < tail + 1) << i;
        idle = idle || silent >= tail + 1;
    }
    EXPECT_TRUE(idle);

    const int during = outputPeak(r.output, 1000, burst);
    EXPECT_GT(during, 7000);
    EXPECT_LT(during, 32767);
    int previous = outputPeak(r.output, burst + 128, burst + 2000);
    EXPECT_GT(previous, 0);
    for (int start = burst + 2000; start < burst + 6000; start += 2000) {
        const int peak = outputPeak(r.output, start, start + 2000);
        EXPECT_LT(peak, previous) << start;
        previous = peak;
    }
    EXPECT_EQ(outputPeak(r.output, burst + tail + 256, r.output.size() / 2), 0);
}

}  // namespace
