// The modulated delay. Its arithmetic rounds upward, toward +infinity: the
// read offset is the ceiling of the position, and every sum, product and
// quotient of the call rounds up, computed exactly without switching the
// processor's rounding mode (dsp/upward_rounding.h).
#include "units/vardelay.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "dsp/maths.h"
#include "dsp/simd.h"
#include "dsp/upward_rounding.h"
#include "engine/byte_order.h"
#include "engine/unit_state.h"
#include "units/cost_model.h"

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

// Truncation toward zero with the x86 answer for values that do not fit.
std::int32_t truncToInt32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

}  // namespace

// Both levels start at 0: until one is set the machine is silent.
constexpr std::array<OutputLevel, 2> vardelayOutputLevels{{
    {.offset = 6, .silent = 0, .name = "dry"},
    {.offset = 7, .silent = 64, .name = "wet"},
}};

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
    .cost = [](const MachineData&, const CostContext& c) { return cost::plainEffect(c, 1e-7); },
    .outputLevels = vardelayOutputLevels,
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(VardelayUnit); },
};

std::int32_t vardelayTailSamples(double amplitude, double baseDelay, float feedback) {
    const double longest = 2.0 * amplitude + baseDelay;
    // Feedback 0 gives a ratio of +0; a feedback of magnitude 1 an infinite one,
    // which makes the tail the most negative integer.
    const double passes = echoDecayLog / maths::log(std::fabs(static_cast<double>(feedback)));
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
    // Two taps around a position at most base + 2 * amplitude back (rounded
    // up), never beyond the line.
    const double reach = std::ceil(baseDelay + 2.0 * amplitude) + 4.0;
    reachSeen = std::max(reachSeen, reach < lineFrames ? static_cast<std::int32_t>(reach)
                                                       : lineFrames);
}

namespace {

// The read position as the line can serve it: delays beyond the line are
// held at its length; the upper bound catches an upward-rounded position
// that crept above zero.
inline double heldPosition(double p) {
    return !(p >= -VardelayUnit::maxDelay) ? -VardelayUnit::maxDelay : (p > 0.0 ? 0.0 : p);
}

// The ceiling of a held (never positive) position: its truncation.
inline std::int32_t ceilingOf(double pos) {
    return static_cast<std::int32_t>(pos);
}

// The interpolated line value, with zeros and subnormals flushed to +0 so a
// decaying line does not slow the loop down. The difference of two floats
// and the fraction (which is exact: the position lies within one of its
// ceiling) are doubles; every operation rounds up.
inline float readLine(float atA, float atB, double frac) {
    const double spread = upward::sub(atB, atA);
    const float d = upward::toFloat(upward::add(atA, upward::mul(spread, frac)));
    return (std::bit_cast<std::uint32_t>(d) & exponentBits) == 0 ? 0.0f : d;
}

// One frame, both channels, one at a time; returns the output frame's bits
// or-ed together. The products of two floats are exact in double precision;
// only the sums round.
inline std::uint32_t plainFrame(VardelayUnit& u, float* frame, std::int32_t w, std::int32_t t,
                                double frac) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    std::int32_t a = w + t;
    if (a < 0) a += n;
    std::int32_t b = w + t - 1;
    if (b < 0) b += n;
    const float inL = frame[0];
    const float inR = frame[1];
    const float dL = readLine(u.line[2 * a], u.line[2 * b], frac);
    const float dR = readLine(u.line[2 * a + 1], u.line[2 * b + 1], frac);
    u.line[2 * w] = upward::toFloat(upward::add(static_cast<double>(dL) * u.feedback, inL));
    u.line[2 * w + 1] = upward::toFloat(upward::add(static_cast<double>(dR) * u.feedback, inR));
    const float outL = upward::toFloat(
        upward::add(static_cast<double>(dL) * u.wet, static_cast<double>(inL) * u.dry));
    const float outR = upward::toFloat(
        upward::add(static_cast<double>(dR) * u.wet, static_cast<double>(inR) * u.dry));
    frame[0] = outL;
    frame[1] = outR;
    return std::bit_cast<std::uint32_t>(outL) | std::bit_cast<std::uint32_t>(outR);
}

// The frames of a call's chunk, at most the engine's 128 each.
constexpr int chunkFrames = 128;

