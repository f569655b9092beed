// The modulated delay against the form it was first written in, which ran its
// arithmetic under the processor's upward rounding mode: the same bits from
// both of its own forms over random settings and sound of every kind. Built
// with -frounding-math, and only for x86, whose rounding mode is the
// reference.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/maths.h"
#include "units/vardelay.h"

using namespace lumbrisk;

namespace {

// One call of the unit, every operation after the sines run in the upward
// rounding mode. The sines are taken first, in the mode found: the library's
// sine gives the same value in every mode, and the mode must not reach
// arithmetic the compiler keeps in registers from before the switch.
bool referenceProcess(VardelayUnit& u, float* buffer, int frames, bool hasInput) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    u.phase = std::fmod(u.phase, 6.283185308);
    if (hasInput) {
        u.idle = 0;
        u.silentSamples = 0;
    } else {
        if (u.idle == 1) return false;
        u.silentSamples += frames;
        if (static_cast<std::int64_t>(u.silentSamples) >=
            static_cast<std::int64_t>(u.tailSamples) + 1) {
            u.idle = 1;
            u.line.fill(0.0f);
        }
        std::fill(buffer, buffer + 2 * frames, 0.0f);
    }
    volatile double sine0 = maths::sin(u.phase);
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    const double p0 = -(u.baseDelay + u.amplitude * (1.0 + sine0));
    u.phase = u.phase + frames * u.phaseIncrement;
    std::fesetround(saved);
    volatile double sine1 = maths::sin(u.phase);
    std::fesetround(FE_UPWARD);
    const double p1 = -(u.baseDelay + u.amplitude * (1.0 + sine1));
    const double step = (p1 - p0) / frames;

    bool sounding = false;
    std::int32_t w = u.writeFrame;
    double p = p0;
    for (int j = 0; j < frames; ++j) {
        const double pos = !(p >= -VardelayUnit::maxDelay) ? -VardelayUnit::maxDelay
                                                           : (p > 0.0 ? 0.0 : p);
        const double t = std::ceil(pos);
        const double frac = t - pos;
        std::int32_t a = w + static_cast<std::int32_t>(t);
        if (a < 0) a += n;
        std::int32_t b = w + static_cast<std::int32_t>(t) - 1;
        if (b < 0) b += n;
        for (int c = 0; c < 2; ++c) {
            const float atA = u.line[2 * a + c];
            const float atB = u.line[2 * b + c];
            float d = static_cast<float>(atA + (static_cast<double>(atB) - atA) * frac);
            if ((std::bit_cast<std::uint32_t>(d) & 0x7F800000u) == 0) d = 0.0f;
            const float in = buffer[2 * j + c];
            u.line[2 * w + c] = static_cast<float>(static_cast<double>(d) * u.feedback + in);
            const float out = static_cast<float>(static_cast<double>(d) * u.wet +
                                                 static_cast<double>(in) * u.dry);
            buffer[2 * j + c] = out;
            sounding = sounding || std::bit_cast<std::uint32_t>(out) != 0;
        }
        w = (w + 1) & (n - 1);
        p = p + step;
    }
    u.writeFrame = w;
    std::fesetround(saved);
    return sounding;
}

// The same bits, or NaN for both (an infinite echo minus itself).
bool sameValue(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Sound of every kind: loud, subnormal, signed zeros, near the top of the
// float range (whose echoes overflow), and silence.
class Sound {
  public:
    explicit Sound(unsigned seed) : rng_(seed) {}
    void fill(std::vector<float>& v) {
        const int kind = static_cast<int>(rng_() % 6);
        for (float& x : v) {
            switch (kind) {
                case 0: x = std::uniform_real_distribution<float>(-1e-36f, 1e-36f)(rng_); break;
                case 1: x = (rng_() & 1) ? -0.0f : 0.0f; break;
                case 2: x = std::uniform_real_distribution<float>(-3e38f, 3e38f)(rng_); break;
                case 3: x = std::bit_cast<float>(static_cast<std::uint32_t>(rng_() & 0x807FFFFFu)); break;
                default: x = std::uniform_real_distribution<float>(-32768.0f, 32768.0f)(rng_); break;
            }
        }
    }

  private:
    std::mt19937 rng_;
};

TEST(VardelayUpward, BothFormsMatchTheUpwardRoundingMode) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> frames(1, 128);
    // Delays from none to beyond the line, and random ones.
    const std::uint16_t amplitudes[] = {0, 1, 3, 40, 900, 30000, 65534};
    const std::uint16_t bases[] = {0, 1, 2, 20, 300, 9000, 65534};
    Sound sound(7);
    std::array<std::unique_ptr<VardelayUnit>, 3> units;
    for (auto& u : units) {
        u = std::make_unique<VardelayUnit>();
        u->init(nullptr, 0);
    }
    std::vector<std::uint8_t> global(8);
    for (int call = 0; call < 6000; ++call) {
        if (call % 120 == 0) {
            const std::uint16_t amplitude = rng() % 3 == 0 ? static_cast<std::uint16_t>(rng())
                                                           : amplitudes[rng() % 7];
            const std::uint16_t base = rng() % 3 == 0 ? static_cast<std::uint16_t>(rng())
                                                      : bases[rng() % 7];
            global = {static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(amplitude & 0xFF),
                      static_cast<std::uint8_t>(amplitude >> 8),
                      static_cast<std::uint8_t>(base & 0xFF),
                      static_cast<std::uint8_t>(base >> 8),
                      static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng))};
            for (auto& u : units) {
                u->globalParams = global.data();
                u->update();
            }
        }
        // Now and then longer than the engine's chunks.
        const int n = call % 97 == 0 ? 300 : frames(rng);
        const bool hasInput = call % 11 < 8;
        std::vector<float> input(2 * n);
        sound.fill(input);
        std::vector<float> expected = input, fast = input, plain = input;
        const bool soundExpected = referenceProcess(*units[0], expected.data(), n, hasInput);
        ASSERT_EQ(units[1]->process(fast.data(), n, hasInput), soundExpected) << "call " << call;
        ASSERT_EQ(units[2]->processPlain(plain.data(), n, hasInput), soundExpected) << "call " << call;
        for (int k = 0; k < 2 * n; ++k) {
            ASSERT_TRUE(sameValue(expected[k], fast[k]))
                << "call " << call << " value " << k << ": " << expected[k] << " " << fast[k];
            ASSERT_TRUE(sameValue(expected[k], plain[k]))
                << "call " << call << " value " << k << ": " << expected[k] << " " << plain[k];
        }
        ASSERT_EQ(units[0]->phase, units[1]->phase);
        ASSERT_EQ(units[0]->writeFrame, units[1]->writeFrame);
    }
    for (std::size_t k = 0; k < units[0]->line.size(); ++k) {
        ASSERT_TRUE(sameValue(units[0]->line[k], units[1]->line[k])) << k;
        ASSERT_TRUE(sameValue(units[0]->line[k], units[2]->line[k])) << k;
    }
}

}  // namespace
