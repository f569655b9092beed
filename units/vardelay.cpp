// The modulated delay. Its loop runs under upward rounding: the read offset
// is the ceiling of the position, and every operation of the call rounds up.
#include "units/vardelay.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <memory>

#include "dsp/simd.h"
#include "engine/byte_order.h"

namespace lumbrisk {

namespace {

constexpr std::array<ParamInfo, 6> globalParamTable{{
    {.name = "rate",
     .offset = 0,
     .width = 1,
     .noChange = 255,
     .meaning = "speed of the sine that sweeps the delay",
     .mapping = "v/50 Hz",
     .startsAs = "0 (still)"},
    {.name = "amplitude",
     .offset = 1,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "how far the sweep moves the delay",
     .mapping = "v samples (44.1 = 1 ms)",
     .startsAs = "0"},
    {.name = "baseDelay",
     .offset = 3,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "the shortest delay",
     .mapping = "v/10 ms",
     .startsAs = "0",
     .time = TimeStep::tenthMs},
    {.name = "feedback",
     .offset = 5,
     .width = 1,
     .noChange = 255,
     .meaning = "share of the delayed sound fed back into the line",
     .mapping = "(v - 64)/64: 64 = none",
     .startsAs = "0 (none)"},
    {.name = "dry",
     .offset = 6,
     .width = 1,
     .noChange = 255,
     .meaning = "level of the input passed through",
     .mapping = "v/127",
     .startsAs = "0 (silent until set)"},
    {.name = "wet",
     .offset = 7,
     .width = 1,
     .noChange = 255,
     .meaning = "level of the delayed sound",
     .mapping = "(v - 64)/64: 64 = none, 128 = 1, 0 = -1",
     .startsAs = "0 (silent until set)"},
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

namespace {

// The read position as the line can serve it: delays beyond the line are
// held at its length; the upper bound catches an upward-rounded position
// that crept above zero.
inline double heldPosition(double p) {
    return !(p >= -VardelayUnit::maxDelay) ? -VardelayUnit::maxDelay : (p > 0.0 ? 0.0 : p);
}

// The interpolated line value, with zeros and subnormals flushed to +0 so a
// decaying line does not slow the loop down.
inline float readLine(float atA, float atB, double frac) {
    const float d = static_cast<float>(atA + (static_cast<double>(atB) - atA) * frac);
    return (std::bit_cast<std::uint32_t>(d) & exponentBits) == 0 ? 0.0f : d;
}

// One frame and one channel at a time; returns whether any output is nonzero.
bool sweepPlain(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    bool sounding = false;
    std::int32_t w = u.writeFrame;
    for (int j = 0; j < frames; ++j) {
        const double pos = heldPosition(p);
        const double t = std::ceil(pos);
        const double frac = t - pos;
        std::int32_t a = w + static_cast<std::int32_t>(t);
        if (a < 0) a += n;
        std::int32_t b = w + static_cast<std::int32_t>(t) - 1;
        if (b < 0) b += n;

        const float inL = buffer[2 * j];
        const float inR = buffer[2 * j + 1];
        const float dL = readLine(u.line[2 * a], u.line[2 * b], frac);
        const float dR = readLine(u.line[2 * a + 1], u.line[2 * b + 1], frac);
        u.line[2 * w] = static_cast<float>(static_cast<double>(dL) * u.feedback + inL);
        u.line[2 * w + 1] = static_cast<float>(static_cast<double>(dR) * u.feedback + inR);
        const float outL =
            static_cast<float>(static_cast<double>(dL) * u.wet + static_cast<double>(inL) * u.dry);
        const float outR =
            static_cast<float>(static_cast<double>(dR) * u.wet + static_cast<double>(inR) * u.dry);
        buffer[2 * j] = outL;
        buffer[2 * j + 1] = outR;
        sounding = sounding || std::bit_cast<std::uint32_t>(outL) != 0 ||
                   std::bit_cast<std::uint32_t>(outR) != 0;

        w = (w + 1) & (n - 1);
        p = p + step;
    }
    u.writeFrame = w;
    return sounding;
}

#if defined(__SSE2__)

// A left/right pair of floats widened to doubles, and back.
inline __m128d loadFrame(const float* at) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
}
inline void storeFrame(float* at, __m128 pair) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_castps_si128(pair));
}

// What every frame of a call shares, left and right in the two lanes.
struct PairedFactors {
    __m128d feedback, wet, dry;
    __m128i exponent, zero;
};

inline PairedFactors pairedFactors(const VardelayUnit& u) {
    return {_mm_set1_pd(u.feedback), _mm_set1_pd(u.wet), _mm_set1_pd(u.dry),
            _mm_set1_epi32(static_cast<int>(exponentBits)), _mm_setzero_si128()};
}

// One frame, left and right in the two lanes of one register: each lane does
// the scalar steps in the scalar order and precision, under the same rounding
// mode. `t` is the ceiling of the frame's read position, `frac` its distance
// below it; returns the output frame.
inline __m128 pairedFrame(float* line, float* frame, std::int32_t w, std::int32_t t, double frac,
                          const PairedFactors& f) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    // Both frames lie at most one wrap below the write frame.
    const std::int32_t a = (w + t) & (n - 1);
    const std::int32_t b = (w + t - 1) & (n - 1);
    const __m128d atA = loadFrame(line + 2 * a);
    const __m128d atB = loadFrame(line + 2 * b);
    __m128 d = _mm_cvtpd_ps(_mm_add_pd(atA, _mm_mul_pd(_mm_sub_pd(atB, atA), _mm_set1_pd(frac))));
    const __m128i tiny = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(d), f.exponent), f.zero);
    d = _mm_andnot_ps(_mm_castsi128_ps(tiny), d);
    const __m128d delayed = _mm_cvtps_pd(d);
    const __m128d in = loadFrame(frame);
    storeFrame(line + 2 * w, _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(delayed, f.feedback), in)));
    const __m128 out = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(delayed, f.wet), _mm_mul_pd(in, f.dry)));
    storeFrame(frame, out);
    return out;
}