// One frame and one channel at a time; returns whether any output is nonzero.
bool sweepPlain(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    std::uint32_t anyBits = 0;
    std::int32_t w = u.writeFrame;
    double positions[chunkFrames];
    for (int start = 0; start < frames; start += chunkFrames) {
        const int count = std::min(chunkFrames, frames - start);
        p = upward::progression(p, step, count, positions);
        for (int j = 0; j < count; ++j) {
            const double pos = heldPosition(positions[j]);
            const std::int32_t t = ceilingOf(pos);
            anyBits |= plainFrame(u, buffer + 2 * (start + j), w, t, static_cast<double>(t) - pos);
            w = (w + 1) & (n - 1);
        }
    }
    u.writeFrame = w;
    return anyBits != 0;
}

// The vector forms below split the fraction and multiply without the range
// checks of upward::mul: a difference of two floats is zero or at least
// 2^-149 in magnitude and below 2^130, so a fraction of zero or at least this
// keeps every partial product of the error term exact. (The positions the
// parameters give never come near it; the frames that would are run plainly.)
constexpr double smallestVectorFraction = 0x1p-800;

inline bool vectorFraction(double frac) {
    return frac == 0.0 || frac >= smallestVectorFraction;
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
    __m128d feedback, wet, dry, zero;
    __m128i exponent, ones;
};

inline PairedFactors pairedFactors(const VardelayUnit& u) {
    return {_mm_set1_pd(u.feedback), _mm_set1_pd(u.wet), _mm_set1_pd(u.dry), _mm_setzero_pd(),
            _mm_set1_epi32(static_cast<int>(exponentBits)), _mm_set1_epi32(1)};
}

// The upward-rounded operations of dsp/upward_rounding.h in both lanes, for
// finite operands in float range (no sum can overflow) or infinite and NaN
// ones (whose error terms come out NaN and leave the sum as it is).

// x, moved one double up in the lanes where `up` is set.
inline __m128d nextUpWhere(__m128d x, __m128d up, const PairedFactors& f) {
    const __m128i bits = _mm_castpd_si128(x);
    const __m128i sign = _mm_shuffle_epi32(_mm_srai_epi32(bits, 31), _MM_SHUFFLE(3, 3, 1, 1));
    const __m128i one = _mm_srli_epi64(f.ones, 32);  // 1 in each 64-bit lane
    const __m128i delta = _mm_and_si128(_mm_or_si128(sign, one), _mm_castpd_si128(up));
    return _mm_castsi128_pd(_mm_add_epi64(bits, delta));
}

inline __m128d addUp(__m128d a, __m128d b, const PairedFactors& f) {
    const __m128d s = _mm_add_pd(a, b);
    const __m128d bb = _mm_sub_pd(s, a);
    const __m128d error = _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(s, bb)), _mm_sub_pd(b, bb));
    return nextUpWhere(s, _mm_cmpgt_pd(error, f.zero), f);
}

inline __m128d subUp(__m128d a, __m128d b, const PairedFactors& f) {
    const __m128d s = _mm_sub_pd(a, b);
    const __m128d bb = _mm_sub_pd(s, a);
    const __m128d error = _mm_sub_pd(_mm_sub_pd(a, _mm_sub_pd(s, bb)), _mm_add_pd(b, bb));
    return nextUpWhere(s, _mm_cmpgt_pd(error, f.zero), f);
}

inline void splitPair(__m128d a, __m128d& hi, __m128d& lo) {
    const __m128d c = _mm_mul_pd(a, _mm_set1_pd(134217729.0));
    hi = _mm_sub_pd(c, _mm_sub_pd(c, a));
    lo = _mm_sub_pd(a, hi);
}

// a · b, with b given split too.
inline __m128d mulUp(__m128d a, __m128d b, __m128d bHi, __m128d bLo, const PairedFactors& f) {
    const __m128d p = _mm_mul_pd(a, b);
    __m128d aHi, aLo;
    splitPair(a, aHi, aLo);
    const __m128d error = _mm_add_pd(
        _mm_add_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(aHi, bHi), p), _mm_mul_pd(aHi, bLo)),
                   _mm_mul_pd(aLo, bHi)),
        _mm_mul_pd(aLo, bLo));
    return nextUpWhere(p, _mm_cmpgt_pd(error, f.zero), f);
}

