// The per-sample levels of an envelope step: the direct form against the
// running sum, bit for bit, over levels and steps of every relative size.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "dsp/envelope.h"

using namespace lumbrisk;

namespace {

void expectSameRamp(float level, float step, int count) {
    std::array<float, envelopeChunkLength> fast{}, plain{};
    fillRamp(fast.data(), count, level, step);
    fillRampPlain(plain.data(), count, level, step);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(plain[i]))
            << "level " << level << " step " << step << " value " << i;
}

TEST(EnvelopeRamp, DirectFormMatchesRunningSum) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-150, 24);
    // Reaches past both bounds of the exponent distance the direct form takes.
    std::uniform_int_distribution<int> apart(-40, 40);
    std::uniform_int_distribution<int> count(1, envelopeChunkLength);
    std::bernoulli_distribution negative(0.5);
    for (int trial = 0; trial < 200000; ++trial) {
        const int e = exponent(rng);
        const float level = std::ldexp(negative(rng) ? -mantissa(rng) : mantissa(rng), e);
        const float step =
            std::ldexp(negative(rng) ? -mantissa(rng) : mantissa(rng), e + apart(rng));
        expectSameRamp(level, step, count(rng));
        if (HasFatalFailure()) return;
    }
}

// Steps that carry the sum onto a midpoint between two floats after a few
// samples, where a sum that rounded on the way would round the other way.
TEST(EnvelopeRamp, SumsNearFloatMidpointsMatchRunningSum) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-100, 20);
    std::uniform_int_distribution<int> samples(1, envelopeChunkLength - 1);
    std::uniform_int_distribution<int> nudge(-3, 3);
    for (int trial = 0; trial < 200000; ++trial) {
        const float level = std::ldexp(mantissa(rng), exponent(rng));
        const int i = samples(rng);
        const double halfUlp = (std::nextafter(level, 2.0f * level) - level) / 2.0;
        float step = static_cast<float>(halfUlp / i);
        for (int n = nudge(rng); n != 0; n += n > 0 ? -1 : 1)
            step = std::nextafter(step, n > 0 ? 1.0f : -1.0f);
        expectSameRamp(level, step, envelopeChunkLength);
        expectSameRamp(level, -step, envelopeChunkLength);
        if (HasFatalFailure()) return;
    }
}

TEST(EnvelopeRamp, ZerosAndNonFiniteValuesMatchRunningSum) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float values[] = {0.0f, -0.0f, 1.0f, -0.75f, tiny, -tiny, 3.0e38f, inf, -inf, nan};
    for (const float level : values)
        for (const float step : values) {
            expectSameRamp(level, step, envelopeChunkLength);
            // A step that brings the level back through exactly zero.
            expectSameRamp(level, -level / 4.0f, envelopeChunkLength);
        }
}

}  // namespace