// The read position's ceiling and the distance below it; under upward
// rounding the conversion gives the ceiling.
inline std::int32_t ceilingOf(double pos) {
    return _mm_cvtsd_si32(_mm_set_sd(pos));
}

bool sweepPaired(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    const PairedFactors f = pairedFactors(u);
    __m128i anyBits = f.zero;
    std::int32_t w = u.writeFrame;
    for (int j = 0; j < frames; ++j) {
        const double pos = heldPosition(p);
        const std::int32_t t = ceilingOf(pos);
        const __m128 out =
            pairedFrame(u.line.data(), buffer + 2 * j, w, t, static_cast<double>(t) - pos, f);
        anyBits = _mm_or_si128(anyBits, _mm_castps_si128(out));
        w = (w + 1) & (n - 1);
        p = p + step;
    }
    u.writeFrame = w;
    // The upper two lanes of every output are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(anyBits, f.zero)) != 0xFFFF;
}

#ifdef LUMBRISK_X86

// Four frames at a time in AVX-512, left and right of each in neighbouring
// lanes, every lane doing the steps of `pairedFrame`. The read positions,
// a chain of rounded-up additions, are taken first; the four frames' reads then
// go before their writes, which is their order frame by frame when every read
// lies at least four frames back. A call with a shorter delay runs frame by
// frame (on the positions taken), and so do the frames where the line wraps
// and the last few.
LUMBRISK_AVX512 bool sweepWide(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    // The engine's chunks; a longer call runs frame by frame.
    constexpr int most = 128;
    if (frames > most) return sweepPaired(u, buffer, frames, p, step);
    alignas(64) std::int32_t ceiling[most];
    alignas(64) double below[most];
    std::int32_t latest = std::numeric_limits<std::int32_t>::min();
    for (int j = 0; j < frames; ++j) {
        const double pos = heldPosition(p);
        ceiling[j] = ceilingOf(pos);
        below[j] = static_cast<double>(ceiling[j]) - pos;
        latest = std::max(latest, ceiling[j]);
        p = p + step;
    }
    const bool readsBehind = latest <= -4;

    float* const line = u.line.data();
    const PairedFactors f = pairedFactors(u);
    const __m512d feedback = _mm512_set1_pd(u.feedback);
    const __m512d wet = _mm512_set1_pd(u.wet);
    const __m512d dry = _mm512_set1_pd(u.dry);
    const __m256i exponent = _mm256_set1_epi32(static_cast<int>(exponentBits));
    const __m128i step4 = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i wrap = _mm_set1_epi32(n - 1);
    const __m512i pairs = _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3);
    __m128i anyBits = f.zero;
    __m256i anyWide = _mm256_setzero_si256();
    std::int32_t w = u.writeFrame;
    for (int j = 0; j < frames;) {
        if (!readsBehind || frames - j < 4 || w + 4 > n) {
            const __m128 out = pairedFrame(line, buffer + 2 * j, w, ceiling[j], below[j], f);
            anyBits = _mm_or_si128(anyBits, _mm_castps_si128(out));
            w = (w + 1) & (n - 1);
            ++j;
            continue;
        }
        const __m128i at =
            _mm_add_epi32(_mm_add_epi32(_mm_set1_epi32(w), step4),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(ceiling + j)));
        const __m128i a = _mm_and_si128(at, wrap);
        const __m128i b = _mm_and_si128(_mm_sub_epi32(at, _mm_set1_epi32(1)), wrap);
        // Frames a0..a3 then b0..b3, each as its two floats.
        const __m512d frames8 =
            _mm512_i32gather_pd(_mm256_set_m128i(b, a), static_cast<const void*>(line), 8);
        const __m512d atA = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_castpd512_pd256(frames8)));
        const __m512d atB = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(frames8, 1)));
        const __m512d frac =
            _mm512_permutexvar_pd(pairs, _mm512_castpd256_pd512(_mm256_loadu_pd(below + j)));
        __m256 d =
            _mm512_cvtpd_ps(_mm512_add_pd(atA, _mm512_mul_pd(_mm512_sub_pd(atB, atA), frac)));
        const __mmask8 tiny = _mm256_cmpeq_epi32_mask(
            _mm256_and_si256(_mm256_castps_si256(d), exponent), _mm256_setzero_si256());
        d = _mm256_mask_mov_ps(d, tiny, _mm256_setzero_ps());
        const __m512d delayed = _mm512_cvtps_pd(d);
        const __m512d in = _mm512_cvtps_pd(_mm256_loadu_ps(buffer + 2 * j));
        _mm256_storeu_ps(line + 2 * w,
                         _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(delayed, feedback), in)));
        const __m256 out =
            _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(delayed, wet), _mm512_mul_pd(in, dry)));
        _mm256_storeu_ps(buffer + 2 * j, out);
        anyWide = _mm256_or_si256(anyWide, _mm256_castps_si256(out));
        w = (w + 4) & (n - 1);
        j += 4;
    }
    u.writeFrame = w;
    anyBits = _mm_or_si128(anyBits, _mm_or_si128(_mm256_castsi256_si128(anyWide),
                                                 _mm256_extracti128_si256(anyWide, 1)));
    // The upper two lanes of a single frame's output are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(anyBits, f.zero)) != 0xFFFF;
}

bool sweepFastest(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    return cpuHasAvx512() ? sweepWide(u, buffer, frames, p, step)
                          : sweepPaired(u, buffer, frames, p, step);
}

#else

bool sweepFastest(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    return sweepPaired(u, buffer, frames, p, step);
}

#endif

#else

bool sweepFastest(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    return sweepPlain(u, buffer, frames, p, step);
}

#endif

}  // namespace

bool VardelayUnit::process(float* buffer, int frames, bool hasInput) {
    return run(buffer, frames, hasInput, true);
}

bool VardelayUnit::processPlain(float* buffer, int frames, bool hasInput) {
    return run(buffer, frames, hasInput, false);
}

bool VardelayUnit::run(float* buffer, int frames, bool hasInput, bool paired) {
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

    RoundingModeGuard upward(FE_UPWARD);
    const double p0 = -(baseDelay + amplitude * (1.0 + std::sin(phase)));
    phase = phase + frames * phaseIncrement;
    const double p1 = -(baseDelay + amplitude * (1.0 + std::sin(phase)));
    const double step = (p1 - p0) / frames;
    return paired ? sweepFastest(*this, buffer, frames, p0, step)
                  : sweepPlain(*this, buffer, frames, p0, step);
}

}  // namespace lumbrisk