// Both lanes rounded up to floats, in the lower two float lanes; the upper
// two are zero.
inline __m128 toFloatUp(__m128d x, const PairedFactors& f) {
    const __m128 r = _mm_cvtpd_ps(x);
    const __m128d below = _mm_cmplt_pd(_mm_cvtps_pd(r), x);
    const __m128i up = _mm_move_epi64(
        _mm_shuffle_epi32(_mm_castpd_si128(below), _MM_SHUFFLE(3, 3, 2, 0)));
    const __m128i bits = _mm_castps_si128(r);
    const __m128i delta = _mm_and_si128(_mm_or_si128(_mm_srai_epi32(bits, 31), f.ones), up);
    return _mm_castsi128_ps(_mm_add_epi32(bits, delta));
}

// One frame, left and right in the two lanes of one register: each lane does
// the scalar steps in the scalar order and precision, rounding up alike.
// `t` is the ceiling of the frame's read position, `frac` its distance below
// it; returns the output frame.
inline __m128 pairedFrame(float* line, float* frame, std::int32_t w, std::int32_t t, double frac,
                          const PairedFactors& f) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    // Both frames lie at most one wrap below the write frame.
    const std::int32_t a = (w + t) & (n - 1);
    const std::int32_t b = (w + t - 1) & (n - 1);
    const __m128d atA = loadFrame(line + 2 * a);
    const __m128d atB = loadFrame(line + 2 * b);
    const __m128d fraction = _mm_set1_pd(frac);
    __m128d fracHi, fracLo;
    splitPair(fraction, fracHi, fracLo);
    __m128 d = toFloatUp(addUp(atA, mulUp(subUp(atB, atA, f), fraction, fracHi, fracLo, f), f), f);
    const __m128i tiny =
        _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(d), f.exponent), _mm_setzero_si128());
    d = _mm_andnot_ps(_mm_castsi128_ps(tiny), d);
    const __m128d delayed = _mm_cvtps_pd(d);
    const __m128d in = loadFrame(frame);
    storeFrame(line + 2 * w, toFloatUp(addUp(_mm_mul_pd(delayed, f.feedback), in, f), f));
    const __m128 out =
        toFloatUp(addUp(_mm_mul_pd(delayed, f.wet), _mm_mul_pd(in, f.dry), f), f);
    storeFrame(frame, out);
    return out;
}

// A frame in two lanes, or plainly where the fraction is out of the vector
// forms' range; returns the output frame in the lower two float lanes.
inline __m128 anyFrame(VardelayUnit& u, float* frame, std::int32_t w, std::int32_t t, double frac,
                       const PairedFactors& f) {
    if (vectorFraction(frac)) return pairedFrame(u.line.data(), frame, w, t, frac, f);
    plainFrame(u, frame, w, t, frac);
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(frame)));
}

bool sweepPaired(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    const PairedFactors f = pairedFactors(u);
    __m128i anyBits = _mm_setzero_si128();
    std::int32_t w = u.writeFrame;
    double positions[chunkFrames];
    for (int start = 0; start < frames; start += chunkFrames) {
        const int count = std::min(chunkFrames, frames - start);
        p = upward::progression(p, step, count, positions);
        for (int j = 0; j < count; ++j) {
            const double pos = heldPosition(positions[j]);
            const std::int32_t t = ceilingOf(pos);
            const __m128 out =
                anyFrame(u, buffer + 2 * (start + j), w, t, static_cast<double>(t) - pos, f);
            anyBits = _mm_or_si128(anyBits, _mm_castps_si128(out));
            w = (w + 1) & (n - 1);
        }
    }
    u.writeFrame = w;
    // The upper two lanes of every output are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(anyBits, _mm_setzero_si128())) != 0xFFFF;
}

#ifdef LUMBRISK_X86

