// The modulated delay. Its loop runs under upward rounding: the read offset
// is the ceiling of the position, and every operation of the call rounds up.
#include "units/vardelay.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/byte_order.h"

namespace lumbrisk {

namespace {

constexpr std::array<ParamInfo, 6> globalParamTable{{
    {.name = "rate", .offset = 0, .width = 1, .noChange = 255},
    {.name = "amplitude", .offset = 1, .width = 2, .noChange = 0xFFFF},
    {.name = "baseDelay", .offset = 3, .width = 2, .noChange = 0xFFFF},
    {.name = "feedback", .offset = 5, .width = 1, .noChange = 255},
    {.name = "dry", .offset = 6, .width = 1, .noChange = 255},
    {.name = "wet", .offset = 7, .width = 1, .noChange = 255},
}};

// Single-precision 2π divided by 2205000: a rate byte v is v/50 Hz.
constexpr double radiansPerRateStep = 2.8495172254082298e-06;
constexpr double oscillatorPeriod = 6.283185308;
// The dry factor per step is taken in single precision.
constexpr float dryStep = 1.0f / 127.0f;
constexpr std::uint32_t exponentBits = 0x7F800000u;

// Switches the rounding mode for a scope and puts back whatever was set
// before, however the scope is left.
class RoundingModeGuard {
  public:
    explicit RoundingModeGuard(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    ~RoundingModeGuard() { std::fesetround(saved_); }
    RoundingModeGuard(const RoundingModeGuard&) = delete;
    RoundingModeGuard& operator=(const RoundingModeGuard&) = delete;

  private:
    int saved_;
};

// Truncation toward zero with the x86 answer for values that do not fit.
std::int32_t truncToInt32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

// The interpolated line value, with zeros and subnormals flushed to +0 so a
// decaying line does not slow the loop down.
inline float readLine(float atA, float atB, double frac) {
    const float d = static_cast<float>(atA + (static_cast<double>(atB) - atA) * frac);
    return (std::bit_cast<std::uint32_t>(d) & exponentBits) == 0 ? 0.0f : d;
}

}  // namespace

const UnitDescriptor vardelayDescriptor{
    .type = UnitType::vardelay,
    .name = "vardelay",
    .globalSize = 8,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<VardelayUnit>()); },
    .checkStatic = nullptr,
    .globalParams = globalParamTable,
    .trackParams = {},
};

std::int32_t vardelayTailSamples(double amplitude, double baseDelay, float feedback) {
    const double longest = 2.0 * amplitude + baseDelay;
    // Feedback 0 gives a ratio of +0; a feedback of magnitude 1 an infinite one,
    // which makes the tail the most negative integer.
    const double passes = echoDecayLog / std::log(std::fabs(static_cast<double>(feedback)));
    return truncToInt32(longest + std::trunc(passes * longest));
}

void VardelayUnit::init(const std::uint8_t*, std::size_t) {
    phase = 0.0;
    writeFrame = 0;
    line.fill(0.0f);
    idle = 1;
    tailSamples = 10;
    silentSamples = 0;
}

void VardelayUnit::update() {
    if (globalParams == nullptr) return;
    const std::uint8_t* p = globalParams;
    if (p[0] != 255) phaseIncrement = p[0] * radiansPerRateStep;
    if (const std::uint16_t v = readU16(p + 1); v != 0xFFFF) amplitude = v;
    if (const std::uint16_t v = readU16(p + 3); v != 0xFFFF) baseDelay = v * 4.41;
    if (p[5] != 255) feedback = static_cast<float>((p[5] - 64) / 64.0);
    if (p[6] != 255) dry = static_cast<float>(p[6] * static_cast<double>(dryStep));
    if (p[7] != 255) wet = static_cast<float>((p[7] - 64) / 64.0);
    tailSamples = vardelayTailSamples(amplitude, baseDelay, feedback);
}

bool VardelayUnit::process(float* buffer, int frames, bool hasInput) {
    phase = std::fmod(phase, oscillatorPeriod);
    if (hasInput) {
        idle = 0;
        silentSamples = 0;
    } else {
        if (idle == 1) return false;
        silentSamples += frames;
        if (static_cast<std::int64_t>(silentSamples) >=
            static_cast<std::int64_t>(tailSamples) + 1) {
            idle = 1;
            line.fill(0.0f);
        }
        std::fill(buffer, buffer + 2 * frames, 0.0f);
    }

    bool sounding = false;
    {
        RoundingModeGuard upward(FE_UPWARD);
        const double p0 = -(baseDelay + amplitude * (1.0 + std::sin(phase)));
        phase = phase + frames * phaseIncrement;
        const double p1 = -(baseDelay + amplitude * (1.0 + std::sin(phase)));
        const double step = (p1 - p0) / frames;
        double p = p0;
        std::int32_t w = writeFrame;
        for (int j = 0; j < frames; ++j) {
            // Delays beyond the line are held at its length; the upper bound
            // catches an upward-rounded position that crept above zero.
            const double pos = !(p >= -maxDelay) ? -maxDelay : (p > 0.0 ? 0.0 : p);
            const double t = std::ceil(pos);
            const double frac = t - pos;
            std::int32_t a = w + static_cast<std::int32_t>(t);
            if (a < 0) a += lineFrames;
            std::int32_t b = w + static_cast<std::int32_t>(t) - 1;
            if (b < 0) b += lineFrames;

            const float inL = buffer[2 * j];
            const float inR = buffer[2 * j + 1];
            const float dL = readLine(line[2 * a], line[2 * b], frac);
            const float dR = readLine(line[2 * a + 1], line[2 * b + 1], frac);
            line[2 * w] = static_cast<float>(static_cast<double>(dL) * feedback + inL);
            line[2 * w + 1] = static_cast<float>(static_cast<double>(dR) * feedback + inR);
            const float outL =
                static_cast<float>(static_cast<double>(dL) * wet + static_cast<double>(inL) * dry);
            const float outR =
                static_cast<float>(static_cast<double>(dR) * wet + static_cast<double>(inR) * dry);
            buffer[2 * j] = outL;
            buffer[2 * j + 1] = outR;
            sounding = sounding || std::bit_cast<std::uint32_t>(outL) != 0 ||
                       std::bit_cast<std::uint32_t>(outR) != 0;

            w = (w + 1) & (lineFrames - 1);
            p = p + step;
        }
        writeFrame = w;
    }
    return sounding;
}

}  // namespace lumbrisk
