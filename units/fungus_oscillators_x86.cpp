// The oscillator loop in AVX2, and what the AVX-512 loop needs around it:
// the sequential parts (noise draws, hard sync) that run first into small
// rows, the folding of gains into pan weights, the copies' rows and the
// scaling after the loop. The AVX2 loop takes 8 samples of one unison copy at
// a time, with gathered table reads and the float arithmetic of the scalar
// loop, step for step in the same precision and order, so that every sample
// has the same bits. Each path is chosen at run time by the processor's
// features.
#include "units/fungus_oscillators_x86.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "dsp/simd.h"
#include "dsp/wavetable_bank.h"
#include "units/fungus_oscillators.h"

namespace lumbrisk {

namespace oscillator_lanes {

std::uint32_t sequentialPass(const CopySetup& s, std::uint32_t inc1, std::uint32_t inc2,
                             const CopyPhases& start, int n, NoiseGenerator& noise,
                             SequentialRows& rows, PhaseRunFill fill, NoiseRowsFill noiseFill) {
    if (s.noise1 || s.noise2) noiseFill(s, n, noise, rows);
    if (s.sync) {
        // Between two wraps of oscillator 1, oscillator 2 runs on linearly:
        // fill such a stretch at once, and restart where the scalar loop does.
        std::uint32_t ph1 = start.osc1;
        std::uint32_t ph2 = start.osc2;
        for (int k = 0; k < n;) {
            const int left = n - k;
            // The sample of this stretch whose step carries out of 32 bits.
            const std::uint32_t wrapsAt = inc1 == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu - ph1) / inc1;
            const bool wraps = wrapsAt < static_cast<std::uint32_t>(left);
            const int run = wraps ? static_cast<int>(wrapsAt) + 1 : left;
            fill(rows.phase2 + k, run, ph2, inc2);
            const std::uint32_t t = ph1 + static_cast<std::uint32_t>(run) * inc1;
            ph2 = wraps ? static_cast<std::uint32_t>(std::uint64_t{t} * inc2 / inc1)
                        : ph2 + static_cast<std::uint32_t>(run) * inc2;
            ph1 = t;
            k += run;
        }
        for (int k = n; k < maxCopySamples; ++k)
            rows.phase2[k] = 0;
        return ph2;
    }
    return start.osc2 + static_cast<std::uint32_t>(n) * inc2;
}

namespace {

void fillPhaseRun(std::uint32_t* row, int count, std::uint32_t start, std::uint32_t inc) {
    for (int m = 0; m < count; ++m)
        row[m] = start + static_cast<std::uint32_t>(m) * inc;
}

#ifdef LUMBRISK_X86

// The generator's next values as sums of its four words: value i (from 1) is
// the sum over j of coefficient[j][i - 1] * word j, modulo 2^16. Row j is the
// value sequence the generator gives from a state of 1 in word j, 0 elsewhere.
struct NoiseJump {
    static constexpr int values = 2 * maxCopySamples;
    alignas(64) std::uint16_t coefficient[4][values];
};

constexpr NoiseJump makeNoiseJump() {
    NoiseJump jump{};
    for (int j = 0; j < 4; ++j) {
        std::uint16_t w[4] = {0, 0, 0, 0};
        w[j] = 1;
        for (int i = 0; i < NoiseJump::values; ++i) {
            const auto next = static_cast<std::uint16_t>(w[0] + w[1] + w[2] + w[3]);
            w[0] = w[1];
            w[1] = w[2];
            w[2] = w[3];
            w[3] = next;
            jump.coefficient[j][i] = next;
        }
    }
    return jump;
}

constexpr NoiseJump noiseJump = makeNoiseJump();

// The scalar loop's noise rows without its chain of draws: each draw is a sum
// of multiples of the generator's words, so no draw waits on another. The
// loops have fixed lengths, so that they become vector code in the callers'
// instruction sets below.
LUMBRISK_INLINE void fillNoiseRowsJumped(const CopySetup& s, int n, NoiseGenerator& noise,
                                         SequentialRows& rows) {
    const bool both = s.noise1 && s.noise2;
    const int count = both ? 2 * n : n;
    const std::array<std::uint16_t, 4> words = noise.words();
    // The words, then the draws: the state after `count` draws is the four
    // entries from `count` on.
    alignas(64) std::uint16_t sequence[4 + NoiseJump::values];
    std::copy(words.begin(), words.end(), sequence);
    for (int i = 0; i < NoiseJump::values; ++i) {
        std::uint32_t sum = 0;
        for (int j = 0; j < 4; ++j)
            sum += std::uint32_t{noiseJump.coefficient[j][i]} * words[j];
        sequence[4 + i] = static_cast<std::uint16_t>(sum);
    }
    noise.setWords(
        {sequence[count], sequence[count + 1], sequence[count + 2], sequence[count + 3]});

    const std::uint16_t* draws = sequence + 4;
    if (both) {
        // Oscillator 2 draws first within a sample.
        for (int k = 0; k < maxCopySamples; ++k) {
            rows.noise2[k] = static_cast<std::int16_t>(draws[2 * k]);
            rows.noise1[k] = static_cast<std::int16_t>(draws[2 * k + 1]);
        }
    } else {
        std::int32_t* row = s.noise2 ? rows.noise2 : rows.noise1;
        for (int k = 0; k < maxCopySamples; ++k)
            row[k] = static_cast<std::int16_t>(draws[k]);
    }
    for (int k = n; k < maxCopySamples; ++k)
        rows.noise2[k] = rows.noise1[k] = 0;
}

// Lanes where x * y is exact: finite, and a fused multiply-add finds no
// remainder; not below the normal range, where that check could miss low
// bits, unless the product is zero because a factor is.
LUMBRISK_AVX512 inline __mmask8 exactProduct8(__m512d x, __m512d y, double* out) {
    const __m512d p = _mm512_mul_pd(x, y);
    _mm512_store_pd(out, p);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d magnitude = _mm512_abs_pd(p);
    const __mmask8 normal =
        _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(std::numeric_limits<double>::min()),
                           _CMP_GE_OQ) &
        _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(std::numeric_limits<double>::max()),
                           _CMP_LE_OQ);
    const __mmask8 noRemainder = _mm512_cmp_pd_mask(_mm512_fmsub_pd(x, y, p), zero, _CMP_EQ_OQ);
    const __mmask8 zeroFactor =
        _mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(y, zero, _CMP_EQ_OQ);
    const __mmask8 zeroProduct = _mm512_cmp_pd_mask(p, zero, _CMP_EQ_OQ);
    return static_cast<__mmask8>((normal & noRemainder) | (zeroProduct & zeroFactor));
}