// The upward-rounded operations in eight lanes, for the same operands as the
// paired ones. A product's error comes from a fused multiply-add, which every
// processor with AVX-512 has: exact, and of the same sign as Dekker's.
struct WideUp {
    // x moved one double up in the lanes of `up`: its bits plus one, or minus
    // one where the sign bit is set.
    LUMBRISK_AVX512 LUMBRISK_INLINE static __m512d nextUpWhere(__m512d x, __mmask8 up) {
        const __m512i bits = _mm512_castpd_si512(x);
        const __m512i delta = _mm512_or_si512(_mm512_srai_epi64(bits, 63), _mm512_set1_epi64(1));
        return _mm512_castsi512_pd(_mm512_mask_add_epi64(bits, up, bits, delta));
    }
    LUMBRISK_AVX512 LUMBRISK_INLINE static __m512d sumError(__m512d a, __m512d b, __m512d s) {
        const __m512d bb = _mm512_sub_pd(s, a);
        return _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_sub_pd(b, bb));
    }
    LUMBRISK_AVX512 LUMBRISK_INLINE static __m512d sub(__m512d a, __m512d b) {
        const __m512d s = _mm512_sub_pd(a, b);
        const __m512d bb = _mm512_sub_pd(s, a);
        const __m512d error =
            _mm512_sub_pd(_mm512_sub_pd(a, _mm512_sub_pd(s, bb)), _mm512_add_pd(b, bb));
        return nextUpWhere(s, _mm512_cmp_pd_mask(error, _mm512_setzero_pd(), _CMP_GT_OQ));
    }
    LUMBRISK_AVX512 LUMBRISK_INLINE static __m512d mul(__m512d a, __m512d b) {
        const __m512d p = _mm512_mul_pd(a, b);
        const __m512d error = _mm512_fmsub_pd(a, b, p);
        return nextUpWhere(p, _mm512_cmp_pd_mask(error, _mm512_setzero_pd(), _CMP_GT_OQ));
    }
    // a + b rounded up to a float in one step, which gives the float of the
    // double rounded up. With s the nearest double and f the nearest float
    // to s, the exact sum s + error needs the float above f where f - s
    // (exact: they are that close) falls short of the error.
    LUMBRISK_AVX512 LUMBRISK_INLINE static __m256 sumToFloat(__m512d a, __m512d b) {
        const __m512d s = _mm512_add_pd(a, b);
        const __m512d error = sumError(a, b, s);
        const __m256 f = _mm512_cvtpd_ps(s);
        const __mmask8 up =
            _mm512_cmp_pd_mask(_mm512_sub_pd(_mm512_cvtps_pd(f), s), error, _CMP_LT_OQ);
        const __m256i bits = _mm256_castps_si256(f);
        const __m256i delta = _mm256_or_si256(_mm256_srai_epi32(bits, 31), _mm256_set1_epi32(1));
        return _mm256_castsi256_ps(_mm256_mask_add_epi32(bits, up, bits, delta));
    }
};

// What every group of four frames shares.
struct WideFactors {
    __m512d feedback, wet, dry;
    __m256i exponent;
    __m128i step4, wrap;
    __m512i pairs;
};

// `groups` groups of four frames from the write frame w on: `frames` their
// input and output, `ceiling` and `below` their read positions.
template <int groups>
LUMBRISK_AVX512 LUMBRISK_INLINE void wideGroups(float* line, float* frames, std::int32_t w,
                                                const std::int32_t* ceiling, const double* below,
                                                const WideFactors& k, __m256i& anyWide) {
    using up = WideUp;
    __m512d atA[2], atB[2], frac[2], in[2], spread[2], delayed[2];
    __m256 d[2];
    for (int g = 0; g < groups; ++g) {
        // The delay seldom moves a whole frame within four: with one ceiling
        // for the group (they only grow or only shrink), its frames are
        // neighbours in the line, and two plain loads read them unless the
        // line wraps among them; the gather is for the rest.
        const std::int32_t first = ceiling[4 * g];
        const std::int32_t b0 = (w + 4 * g + first - 1) & (VardelayUnit::lineFrames - 1);
        if (first == ceiling[4 * g + 3] && b0 + 5 <= VardelayUnit::lineFrames) {
            atB[g] = _mm512_cvtps_pd(_mm256_loadu_ps(line + 2 * b0));
            atA[g] = _mm512_cvtps_pd(_mm256_loadu_ps(line + 2 * b0 + 2));
        } else {
            const __m128i at = _mm_add_epi32(
                _mm_add_epi32(_mm_set1_epi32(w + 4 * g), k.step4),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(ceiling + 4 * g)));
            const __m128i a = _mm_and_si128(at, k.wrap);
            const __m128i b = _mm_and_si128(_mm_sub_epi32(at, _mm_set1_epi32(1)), k.wrap);
            // Frames a0..a3 then b0..b3, each as its two floats.
            const __m512d pair8 =
                _mm512_i32gather_pd(_mm256_set_m128i(b, a), static_cast<const void*>(line), 8);
            atA[g] = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_castpd512_pd256(pair8)));
            atB[g] = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(pair8, 1)));
        }
        frac[g] = _mm512_permutexvar_pd(
            k.pairs, _mm512_castpd256_pd512(_mm256_loadu_pd(below + 4 * g)));
        in[g] = _mm512_cvtps_pd(_mm256_loadu_ps(frames + 2 * 4 * g));
    }
    for (int g = 0; g < groups; ++g)
        spread[g] = up::mul(up::sub(atB[g], atA[g]), frac[g]);
    for (int g = 0; g < groups; ++g)
        d[g] = up::sumToFloat(atA[g], spread[g]);
    for (int g = 0; g < groups; ++g) {
        const __mmask8 tiny = _mm256_cmpeq_epi32_mask(
            _mm256_and_si256(_mm256_castps_si256(d[g]), k.exponent), _mm256_setzero_si256());
        delayed[g] = _mm512_cvtps_pd(_mm256_mask_mov_ps(d[g], tiny, _mm256_setzero_ps()));
    }
    for (int g = 0; g < groups; ++g)
        _mm256_storeu_ps(line + 2 * (w + 4 * g),
                         up::sumToFloat(_mm512_mul_pd(delayed[g], k.feedback), in[g]));
    for (int g = 0; g < groups; ++g) {
        const __m256 out =
            up::sumToFloat(_mm512_mul_pd(delayed[g], k.wet), _mm512_mul_pd(in[g], k.dry));
        _mm256_storeu_ps(frames + 2 * 4 * g, out);
        anyWide = _mm256_or_si256(anyWide, _mm256_castps_si256(out));
    }
}

