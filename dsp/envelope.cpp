// Reading, checking and playing multi-segment envelopes.
#include "dsp/envelope.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dsp/maths.h"
#include "dsp/simd.h"
#include "dsp/truncate.h"

namespace lumbrisk {

namespace {

constexpr double levelUnit = 1.5259021896696422e-05;  // 1 / 65535

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

std::uint16_t u16At(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

double f64At(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

EnvelopeSegment segmentAt(const std::uint8_t* p) {
    EnvelopeSegment s;
    s.timeA = u16At(p);
    s.levelA = u16At(p + 2);
    s.timeDelta = static_cast<std::int16_t>(u16At(p + 4));
    s.levelB = u16At(p + 6);
    s.curve = f64At(p + 8);
    s.marker = static_cast<std::int8_t>(p[16]);
    return s;
}

void startSegment(EnvelopeRuntime& rt) {
    const int s = rt.segment;
    rt.product = 1.0;
    rt.factor = rt.stepFactor[s];
    rt.remaining = rt.samples[s];
    const double e = maths::pow(rt.factor, rt.samples[s]);
    rt.scale = (rt.level - rt.target[s]) / (1.0 - e);
    rt.offset = rt.target[s] - e * rt.scale;
    rt.factor64 = maths::pow(rt.factor, 64);
    rt.startLevel = rt.level;
    rt.length = rt.samples[s];
    rt.segmentTarget = rt.target[s];
}

// A repeating part that holds no samples at all: keep the level until a
// release (or a trigger) moves the runtime on.
void holdLevel(EnvelopeRuntime& rt) {
    rt.product = 1.0;
    rt.factor = 1.0;
    rt.factor64 = 1.0;
    rt.scale = 0.0;
    rt.offset = rt.level;
    rt.remaining = std::numeric_limits<std::int32_t>::max();
    rt.startLevel = rt.level;
    rt.length = rt.remaining;
    rt.segmentTarget = rt.level;
}

// The level after the step just taken. The plain formula overflows for curves
// far above 1 (curve^1000 beyond the double range) and has a zero denominator
// for a curve of 1; only where it is not finite is the same curve evaluated as
// T + (L - T) * (1 - m^-r) / (1 - m^-S), which cannot overflow, or, failing
// that, as the straight line from L to T that is the limit at curve 1.
float levelAfterStep(const EnvelopeRuntime& rt) {
    const double plain = rt.scale * rt.product + rt.offset;
    if (std::fabs(plain) <= FLT_MAX) return static_cast<float>(plain);

    const double span = rt.startLevel - rt.segmentTarget;
    const double m = rt.factor;
    double share = std::numeric_limits<double>::quiet_NaN();
    if (m > 1.0)
        share = (1.0 - maths::pow(m, -static_cast<double>(rt.remaining))) /
                (1.0 - maths::pow(m, -static_cast<double>(rt.length)));
    if (!(share >= 0.0 && share <= 1.0))
        share = static_cast<double>(rt.remaining) / static_cast<double>(rt.length);
    const double guarded = rt.segmentTarget + span * share;
    return std::fabs(guarded) <= FLT_MAX ? static_cast<float>(guarded) : rt.level;
}

// start + i * delta rounded to f32 for i < count.
void directRampPlain(float* out, int count, double start, double delta) {
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<float>(start + i * delta);
}

#ifdef LUMBRISK_X86

// The same eight at a time.
LUMBRISK_AVX512 void directRampAvx512(float* out, int count, double start, double delta) {
    const __m512d s = _mm512_set1_pd(start);
    const __m512d d = _mm512_set1_pd(delta);
    __m256i i = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi32(8);
    for (int k = 0; k < count; k += 8) {
        const int left = count - k;
        const auto lanes = static_cast<__mmask8>(left >= 8 ? 0xFF : (1u << left) - 1u);
        const __m512d v = _mm512_add_pd(s, _mm512_mul_pd(_mm512_cvtepi32_pd(i), d));
        _mm256_mask_storeu_ps(out + k, lanes, _mm512_cvtpd_ps(v));
        i = _mm256_add_epi32(i, eight);
    }
}

#else

void directRampAvx512(float* out, int count, double start, double delta) {
    directRampPlain(out, count, start, delta);
}

#endif

// The exponent of a finite float's last mantissa bit, from its magnitude bits.
int ulpExponent(std::uint32_t magnitudeBits) {
    return std::max(static_cast<int>(magnitudeBits >> 23), 1) - 150;
}

void finish(EnvelopeRuntime& rt) {
    rt.finished = true;
    rt.level = 0.0f;
    rt.remaining = std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void writeEnvelope(std::vector<std::uint8_t>& out, std::span<const EnvelopeSegment> segments) {
    auto put16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(static_cast<std::uint16_t>(segments.size()));
    for (const EnvelopeSegment& s : segments) {
        put16(s.timeA);
        put16(s.levelA);
        put16(static_cast<std::uint16_t>(s.timeDelta));
        put16(s.levelB);
        const auto curve = std::bit_cast<std::uint64_t>(s.curve);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(curve >> (8 * i)));
        out.push_back(static_cast<std::uint8_t>(s.marker));
    }
}

void readEnvelope(std::span<const std::uint8_t> data, std::size_t& offset,
                  EnvelopeDefinition& definition) {
    definition = EnvelopeDefinition{};
    if (offset > data.size() || data.size() - offset < 2) {
        offset = data.size();
        return;
    }
    const std::int16_t count = static_cast<std::int16_t>(u16At(data.data() + offset));
    offset += 2;
    if (count <= 0) return;
    const std::size_t present = (data.size() - offset) / envelopeSegmentBytes;
    const std::size_t records = std::min<std::size_t>(static_cast<std::size_t>(count), present);
    const std::size_t kept = std::min<std::size_t>(records, envelopeCapacity);
    for (std::size_t i = 0; i < kept; ++i)
        definition.segments[i] = segmentAt(data.data() + offset + i * envelopeSegmentBytes);
    definition.segmentCount = static_cast<std::int32_t>(kept);
    // Past every record the stream holds, so a following definition is found
    // where its writer put it.
    offset += records * envelopeSegmentBytes;
}

std::optional<StaticDataError> checkEnvelope(std::span<const std::uint8_t> data,
                                             std::size_t& offset) {
    if (offset > data.size() || data.size() - offset < 2)
        return StaticDataError{"envelope definition cut short: its segment count is missing",
                               offset};
    const std::int16_t count = static_cast<std::int16_t>(u16At(data.data() + offset));
    if (count > envelopeCapacity)
        return StaticDataError{"envelope has " + std::to_string(count) + " segments; at most " +
                                   std::to_string(envelopeCapacity) + " fit",
                               offset};
    const std::size_t need = count > 0 ? static_cast<std::size_t>(count) * envelopeSegmentBytes : 0;
    if (data.size() - offset - 2 < need)
        return StaticDataError{"envelope definition cut short: " + std::to_string(count) +
                                   " segments need " + std::to_string(need) + " bytes, " +
                                   std::to_string(data.size() - offset - 2) + " are left",
                               offset};
    offset += 2 + need;
    return std::nullopt;
}

void trigger(const EnvelopeDefinition& definition, EnvelopeRuntime& runtime, double morph,
             bool applyStartLevel, int timeScale) {
    if (!std::isfinite(morph)) morph = 0.0;
    // The players use 1 and 2; the bound keeps the 64-bit product exact.
    timeScale = std::clamp(timeScale, 0, 1024);
    runtime.segmentCount = std::min(definition.segmentCount, envelopeCapacity);
    const EnvelopeSegment& first = definition.segments[0];
    if (applyStartLevel)
        runtime.level =
            static_cast<float>(lerp(first.levelA * levelUnit, first.levelB * levelUnit, morph));

    runtime.loopBack = 0;
    runtime.releasePoint = 0;
    std::int64_t sumA = 0, sumB = 0, used = 0;
    for (int i = 1; i < runtime.segmentCount; ++i) {
        const EnvelopeSegment& s = definition.segments[i];
        sumA += s.timeA;
        sumB += s.timeA + s.timeDelta;
        std::int64_t ms =
            truncateToInt32(lerp(static_cast<double>(sumA), static_cast<double>(sumB), morph) -
                            static_cast<double>(used));
        if (ms < 0) ms = 0;
        used += ms;
        const std::int64_t samples = ms * timeScale * 44100 / 1000;
        runtime.samples[i] = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(samples, 0, std::numeric_limits<std::int32_t>::max()));
        runtime.target[i] = lerp(s.levelA * levelUnit, s.levelB * levelUnit, morph);
        runtime.stepFactor[i] = maths::pow(s.curve, 1000.0 / runtime.samples[i]);
        if (s.marker == 1) runtime.loopBack = i;
        if (s.marker == 2) runtime.releasePoint = i;
    }
    runtime.segment = 0;
    runtime.remaining = 0;
    runtime.finished = false;
}

void fillRampPlain(float* out, int count, float level, float step) {
    double value = level;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(value);
        value += step;
    }
}

void fillRamp(float* out, int count, float level, float step) {
    if (count <= 0) return;
    const std::uint32_t levelBits = std::bit_cast<std::uint32_t>(level) & 0x7FFFFFFFu;
    const std::uint32_t stepBits = std::bit_cast<std::uint32_t>(step) & 0x7FFFFFFFu;
    bool exact = levelBits < 0x7F800000u && stepBits < 0x7F800000u;
    if (exact && levelBits != 0 && stepBits != 0) {
        // Every partial sum is a whole multiple of the finer of the two ulps;
        // with at most 64 steps and the exponents this close, each one fits
        // double's 53 bits with room to spare.
        const int apart = ulpExponent(levelBits) - ulpExponent(stepBits);
        exact = apart <= 27 && apart >= -21;
    }
    if (!exact || count > envelopeChunkLength) {
        fillRampPlain(out, count, level, step);
        return;
    }
    // So the running sum never rounds, and each value is level + i * step
    // (i * step is exact too), which needs no sum carried from value to value.
    // The first value is the level itself, whatever sign its zero has.
    const double start = level;
    const double delta = step;
    if (cpuHasAvx512())
        directRampAvx512(out, count, start, delta);
    else
        directRampPlain(out, count, start, delta);
    out[0] = level;
}

void release(EnvelopeRuntime& runtime) {
    if (runtime.segment < runtime.releasePoint) {
        runtime.segment = runtime.releasePoint;
        runtime.remaining = 0;
    }
}

float advance(EnvelopeRuntime& rt, int n, bool fill) {
    if (n <= 0) return rt.level;
    int done = 0;
    // Segments started since a sample was last played; more than there are
    // segments means the repeating part holds no samples.
    int idleStarts = 0;
    for (;;) {
        if (rt.segment >= rt.segmentCount) {
            // Only a definition without segments gets here unfinished.
            if (!rt.finished) finish(rt);
            break;
        }
        if (rt.remaining > 0) {
            const int k = std::min(rt.remaining, n);
            rt.remaining -= k;
            n -= k;
            rt.product *= k == envelopeChunkLength ? rt.factor64 : maths::pow(rt.factor, k);
            const float next = levelAfterStep(rt);
            if (fill && done < envelopeChunkLength) {
                const float step = static_cast<float>(
                    (static_cast<double>(next) - static_cast<double>(rt.level)) / k);
                fillRamp(rt.chunk.data() + done, std::min(k, envelopeChunkLength - done), rt.level,
                         step);
            }
            rt.level = next;
            done += k;
            idleStarts = 0;
        }
        if (rt.remaining <= 0) {
            ++rt.segment;
            if (rt.segment >= rt.segmentCount) {
                finish(rt);
                break;
            }
            startSegment(rt);
            if (rt.segment == rt.releasePoint) rt.segment = rt.loopBack;
            if (++idleStarts > rt.segmentCount) holdLevel(rt);
        }
        if (n <= 0) return rt.level;
    }
    if (fill)
        for (int i = done; i < done + n && i < envelopeChunkLength; ++i)
            rt.chunk[i] = 0.0f;
    return 0.0f;
}

}  // namespace lumbrisk