// Factors whose products with small integers neither overflow nor fall out of
// the normal range: zero, or between 2^-900 and 2^900 in magnitude.
constexpr double smallestFactor = 0x1p-900, largestFactor = 0x1p900;

// A gain whose product with any oscillator value (an integer of at most 16
// bits) is exact: its mantissa ends in 16 zero bits and its size is moderate.
// A float times a velocity of n/128 is one.
inline bool shortGain(double gain) {
    const double magnitude = std::fabs(gain);
    return (std::bit_cast<std::uint64_t>(gain) & 0xFFFF) == 0 &&
           (magnitude == 0 || (magnitude >= smallestFactor && magnitude <= largestFactor));
}

// Lanes whose product with any integer of at most `Bits` significant bits is
// exact: the mantissa ends in `Bits` zero bits and the size is moderate.
template <int Bits>
LUMBRISK_AVX512 inline __mmask8 shortFactor8(__m512d x) {
    const __m512d magnitude = _mm512_abs_pd(x);
    const __mmask8 moderate =
        _mm512_cmp_pd_mask(magnitude, _mm512_setzero_pd(), _CMP_EQ_OQ) |
        (_mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(smallestFactor), _CMP_GE_OQ) &
         _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(largestFactor), _CMP_LE_OQ));
    return _mm512_testn_epi64_mask(_mm512_castpd_si512(x),
                                   _mm512_set1_epi64((std::int64_t{1} << Bits) - 1)) &
           moderate;
}

// Oscillator values have at most 16 significant bits, sub values 15.
constexpr int oscillatorBits = 16, subBits = 15;

// Eight copies whose two rows from copy h are both short for `Bits`.
template <int Bits>
LUMBRISK_AVX512 inline __mmask8 shortRows8(const std::array<double, maxCopies>& left,
                                           const std::array<double, maxCopies>& right, int h) {
    return shortFactor8<Bits>(_mm512_load_pd(left.data() + h)) &
           shortFactor8<Bits>(_mm512_load_pd(right.data() + h));
}