// Four frames at a time in AVX-512 (or eight, in two groups), left and right
// of each in neighbouring lanes, every lane doing the steps of `pairedFrame`.
// The read positions, a chain of rounded-up additions, are taken first; the
// four (eight) frames' reads then go before their writes, which is their order
// frame by frame when every read lies at least four (eight) frames back. A call with a shorter delay runs frame by
// frame (on the positions taken), and so do the frames where the line wraps
// and the last few, and calls whose fractions leave the vector forms' range.
LUMBRISK_AVX512 bool sweepWide(VardelayUnit& u, float* buffer, int frames, double p, double step) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    // The engine's chunks; a longer call runs frame by frame.
    constexpr int most = chunkFrames;
    if (frames > most) return sweepPaired(u, buffer, frames, p, step);
    alignas(64) std::int32_t ceiling[most];
    alignas(64) double below[most];
    upward::progression(p, step, frames, below);
    // Eight frames at a time, as heldPosition, ceilingOf and vectorFraction
    // do it: the maximum takes the bound for a NaN, and the minimum keeps a
    // -0 position.
    __m256i latestLanes = _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min());
    __mmask8 unfit = 0;
    for (int j = 0; j < frames; j += 8) {
        const __mmask8 valid = static_cast<__mmask8>((1u << std::min(8, frames - j)) - 1u);
        const __m512d pos = _mm512_min_pd(
            _mm512_setzero_pd(), _mm512_max_pd(_mm512_maskz_loadu_pd(valid, below + j),
                                               _mm512_set1_pd(-VardelayUnit::maxDelay)));
        const __m256i t = _mm512_cvttpd_epi32(pos);
        const __m512d fraction = _mm512_sub_pd(_mm512_cvtepi32_pd(t), pos);
        _mm256_mask_storeu_epi32(ceiling + j, valid, t);
        _mm512_mask_storeu_pd(below + j, valid, fraction);
        latestLanes = _mm256_mask_max_epi32(latestLanes, valid, latestLanes, t);
        const __mmask8 fits =
            _mm512_cmp_pd_mask(fraction, _mm512_setzero_pd(), _CMP_EQ_OQ) |
            _mm512_cmp_pd_mask(fraction, _mm512_set1_pd(smallestVectorFraction), _CMP_GE_OQ);
        unfit |= valid & ~fits;
    }
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), latestLanes);
    const std::int32_t latest = *std::max_element(lanes, lanes + 8);
    const bool fractionsFit = unfit == 0;
    const bool readsBehind = latest <= -4 && fractionsFit;
    const bool readsFarBehind = latest <= -8 && fractionsFit;

    float* const line = u.line.data();
    const PairedFactors f = pairedFactors(u);
    const WideFactors factors{_mm512_set1_pd(u.feedback),
                              _mm512_set1_pd(u.wet),
                              _mm512_set1_pd(u.dry),
                              _mm256_set1_epi32(static_cast<int>(exponentBits)),
                              _mm_setr_epi32(0, 1, 2, 3),
                              _mm_set1_epi32(n - 1),
                              _mm512_setr_epi64(0, 0, 1, 1, 2, 2, 3, 3)};
    __m128i anyBits = _mm_setzero_si128();
    __m256i anyWide = _mm256_setzero_si256();
    std::int32_t w = u.writeFrame;
    for (int j = 0; j < frames;) {
        if (!readsBehind || frames - j < 4 || w + 4 > n) {
            const __m128 out = anyFrame(u, buffer + 2 * j, w, ceiling[j], below[j], f);
            anyBits = _mm_or_si128(anyBits, _mm_castps_si128(out));
            w = (w + 1) & (n - 1);
            ++j;
            continue;
        }
        // Two groups of four frames side by side where the reads lie far
        // enough back, so that the two chains of rounded steps overlap.
        const int groups = readsFarBehind && frames - j >= 8 && w + 8 <= n ? 2 : 1;
        if (groups == 2)
            wideGroups<2>(line, buffer + 2 * j, w, ceiling + j, below + j, factors, anyWide);
        else
            wideGroups<1>(line, buffer + 2 * j, w, ceiling + j, below + j, factors, anyWide);
        w = (w + 4 * groups) & (n - 1);
        j += 4 * groups;
    }
    u.writeFrame = w;
    anyBits = _mm_or_si128(anyBits, _mm_or_si128(_mm256_castsi256_si128(anyWide),
                                                 _mm256_extracti128_si256(anyWide, 1)));
    // The upper two lanes of a single frame's output are zero.
    return _mm_movemask_epi8(_mm_cmpeq_epi32(anyBits, _mm_setzero_si128())) != 0xFFFF;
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
    phase = std::fmod(phase, oscillatorPeriod);  // exact in IEEE arithmetic, as sqrt is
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

    // The positions at the block's ends and the step between them, rounded up
    // like the rest of the call.
    const double p0 = -upward::add(baseDelay, upward::mul(amplitude, upward::add(1.0, maths::sin(phase))));
    phase = upward::add(phase, upward::mul(frames, phaseIncrement));
    const double p1 = -upward::add(baseDelay, upward::mul(amplitude, upward::add(1.0, maths::sin(phase))));
    const double step = upward::div(upward::sub(p1, p0), frames);
    return paired ? sweepFastest(*this, buffer, frames, p0, step)
                  : sweepPlain(*this, buffer, frames, p0, step);
}