// Eight copies of a row times a gain, from copy h.
LUMBRISK_AVX512 inline __mmask8 foldRow8(const std::array<double, maxCopies>& row, __m512d gain,
                                         std::array<double, maxCopies>& folded, int h) {
    return exactProduct8(_mm512_load_pd(row.data() + h), gain, folded.data() + h);
}

// std::clamp(x, -1, 1) lane by lane, NaN staying NaN.
LUMBRISK_AVX512 inline __m512d clampPan8(__m512d x) {
    const __m512d low = _mm512_set1_pd(-1.0), high = _mm512_set1_pd(1.0);
    x = _mm512_mask_mov_pd(x, _mm512_cmp_pd_mask(x, low, _CMP_LT_OQ), low);
    return _mm512_mask_mov_pd(x, _mm512_cmp_pd_mask(high, x, _CMP_LT_OQ), high);
}

// A wave at the level of each increment: the start plus level * stride entries.
LUMBRISK_AVX512 inline void storeTables8(const std::int16_t* wave, __m256i inc, int bias,
                                         const std::int16_t** out) {
    // The index of the highest set bit, -1 for 0, which clamps to level 0 as 0 does.
    const __m256i highest = _mm256_sub_epi32(_mm256_set1_epi32(31), _mm256_lzcnt_epi32(inc));
    const __m256i level =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(highest, _mm256_set1_epi32(bias)),
                                          _mm256_setzero_si256()),
                         _mm256_set1_epi32(wavetableLevels - 1));
    constexpr int strideBytes = wavetableLevelStride * sizeof(std::int16_t);
    const __m512i offsets =
        _mm512_mullo_epi64(_mm512_cvtepi32_epi64(level), _mm512_set1_epi64(strideBytes));
    const __m512i pointers = _mm512_add_epi64(
        _mm512_set1_epi64(static_cast<long long>(reinterpret_cast<std::uintptr_t>(wave))), offsets);
    _mm512_storeu_si512(out, pointers);
}

LUMBRISK_AVX512 void setCopyRowsAvx512(const CopyVoicing& v, CopyGroup& group) {
    group.count = v.count < 0 ? 0 : (v.count > maxCopies ? maxCopies : v.count);
    const __m512d pitch1 = _mm512_set1_pd(static_cast<double>(v.base) * v.osc1PitchFactor);
    const __m512d pitch2 =
        _mm512_set1_pd(static_cast<double>(v.ratio2) * v.osc2PitchFactor * v.base);
    const __m512d pan = _mm512_set1_pd(v.pan), spread = _mm512_set1_pd(v.spread);
    const __m512d one = _mm512_set1_pd(1.0), half = _mm512_set1_pd(0.5);
    for (int h = 0; h < group.count; h += 8) {
        const __m512d centre =
            _mm512_add_pd(_mm512_cvtps_pd(_mm256_loadu_ps(v.unisonPan + h)), pan);
        const __m512d o = clampPan8(_mm512_sub_pd(centre, spread));
        const __m512d q = clampPan8(_mm512_add_pd(centre, spread));
        // x / 2 and x * 0.5 are the same correctly rounded value.
        _mm512_store_pd(group.osc1Left.data() + h, _mm512_mul_pd(_mm512_sub_pd(one, o), half));
        _mm512_store_pd(group.osc1Right.data() + h, _mm512_mul_pd(_mm512_add_pd(one, o), half));
        _mm512_store_pd(group.osc2Left.data() + h, _mm512_mul_pd(_mm512_sub_pd(one, q), half));
        _mm512_store_pd(group.osc2Right.data() + h, _mm512_mul_pd(_mm512_add_pd(one, q), half));
        _mm512_store_pd(group.subLeft.data() + h, _mm512_mul_pd(_mm512_sub_pd(one, centre), half));
        _mm512_store_pd(group.subRight.data() + h, _mm512_mul_pd(_mm512_add_pd(one, centre), half));

        // Truncation gives 0x80000000 out of range and for NaN, as truncateToInt32 does.
        const __m512d ratio = _mm512_cvtps_pd(_mm256_loadu_ps(v.unisonRatio + h));
        const __m256i inc1 = _mm512_cvttpd_epi32(_mm512_mul_pd(pitch1, ratio));
        const __m256i inc2 = _mm512_cvttpd_epi32(_mm512_mul_pd(pitch2, ratio));
        const __m256i incSub = _mm256_srai_epi32(inc1, 1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(group.inc1.data() + h), inc1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(group.inc2.data() + h), inc2);
        _mm256_store_si256(reinterpret_cast<__m256i*>(group.incSub.data() + h), incSub);
        storeTables8(v.osc1Wave, inc1, osc1LevelBias, group.table1.data() + h);
        storeTables8(v.osc2Wave, inc2, osc2LevelBias, group.table2.data() + h);
        storeTables8(v.subWave, inc1, subLevelBias, group.tableSub.data() + h);
    }
}