namespace {

// Settings, the modulation phase and the line: the stretches never written
// (or long silent) cost nothing.
template <typename Io, typename U>
void transferVardelay(Io& io, U& u) {
    transferState(io, u.phaseIncrement, u.amplitude, u.baseDelay, u.feedback, u.dry, u.wet,
                  u.phase, u.writeFrame, u.idle, u.tailSamples, u.silentSamples);
}

// The last `count` frames written, oldest first, as one or two stretches of
// the ring.
template <typename Io, typename Line>
void transferLineEnd(Io& io, Line& line, std::int32_t writeFrame, std::int32_t count) {
    constexpr std::int32_t n = VardelayUnit::lineFrames;
    const std::int32_t from = (writeFrame - count + n) & (n - 1);
    if (from + count <= n) {
        transferFloats(io, line.data() + 2 * from, 2 * static_cast<std::size_t>(count));
    } else {
        transferFloats(io, line.data() + 2 * from, 2 * static_cast<std::size_t>(n - from));
        transferFloats(io, line.data(), 2 * static_cast<std::size_t>(count - (n - from)));
    }
}

}  // namespace

bool VardelayUnit::saveState(StateWriter& out) const {
    transferVardelay(out, *this);
    const std::int32_t count = out.settingsSeen() ? reachSeen : lineFrames;
    out.value(count);
    transferLineEnd(out, line, writeFrame, count);
    return true;
}

bool VardelayUnit::restoreState(StateReader& in) {
    transferVardelay(in, *this);
    std::int32_t count = 0;
    in.value(count);
    if (!in.ok() || count < 0 || count > lineFrames || writeFrame < 0 || writeFrame >= lineFrames)
        return false;
    // What the state left out no setting to come reads; zeros keep it plain.
    if (count < lineFrames) line.fill(0.0f);
    transferLineEnd(in, line, writeFrame, count);
    return in.ok();
}

}  // namespace lumbrisk