// Four stores a row, written out: the compiler made the plain fill a string
// instruction, whose start-up cost more than these stores.
LUMBRISK_AVX512 void clearCopiesAvx512(float* left, float* right) {
    static_assert(maxCopySamples == 64);
    const __m512 zero = _mm512_setzero_ps();
    _mm512_store_ps(left, zero);
    _mm512_store_ps(left + 16, zero);
    _mm512_store_ps(left + 32, zero);
    _mm512_store_ps(left + 48, zero);
    _mm512_store_ps(right, zero);
    _mm512_store_ps(right + 16, zero);
    _mm512_store_ps(right + 32, zero);
    _mm512_store_ps(right + 48, zero);
}

// The copies' sum scaled by the envelope, interleaved back into frames.
LUMBRISK_AVX512 void scaleCopiesAvx512(const float* left, const float* right, float gain,
                                       const float* envelope, float* frames, int n) {
    const __m512d unisonGain = _mm512_set1_pd(gain);
    const __m512i interleave =
        _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    for (int k = 0; k < n; k += 8) {
        const int lanes = n - k < 8 ? n - k : 8;
        const __mmask8 mask = static_cast<__mmask8>((1u << lanes) - 1);
        const __m512d g =
            _mm512_mul_pd(unisonGain, _mm512_cvtps_pd(_mm256_maskz_loadu_ps(mask, envelope + k)));
        const __m256 l =
            _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_load_ps(left + k)), g));
        const __m256 r =
            _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtps_pd(_mm256_load_ps(right + k)), g));
        const __m512 both = _mm512_permutex2var_ps(_mm512_castps256_ps512(l), interleave,
                                                   _mm512_castps256_ps512(r));
        _mm512_mask_storeu_ps(frames + 2 * k, static_cast<__mmask16>((1u << (2 * lanes)) - 1),
                              both);
    }
}

// One copy as a group of one.
template <Reads R>
void renderCopyAvx512(const CopySetup& s, CopyPhases& phases, float* left, float* right, int n,
                      NoiseGenerator& noise) {
    CopyGroup group;
    group.shared = s;
    group.count = 1;
    group.setCopy(0, s);
    renderCopiesAvx512<R>(group, &phases, left, right, n, noise);
}

// ---- AVX2: 8 samples per step, doubles 4 at a time.

LUMBRISK_AVX2 inline __m256i splat8(std::uint32_t v) {
    return _mm256_set1_epi32(static_cast<int>(v));
}

LUMBRISK_AVX2 inline __m256i lanePhases8(std::uint32_t phase, std::uint32_t inc) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_add_epi32(splat8(phase), _mm256_mullo_epi32(lane, splat8(inc)));
}

LUMBRISK_AVX2 inline __m256i entry8(const std::int16_t* table, __m256i phase) {
    const __m256i words = _mm256_i32gather_epi32(static_cast<const int*>(wordsEndingAt(table)),
                                                 _mm256_srli_epi32(phase, 21), 2);
    return _mm256_srai_epi32(words, 16);
}

LUMBRISK_AVX2 inline __m256i value8(const std::int16_t* table, std::int32_t mode, __m256i phase,
                                    __m256i offset) {
    const __m256i shifted = _mm256_add_epi32(phase, offset);
    switch (mode) {
        case 0:
            return entry8(table, shifted);
        case 1:
            return _mm256_sub_epi32(entry8(table, phase), entry8(table, shifted));
        case 2:
            return _mm256_srai_epi32(
                _mm256_mullo_epi32(entry8(table, phase), entry8(table, shifted)), 15);
        default:
            return entry8(table, phase);
    }
}

struct Gains4 {
    __m256d gain1, gain2, subGain;
    __m256d osc1Left, osc1Right, osc2Left, osc2Right, subLeft, subRight;
};

LUMBRISK_AVX2 inline void mix4(const Gains4& g, std::int32_t combineMode, __m128i d32, __m128i c32,
                               __m128i s32, float* left, float* right, __m128i mask) {
    const __m256d a = _mm256_mul_pd(_mm256_cvtepi32_pd(d32), g.gain1);
    const __m256d b = _mm256_mul_pd(_mm256_cvtepi32_pd(c32), g.gain2);
    __m256d l;
    __m256d r;
    switch (combineMode) {
        case 1:
            l = _mm256_sub_pd(_mm256_mul_pd(a, g.osc1Left), _mm256_mul_pd(b, g.osc2Left));
            r = _mm256_sub_pd(_mm256_mul_pd(a, g.osc1Right), _mm256_mul_pd(b, g.osc2Right));
            break;
        case 2: {
            const __m256d scale = _mm256_set1_pd(1.0 / 8192);
            const __m256d ab = _mm256_mul_pd(a, b);
            l = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(ab, g.osc2Left), g.osc1Left), scale);
            r = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(ab, g.osc2Right), g.osc1Right), scale);
            break;
        }
        default:
            l = _mm256_add_pd(_mm256_mul_pd(a, g.osc1Left), _mm256_mul_pd(b, g.osc2Left));
            r = _mm256_add_pd(_mm256_mul_pd(a, g.osc1Right), _mm256_mul_pd(b, g.osc2Right));
            break;
    }
    const __m256d s = _mm256_cvtepi32_pd(s32);
    const __m256d subL = _mm256_mul_pd(_mm256_mul_pd(s, g.subLeft), g.subGain);
    const __m256d subR = _mm256_mul_pd(_mm256_mul_pd(s, g.subRight), g.subGain);
    const __m256d oldL = _mm256_cvtps_pd(_mm_loadu_ps(left));
    const __m256d oldR = _mm256_cvtps_pd(_mm_loadu_ps(right));
    _mm_maskstore_ps(left, mask, _mm256_cvtpd_ps(_mm256_add_pd(oldL, _mm256_add_pd(subL, l))));
    _mm_maskstore_ps(right, mask, _mm256_cvtpd_ps(_mm256_add_pd(oldR, _mm256_add_pd(subR, r))));
}

// Not inlined into the loop that takes it: its registers are better spent on
// the samples.
__attribute__((noinline)) LUMBRISK_AVX2 void fillNoiseRowsAvx2(const CopySetup& s, int n,
                                                               NoiseGenerator& noise,
                                                               SequentialRows& rows) {
    fillNoiseRowsJumped(s, n, noise, rows);
}

LUMBRISK_AVX2 void renderCopyAvx2(const CopySetup& s, CopyPhases& phases, float* left, float* right,
                                  int n, NoiseGenerator& noise) {
    SequentialRows rows;
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    const CopyPhases end{
        phases.osc1 + count * s.inc1,
        sequentialPass(s, s.inc1, s.inc2, phases, n, noise, rows, fillPhaseRun, fillNoiseRowsAvx2),
        phases.sub + count * s.incSub};

    __m256i ph1 = lanePhases8(phases.osc1, s.inc1);
    __m256i ph2 = lanePhases8(phases.osc2, s.inc2);
    __m256i phs = lanePhases8(phases.sub, s.incSub);
    const __m256i step1 = splat8(8 * s.inc1), step2 = splat8(8 * s.inc2),
                  stepSub = splat8(8 * s.incSub);
    const __m256i offset1 = splat8(s.offset1), offset2 = splat8(s.offset2), pm = splat8(s.pm);
    const Gains4 g{
        _mm256_set1_pd(s.gain1),     _mm256_set1_pd(s.gain2),     _mm256_set1_pd(s.subGain),
        _mm256_set1_pd(s.osc1Left),  _mm256_set1_pd(s.osc1Right), _mm256_set1_pd(s.osc2Left),
        _mm256_set1_pd(s.osc2Right), _mm256_set1_pd(s.subLeft),   _mm256_set1_pd(s.subRight)};
    const __m256i countUp = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);

    for (int k = 0; k < n; k += 8) {
        // Lanes below the samples left are written.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - k), countUp);
        __m256i c;
        if (s.noise2) {
            c = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows.noise2 + k));
        } else {
            const __m256i p2 =
                s.sync ? _mm256_load_si256(reinterpret_cast<const __m256i*>(rows.phase2 + k)) : ph2;
            c = value8(s.table2, s.mode2, p2, offset2);
        }
        __m256i d;
        if (s.noise1) {
            d = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows.noise1 + k));
        } else {
            const __m256i q = s.pm == 0 ? ph1 : _mm256_sub_epi32(ph1, _mm256_mullo_epi32(c, pm));
            d = value8(s.table1, s.mode1, q, offset1);
        }
        const __m256i sub = entry8(s.tableSub, phs);

        mix4(g, s.combineMode, _mm256_castsi256_si128(d), _mm256_castsi256_si128(c),
             _mm256_castsi256_si128(sub), left + k, right + k, _mm256_castsi256_si128(mask));
        mix4(g, s.combineMode, _mm256_extracti128_si256(d, 1), _mm256_extracti128_si256(c, 1),
             _mm256_extracti128_si256(sub, 1), left + k + 4, right + k + 4,
             _mm256_extracti128_si256(mask, 1));

        ph1 = _mm256_add_epi32(ph1, step1);
        ph2 = _mm256_add_epi32(ph2, step2);
        phs = _mm256_add_epi32(phs, stepSub);
    }
    phases = end;
}

#endif  // LUMBRISK_X86

// The scalar loop on planar rows.
void renderCopyScalarPlanar(const CopySetup& s, CopyPhases& phases, float* left, float* right,
                            int n, NoiseGenerator& noise) {
    float frames[2 * maxCopySamples];
    for (int k = 0; k < n; ++k) {
        frames[2 * k] = left[k];
        frames[2 * k + 1] = right[k];
    }
    renderCopy(s, phases, frames, n, noise);
    for (int k = 0; k < n; ++k) {
        left[k] = frames[2 * k];
        right[k] = frames[2 * k + 1];
    }
}

}  // namespace

#ifdef LUMBRISK_X86

LUMBRISK_AVX512 void foldGains(const CopyGroup& group, bool sub, FoldedPans& out) {
    out.copies = out.fused = out.osc2First = 0;
    const CopySetup& s = group.shared;
    if (s.combineMode == 2 || !shortGain(s.gain1) || !shortGain(s.gain2)) return;
    const __m512d gain1 = _mm512_set1_pd(s.gain1), gain2 = _mm512_set1_pd(s.gain2),
                  subGain = _mm512_set1_pd(s.subGain);
    for (int h = 0; h < group.count; h += 8) {
        __mmask8 exact = foldRow8(group.osc1Left, gain1, out.osc1Left, h) &
                         foldRow8(group.osc1Right, gain1, out.osc1Right, h) &
                         foldRow8(group.osc2Left, gain2, out.osc2Left, h) &
                         foldRow8(group.osc2Right, gain2, out.osc2Right, h);
        // Without gain the sub is added unfused: its rare reads are not in the loop.
        __mmask8 subExact = 0xFF;
        if (sub) {
            exact &= foldRow8(group.subLeft, subGain, out.subLeft, h) &
                     foldRow8(group.subRight, subGain, out.subRight, h) &
                     shortRows8<subBits>(group.subLeft, group.subRight, h);
            subExact = shortRows8<subBits>(out.subLeft, out.subRight, h);
        }
        const __mmask8 osc1Exact = shortRows8<oscillatorBits>(out.osc1Left, out.osc1Right, h);
        const __mmask8 osc2Exact = shortRows8<oscillatorBits>(out.osc2Left, out.osc2Right, h);
        const __mmask8 fused = exact & subExact & (osc1Exact | osc2Exact);
        out.copies |= static_cast<std::uint32_t>(exact) << h;
        out.fused |= static_cast<std::uint32_t>(fused) << h;
        out.osc2First |= static_cast<std::uint32_t>(fused & ~osc1Exact & 0xFF) << h;
    }
}

LUMBRISK_AVX512 void fillPhaseRunAvx512(std::uint32_t* row, int count, std::uint32_t start,
                                        std::uint32_t inc) {
    const __m512i steps = lanePhases16(0, inc);
    for (int m = 0; m < count; m += 16) {
        const __m512i v =
            _mm512_add_epi32(splat16(start + static_cast<std::uint32_t>(m) * inc), steps);
        // Whole stores where they fit: the loop reads the row straight after,
        // and a masked store does not pass its value on to a load.
        if (count - m >= 16)
            _mm512_storeu_si512(row + m, v);
        else
            _mm512_mask_storeu_epi32(row + m, static_cast<__mmask16>((1u << (count - m)) - 1), v);
    }
}

LUMBRISK_AVX512 void fillNoiseRowsAvx512(const CopySetup& s, int n, NoiseGenerator& noise,
                                         SequentialRows& rows) {
    fillNoiseRowsJumped(s, n, noise, rows);
}

#endif  // LUMBRISK_X86

}  // namespace oscillator_lanes

using namespace oscillator_lanes;

// The AVX-512 paths, which share everything but their table reads.
constexpr bool isAvx512(OscillatorPath path) {
    return path == OscillatorPath::avx512 || path == OscillatorPath::avx512Windows;
}

void renderCopyPlanar(OscillatorPath path, const CopySetup& setup, CopyPhases& phases, float* left,
                      float* right, int n, NoiseGenerator& noise) {
    if (n > maxCopySamples) n = maxCopySamples;
    if (n <= 0) return;
    switch (path) {
#ifdef LUMBRISK_X86
        case OscillatorPath::avx512:
            renderCopyAvx512<Reads::gathered>(setup, phases, left, right, n, noise);
            return;
        case OscillatorPath::avx512Windows:
            renderCopyAvx512<Reads::windowed>(setup, phases, left, right, n, noise);
            return;
        case OscillatorPath::avx2:
            renderCopyAvx2(setup, phases, left, right, n, noise);
            return;
#endif
        default:
            renderCopyScalarPlanar(setup, phases, left, right, n, noise);
            return;
    }
}

void renderCopiesPlanar(OscillatorPath path, const CopyGroup& group, CopyPhases* phases,
                        float* left, float* right, int n, NoiseGenerator& noise) {
    if (n > maxCopySamples) n = maxCopySamples;
    if (n <= 0 || group.count <= 0) return;
#ifdef LUMBRISK_X86
    if (path == OscillatorPath::avx512) {
        renderCopiesAvx512<Reads::gathered>(group, phases, left, right, n, noise);
        return;
    }
    if (path == OscillatorPath::avx512Windows) {
        renderCopiesAvx512<Reads::windowed>(group, phases, left, right, n, noise);
        return;
    }
#endif
    for (int j = 0; j < group.count; ++j)
        renderCopyPlanar(path, group.copy(j), phases[j], left, right, n, noise);
}

void setCopyRows(OscillatorPath path, const CopyVoicing& voicing, CopyGroup& group) {
#ifdef LUMBRISK_X86
    if (isAvx512(path)) {
        setCopyRowsAvx512(voicing, group);
        return;
    }
#endif
    (void)path;
    setCopyRowsScalar(voicing, group);
}

void clearCopies(OscillatorPath path, float* left, float* right) {
#ifdef LUMBRISK_X86
    if (isAvx512(path)) {
        clearCopiesAvx512(left, right);
        return;
    }
#endif
    (void)path;
    std::fill_n(left, maxCopySamples, 0.0f);
    std::fill_n(right, maxCopySamples, 0.0f);
}

void scaleCopies(OscillatorPath path, const float* left, const float* right, float gain,
                 const float* envelope, float* frames, int n) {
    if (n > maxCopySamples) n = maxCopySamples;
#ifdef LUMBRISK_X86
    if (isAvx512(path)) {
        scaleCopiesAvx512(left, right, gain, envelope, frames, n);
        return;
    }
#endif
    (void)path;
    for (int k = 0; k < n; ++k) {
        const double g = static_cast<double>(gain) * envelope[k];
        frames[2 * k] = static_cast<float>(left[k] * g);
        frames[2 * k + 1] = static_cast<float>(right[k] * g);
    }
}

bool oscillatorPathSupported(OscillatorPath path) {
    switch (path) {
        case OscillatorPath::avx512:
        case OscillatorPath::avx512Windows:
            return cpuHasAvx512();
        case OscillatorPath::avx2:
            return cpuHasAvx2();
        case OscillatorPath::scalar:
            return true;
        default:
            return false;
    }
}

OscillatorPath fastestOscillatorPath() {
    static const OscillatorPath fastest = [] {
        // Windows where gathers are slow, gathers where they are fast.
        const OscillatorPath avx512 =
            cpuGathersSlowly() ? OscillatorPath::avx512Windows : OscillatorPath::avx512;
        for (OscillatorPath p : {avx512, OscillatorPath::avx2})
            if (oscillatorPathSupported(p)) return p;
        return OscillatorPath::scalar;
    }();
    return fastest;
}

}  // namespace lumbrisk
