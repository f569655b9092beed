// The AVX-512 oscillator loop: 16 samples of one unison copy at a time, with
// the float arithmetic of the scalar loop, step for step in the same
// precision and order, so that every sample has the same bits (a fused
// multiply-add only where the product it takes in is exact, see
// `FoldedPans`). Each of its two files instantiates it for one way of reading
// the tables (`Reads`).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "dsp/simd.h"
#include "dsp/wavetable_bank.h"
#include "units/fungus_oscillators.h"
#include "units/fungus_oscillators_x86.h"

#ifdef LUMBRISK_X86

namespace lumbrisk::oscillator_lanes {

// Private to each file that includes this: the compiler then knows which
// registers the helpers it keeps out of line use, and its calls to them keep
// the loop's registers alive instead of saving them all (shared copies made
// the heavy load 8 % slower).
namespace {

// Table entries at 16 phases.
template <Reads R>
LUMBRISK_AVX512 inline __m512i entry16(const std::int16_t* table, __m512i phase) {
    const __m512i index = _mm512_srli_epi32(phase, 21);
    if constexpr (R == Reads::windowed) {
        // The window starts at lane 0's entry, or ends at the table's end.
        constexpr std::uint32_t lastStart = wavetableLength - 64;
        const auto first =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(index)));
        const std::uint32_t start = first < lastStart ? first : lastStart;
        const __m512i offset = _mm512_sub_epi32(index, splat16(start));
        if (_mm512_cmplt_epu32_mask(offset, splat16(64)) == 0xFFFF) {
            const __m512i low = _mm512_loadu_si512(table + start);
            const __m512i high = _mm512_loadu_si512(table + start + 32);
            // Each lane's high half takes its entry (its low half entry 0),
            // where the shift below extends its sign, as for a gathered word.
            const __m512i words =
                _mm512_permutex2var_epi16(low, _mm512_slli_epi32(offset, 16), high);
            return _mm512_srai_epi32(words, 16);
        }
        // Wider steps: a window of 128 entries, read as two of 64, each lane
        // taking its entry from the half its offset falls in.
        constexpr std::uint32_t lastWideStart = wavetableLength - 128;
        const std::uint32_t wideStart = first < lastWideStart ? first : lastWideStart;
        const __m512i wideOffset = _mm512_sub_epi32(index, splat16(wideStart));
        if (_mm512_cmplt_epu32_mask(wideOffset, splat16(128)) == 0xFFFF) {
            const std::int16_t* w = table + wideStart;
            const __m512i at = _mm512_slli_epi32(wideOffset, 16);
            const __m512i lowWords =
                _mm512_permutex2var_epi16(_mm512_loadu_si512(w), at, _mm512_loadu_si512(w + 32));
            const __m512i highWords = _mm512_permutex2var_epi16(_mm512_loadu_si512(w + 64), at,
                                                                _mm512_loadu_si512(w + 96));
            const __mmask16 upper = _mm512_test_epi32_mask(wideOffset, splat16(64));
            return _mm512_srai_epi32(_mm512_mask_blend_epi32(upper, lowWords, highWords), 16);
        }
    }
    const __m512i words = _mm512_i32gather_epi32(index, wordsEndingAt(table), 2);
    return _mm512_srai_epi32(words, 16);
}

// Table entries at 16 phases known to lie within a window of 64 entries that
// starts at lane 0's phase `first`, masked by `mask` (see `windowMask`). The
// window reads on past the table's end into its wrapped start, and the
// subtraction of phases wraps with it, so no lane needs a check.
LUMBRISK_AVX512 inline __m512i nearEntry16(const std::int16_t* table, __m512i phase,
                                           std::uint32_t first, std::uint32_t mask) {
    const std::uint32_t base = first & mask;
    const std::int16_t* window = table + (base >> 21);
    // Each lane's distance from the window's first entry, in its high half.
    const __m512i at = _mm512_srli_epi32(_mm512_sub_epi32(phase, splat16(base)), 5);
    const __m512i words =
        _mm512_permutex2var_epi16(_mm512_loadu_si512(window), at, _mm512_loadu_si512(window + 32));
    return _mm512_srai_epi32(words, 16);
}

// Whether 16 samples at this increment move at most `entries` past lane 0's
// entry wherever they start: they span 15 increments, plus less than one
// entry before lane 0's phase.
inline bool stepReach(std::uint32_t inc, int entries) {
    return 15 * std::uint64_t{inc} <= std::uint64_t(entries) << 21;
}

// Whether a step's reads always fit a window of 64 entries.
inline bool staysNear(std::uint32_t inc) {
    return stepReach(inc, 63);
}

// The bits of lane 0's phase that place its window: where 16 samples reach
// at most 32 entries past lane 0's, the window starts at the 32-entry boundary
// below it, so that it loads two whole cache lines; otherwise at lane 0's entry.
inline std::uint32_t windowMask(std::uint32_t inc) {
    return stepReach(inc, 32) ? 0xFC000000u : 0xFFE00000u;
}

// Which of a copy's oscillators read windows without checks (their phases
// run on evenly and stay near), with lane 0's phases at the step and masks.
// The phases are kept as scalars beside the vectors: taking lane 0 out of a
// vector would put a move between the registers on every read's path.
struct NearReads {
    bool osc1, osc2, sub;
    std::uint32_t first1, first2, firstSub;
    std::uint32_t mask1, mask2, maskSub;
};

// Oscillator modes as template arguments: 0, 1, 2, and 3 for any other mode
// (one read at the phase).
constexpr int modeIndex(std::int32_t mode) {
    return mode >= 0 && mode <= 2 ? mode : 3;
}

// An oscillator's value at 16 phases from the table reads of its mode: `read`
// takes the phases and how far lane 0's phase moved from the one it was given.
template <int Mode, typename Read>
LUMBRISK_AVX512 inline __m512i modeValue16(const Read& read, __m512i phase, __m512i offset,
                                           std::uint32_t laneOffset) {
    if constexpr (Mode == 0) {
        return read(_mm512_add_epi32(phase, offset), laneOffset);
    } else if constexpr (Mode == 1) {
        return _mm512_sub_epi32(read(phase, 0), read(_mm512_add_epi32(phase, offset), laneOffset));
    } else if constexpr (Mode == 2) {
        return _mm512_srai_epi32(
            _mm512_mullo_epi32(read(phase, 0), read(_mm512_add_epi32(phase, offset), laneOffset)),
            15);
    } else {
        return read(phase, 0);
    }
}

// Checked reads, which find their window from the phases themselves.
template <Reads R>
struct CheckedRead {
    const std::int16_t* table;
    LUMBRISK_AVX512 __m512i operator()(__m512i phase, std::uint32_t) const {
        return entry16<R>(table, phase);
    }
};

// Reads from a window placed by lane 0's phase `first` (see `NearReads`).
struct NearRead {
    const std::int16_t* table;
    std::uint32_t first, mask;
    LUMBRISK_AVX512 __m512i operator()(__m512i phase, std::uint32_t laneOffset) const {
        return nearEntry16(table, phase, first + laneOffset, mask);
    }
};

template <Reads R, int Mode>
LUMBRISK_AVX512 inline __m512i value16(const std::int16_t* table, __m512i phase, __m512i offset) {
    return modeValue16<Mode>(CheckedRead<R>{table}, phase, offset, 0);
}

// What every copy of the chunk shares.
struct Shared512 {
    __m512i offset1, offset2, pm;
    __m512d gain1, gain2, subGain;
};

// One copy's pan weights.
struct Pan512 {
    __m512d osc1Left, osc1Right, osc2Left, osc2Right, subLeft, subRight;
};

// The sub-oscillator's share of eight samples on each channel: s * pan * gain.
struct SubShare {
    __m512d left, right;
};

// `Folded`: the pan weights hold weight * gain already (see `foldGains`).
template <bool Folded>
LUMBRISK_AVX512 inline SubShare subShare(const Shared512& g, const Pan512& p, __m512d s) {
    if constexpr (Folded) return {_mm512_mul_pd(s, p.subLeft), _mm512_mul_pd(s, p.subRight)};
    return {_mm512_mul_pd(_mm512_mul_pd(s, p.subLeft), g.subGain),
            _mm512_mul_pd(_mm512_mul_pd(s, p.subRight), g.subGain)};
}

// How a copy's products are taken: as in the loop, with the gains folded into
// the pan weights, or folded and fused (see `FoldedPans`).
enum class Fold : std::uint8_t { none, folded, fused };

// Eight integers as doubles, converted from memory: on the Intel cores that
// take the gathered loop, the register form is slower, as it spends a shuffle
// on moving the upper lanes down first. The windowed loop, taken on AMD's
// cores, keeps its values in registers (`HeldValues8`), faster there.
LUMBRISK_AVX512 inline __m512d doublesAt(const std::int32_t* p) {
    __m512d r;
    asm("vcvtdq2pd %1, %0" : "=v"(r) : "m"(*reinterpret_cast<const std::int32_t(*)[8]>(p)));
    return r;
}

// Eight samples' values: d and c, or for a copy fused on oscillator 2's
// product c and d; and the sub's. Held in memory, converted from there.
struct Values8 {
    const std::int32_t* first;
    const std::int32_t* second;
    const std::int32_t* sub;
    LUMBRISK_AVX512 __m512d firstDoubles() const { return doublesAt(first); }
    LUMBRISK_AVX512 __m512d secondDoubles() const { return doublesAt(second); }
    LUMBRISK_AVX512 __m512d subDoubles() const { return doublesAt(sub); }
};

// The same held in registers.
struct HeldValues8 {
    __m256i first, second, sub;
    LUMBRISK_AVX512 __m512d firstDoubles() const { return _mm512_cvtepi32_pd(first); }
    LUMBRISK_AVX512 __m512d secondDoubles() const { return _mm512_cvtepi32_pd(second); }
    LUMBRISK_AVX512 __m512d subDoubles() const { return _mm512_cvtepi32_pd(sub); }
};

// Eight samples as doubles, added into the rows; `Masked` writes only the
// lanes of `mask`. With `Sub` false the sub's gain is zero: its share is then
// a signed zero, which leaves every sum alone but one of zero, so it is read
// (from `subPhases`) only where a channel's oscillator sum is zero. Folded,
// the pan weights carry the gains, of the sub too when `Sub`; fused, the
// first ones are those of the exact product, and for combine mode 1 the
// second ones are negated (x - y is x + -y, and -y rounds as y does).
template <int Combine, bool Masked, bool Sub, Fold F, typename Values>
LUMBRISK_AVX512 inline void mix8(const Shared512& g, const Pan512& p, const Values& v,
                                 const std::int16_t* tableSub, __m256i subPhases, float* left,
                                 float* right, __mmask8 mask) {
    static_assert(F != Fold::fused || Combine != 2);
    const __m512d a = F != Fold::none ? v.firstDoubles() : _mm512_mul_pd(v.firstDoubles(), g.gain1);
    const __m512d b =
        F != Fold::none ? v.secondDoubles() : _mm512_mul_pd(v.secondDoubles(), g.gain2);
    __m512d l;
    __m512d r;
    if constexpr (F == Fold::fused) {
        // The first product is exact, so adding it to the rounded second one
        // in a fused step rounds the same sum once, as the loop does.
        l = _mm512_fmadd_pd(a, p.osc1Left, _mm512_mul_pd(b, p.osc2Left));
        r = _mm512_fmadd_pd(a, p.osc1Right, _mm512_mul_pd(b, p.osc2Right));
    } else if constexpr (Combine == 1) {
        l = _mm512_sub_pd(_mm512_mul_pd(a, p.osc1Left), _mm512_mul_pd(b, p.osc2Left));
        r = _mm512_sub_pd(_mm512_mul_pd(a, p.osc1Right), _mm512_mul_pd(b, p.osc2Right));
    } else if constexpr (Combine == 2) {
        // x / 8192 and x * 2^-13 are the same correctly rounded value.
        const __m512d scale = _mm512_set1_pd(1.0 / 8192);
        const __m512d ab = _mm512_mul_pd(a, b);
        l = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(ab, p.osc2Left), p.osc1Left), scale);
        r = _mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(ab, p.osc2Right), p.osc1Right), scale);
    } else {
        l = _mm512_add_pd(_mm512_mul_pd(a, p.osc1Left), _mm512_mul_pd(b, p.osc2Left));
        r = _mm512_add_pd(_mm512_mul_pd(a, p.osc1Right), _mm512_mul_pd(b, p.osc2Right));
    }
    if constexpr (Sub && F == Fold::fused) {
        const __m512d s = v.subDoubles();
        l = _mm512_fmadd_pd(s, p.subLeft, l);
        r = _mm512_fmadd_pd(s, p.subRight, r);
    } else if constexpr (Sub) {
        const SubShare share = subShare<F != Fold::none>(g, p, v.subDoubles());
        l = _mm512_add_pd(share.left, l);
        r = _mm512_add_pd(share.right, r);
    } else {
        const __m512d zero = _mm512_setzero_pd();
        if ((_mm512_cmp_pd_mask(l, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(r, zero, _CMP_EQ_OQ)) !=
            0) {
            const __m256i words =
                _mm256_i32gather_epi32(static_cast<const int*>(wordsEndingAt(tableSub)),
                                       _mm256_srli_epi32(subPhases, 21), 2);
            const SubShare share =
                subShare<false>(g, p, _mm512_cvtepi32_pd(_mm256_srai_epi32(words, 16)));
            l = _mm512_add_pd(share.left, l);
            r = _mm512_add_pd(share.right, r);
        }
    }
    const __m512d oldL = _mm512_cvtps_pd(_mm256_load_ps(left));
    const __m512d oldR = _mm512_cvtps_pd(_mm256_load_ps(right));
    const __m256 newL = _mm512_cvtpd_ps(_mm512_add_pd(oldL, l));
    const __m256 newR = _mm512_cvtpd_ps(_mm512_add_pd(oldR, r));
    if constexpr (Masked) {
        _mm256_mask_store_ps(left, mask, newL);
        _mm256_mask_store_ps(right, mask, newR);
    } else {
        _mm256_store_ps(left, newL);
        _mm256_store_ps(right, newR);
    }
}

template <typename Rows>
LUMBRISK_AVX512 inline Pan512 pan512(const Rows& r, int j) {
    return {_mm512_set1_pd(r.osc1Left[j]), _mm512_set1_pd(r.osc1Right[j]),
            _mm512_set1_pd(r.osc2Left[j]), _mm512_set1_pd(r.osc2Right[j]),
            _mm512_set1_pd(r.subLeft[j]),  _mm512_set1_pd(r.subRight[j])};
}

// One copy's tables.
struct CopyTables {
    const std::int16_t* table1;
    const std::int16_t* table2;
    const std::int16_t* tableSub;
};

// Sixteen samples of one copy at sample k.
// `Plain`: no noise and no hard sync, so no rows are read.
// `osc2First`: the copy is fused on oscillator 2's product.
template <Reads R, int Mode1, int Mode2, int Combine, bool Masked, bool Plain, bool Sub, Fold F>
LUMBRISK_AVX512 inline void step16(const CopySetup& s, const CopyTables& t, const Shared512& g,
                                   const Pan512& p, const SequentialRows& rows, int k, __m512i ph1,
                                   __m512i ph2, __m512i phs, float* left, float* right,
                                   __mmask16 mask, int osc2First, const NearReads& near) {
    __m512i c;
    if (!Plain && s.noise2) {
        c = _mm512_load_si512(rows.noise2 + k);
    } else if (R == Reads::windowed && Plain && near.osc2) {
        c = modeValue16<Mode2>(NearRead{t.table2, near.first2, near.mask2}, ph2, g.offset2,
                               s.offset2);
    } else {
        const __m512i p2 = !Plain && s.sync ? _mm512_load_si512(rows.phase2 + k) : ph2;
        c = value16<R, Mode2>(t.table2, p2, g.offset2);
    }
    __m512i d;
    if (!Plain && s.noise1) {
        d = _mm512_load_si512(rows.noise1 + k);
    } else if (R == Reads::windowed && Plain && near.osc1) {
        d = modeValue16<Mode1>(NearRead{t.table1, near.first1, near.mask1}, ph1, g.offset1,
                               s.offset1);
    } else {
        const __m512i q = s.pm == 0 ? ph1 : _mm512_sub_epi32(ph1, _mm512_mullo_epi32(c, g.pm));
        d = value16<R, Mode1>(t.table1, q, g.offset1);
    }
    if constexpr (R == Reads::windowed) {
        const __m512i first = osc2First ? c : d, second = osc2First ? d : c;
        const __m512i sub = !Sub ? _mm512_setzero_si512()
                            : Plain && near.sub
                                ? nearEntry16(t.tableSub, phs, near.firstSub, near.maskSub)
                                : entry16<R>(t.tableSub, phs);
        const HeldValues8 low{_mm512_castsi512_si256(first), _mm512_castsi512_si256(second),
                              _mm512_castsi512_si256(sub)};
        const HeldValues8 high{_mm512_extracti64x4_epi64(first, 1),
                               _mm512_extracti64x4_epi64(second, 1),
                               _mm512_extracti64x4_epi64(sub, 1)};
        mix8<Combine, Masked, Sub, F>(g, p, low, t.tableSub, _mm512_castsi512_si256(phs), left + k,
                                      right + k, static_cast<__mmask8>(mask));
        mix8<Combine, Masked, Sub, F>(g, p, high, t.tableSub, _mm512_extracti64x4_epi64(phs, 1),
                                      left + k + 8, right + k + 8,
                                      static_cast<__mmask8>(mask >> 8));
        return;
    }
    alignas(64) std::int32_t values[3][16];
    _mm512_store_si512(values[osc2First], d);
    _mm512_store_si512(values[1 - osc2First], c);
    if constexpr (Sub) _mm512_store_si512(values[2], entry16<R>(t.tableSub, phs));
    for (int h = 0; h < 2; ++h) {
        const Values8 v{values[0] + 8 * h, values[1] + 8 * h, values[2] + 8 * h};
        const __m256i subPhases =
            h == 0 ? _mm512_castsi512_si256(phs) : _mm512_extracti64x4_epi64(phs, 1);
        mix8<Combine, Masked, Sub, F>(g, p, v, t.tableSub, subPhases, left + k + 8 * h,
                                      right + k + 8 * h, static_cast<__mmask8>(mask >> (8 * h)));
    }
}

// One copy's chunk, sixteen samples at a time.
// Forced inline: see `copiesAvx512`.
template <Reads R, int Mode1, int Mode2, int Combine, bool Plain, bool Sub, Fold F>
[[gnu::always_inline]] LUMBRISK_AVX512 inline void copySamples(
    const CopySetup& s, const CopyTables& t, const Shared512& g, const Pan512& p,
    const SequentialRows& rows, __m512i ph1, __m512i ph2, __m512i phs, std::uint32_t inc1,
    std::uint32_t inc2, std::uint32_t incSub, float* left, float* right, int n, int osc2First,
    const CopyPhases& start) {
    const __m512i step1 = splat16(16 * inc1), step2 = splat16(16 * inc2),
                  stepSub = splat16(16 * incSub);
    NearReads near{};
    // Copies with noise or sync keep their checked reads: the extra code in
    // their loops cost the heavy loads more than the checks it saves.
    if constexpr (R == Reads::windowed && Plain) {
        // Oscillator 1 under phase modulation reads wherever that throws it.
        near = {s.pm == 0 && staysNear(inc1),
                staysNear(inc2),
                staysNear(incSub),
                start.osc1,
                start.osc2,
                start.sub,
                windowMask(inc1),
                windowMask(inc2),
                windowMask(incSub)};
    }
    const int whole = n & ~15;
    int k = 0;
    for (; k < whole; k += 16) {
        step16<R, Mode1, Mode2, Combine, false, Plain, Sub, F>(
            s, t, g, p, rows, k, ph1, ph2, phs, left, right, 0xFFFF, osc2First, near);
        ph1 = _mm512_add_epi32(ph1, step1);
        ph2 = _mm512_add_epi32(ph2, step2);
        phs = _mm512_add_epi32(phs, stepSub);
        near.first1 += 16 * inc1;
        near.first2 += 16 * inc2;
        near.firstSub += 16 * incSub;
    }
    if (k < n)
        step16<R, Mode1, Mode2, Combine, true, Plain, Sub, F>(
            s, t, g, p, rows, k, ph1, ph2, phs, left, right,
            static_cast<__mmask16>((1u << (n & 15)) - 1), osc2First, near);
}

// One copy's chunk, with the gains folded into its pan weights where exact.
template <Reads R, int Mode1, int Mode2, int Combine, bool Plain, bool Sub>
LUMBRISK_AVX512 inline void copyChunk(const CopySetup& s, const CopyTables& t, const Shared512& g,
                                      const CopyGroup& group, const FoldedPans& folded, int j,
                                      const SequentialRows& rows, __m512i ph1, __m512i ph2,
                                      __m512i phs, float* left, float* right, int n,
                                      const CopyPhases& start) {
    const std::uint32_t inc1 = group.inc1[j], inc2 = group.inc2[j], incSub = group.incSub[j];
    if (!(folded.copies >> j & 1)) {
        copySamples<R, Mode1, Mode2, Combine, Plain, Sub, Fold::none>(
            s, t, g, pan512(group, j), rows, ph1, ph2, phs, inc1, inc2, incSub, left, right, n, 0,
            start);
        return;
    }
    Pan512 p = pan512(folded, j);
    if constexpr (!Sub) {
        // A sub without gain is not folded: its rare reads take the weights as they are.
        p.subLeft = _mm512_set1_pd(group.subLeft[j]);
        p.subRight = _mm512_set1_pd(group.subRight[j]);
    }
    if constexpr (Combine != 2) {
        if (folded.fused >> j & 1) {
            if constexpr (Combine == 1) {
                // Negated by the sign bit, so that a zero weight turns to -0 as well.
                const __m512d sign = _mm512_set1_pd(-0.0);
                p.osc2Left = _mm512_xor_pd(p.osc2Left, sign);
                p.osc2Right = _mm512_xor_pd(p.osc2Right, sign);
            }
            const int osc2First = folded.osc2First >> j & 1;
            if (osc2First) {
                std::swap(p.osc1Left, p.osc2Left);
                std::swap(p.osc1Right, p.osc2Right);
            }
            copySamples<R, Mode1, Mode2, Combine, Plain, Sub, Fold::fused>(
                s, t, g, p, rows, ph1, ph2, phs, inc1, inc2, incSub, left, right, n, osc2First,
                start);
            return;
        }
    }
    copySamples<R, Mode1, Mode2, Combine, Plain, Sub, Fold::folded>(
        s, t, g, p, rows, ph1, ph2, phs, inc1, inc2, incSub, left, right, n, 0, start);
}

// All copies of a group into rows aligned to 64 bytes. The copy loop is
// forced into it (left to the compiler, it went out of line once the
// unchecked windows grew it: typical 8 % slower); forcing the table reads in
// too, or keeping the loop a function of its own, measured 5 to 15 % slower.
// The code generation here is fragile: check the benchmark after changes.
template <Reads R, int Mode1, int Mode2, int Combine>
LUMBRISK_AVX512 void copiesAvx512(const CopyGroup& group, CopyPhases* phases, float* left,
                                  float* right, int n, NoiseGenerator& noise) {
    const CopySetup& s = group.shared;
    const Shared512 g{splat16(s.offset1),      splat16(s.offset2),      splat16(s.pm),
                      _mm512_set1_pd(s.gain1), _mm512_set1_pd(s.gain2), _mm512_set1_pd(s.subGain)};
    const bool sequential = s.noise1 || s.noise2 || s.sync;
    const bool sub = sequential || s.subGain != 0.0;
    SequentialRows rows;
    FoldedPans folded;
    foldGains(group, sub, folded);
    for (int j = 0; j < group.count; ++j) {
        const std::uint32_t inc1 = group.inc1[j], inc2 = group.inc2[j], incSub = group.incSub[j];
        const std::uint32_t samples = static_cast<std::uint32_t>(n);
        CopyPhases end{phases[j].osc1 + samples * inc1, phases[j].osc2 + samples * inc2,
                       phases[j].sub + samples * incSub};
        if (sequential)
            end.osc2 = sequentialPass(s, inc1, inc2, phases[j], n, noise, rows, fillPhaseRunAvx512,
                                      fillNoiseRowsAvx512);
        const CopyTables t{group.table1[j], group.table2[j], group.tableSub[j]};
        const __m512i ph1 = lanePhases16(phases[j].osc1, inc1);
        const __m512i ph2 = lanePhases16(phases[j].osc2, inc2);
        const __m512i phs = lanePhases16(phases[j].sub, incSub);
        // Plain: no rows to read. Sub: the sub-oscillator has gain; without
        // it, it is read only where its signed zero counts.
        if (sequential)
            copyChunk<R, Mode1, Mode2, Combine, false, true>(s, t, g, group, folded, j, rows, ph1,
                                                             ph2, phs, left, right, n, phases[j]);
        else if (sub)
            copyChunk<R, Mode1, Mode2, Combine, true, true>(s, t, g, group, folded, j, rows, ph1,
                                                            ph2, phs, left, right, n, phases[j]);
        else
            copyChunk<R, Mode1, Mode2, Combine, true, false>(s, t, g, group, folded, j, rows, ph1,
                                                             ph2, phs, left, right, n, phases[j]);
        phases[j] = end;
    }
}

using CopiesFunction = void (*)(const CopyGroup&, CopyPhases*, float*, float*, int,
                                NoiseGenerator&);

template <Reads R, int Mode1, int Mode2>
constexpr std::array<CopiesFunction, 3> combineVariants{copiesAvx512<R, Mode1, Mode2, 0>,
                                                        copiesAvx512<R, Mode1, Mode2, 1>,
                                                        copiesAvx512<R, Mode1, Mode2, 2>};
template <Reads R, int Mode1>
constexpr std::array<std::array<CopiesFunction, 3>, 4> mode2Variants{
    combineVariants<R, Mode1, 0>, combineVariants<R, Mode1, 1>, combineVariants<R, Mode1, 2>,
    combineVariants<R, Mode1, 3>};
template <Reads R>
constexpr std::array<std::array<std::array<CopiesFunction, 3>, 4>, 4> avx512Variants{
    mode2Variants<R, 0>, mode2Variants<R, 1>, mode2Variants<R, 2>, mode2Variants<R, 3>};

}  // namespace

template <Reads R>
void renderCopiesAvx512(const CopyGroup& group, CopyPhases* phases, float* left, float* right,
                        int n, NoiseGenerator& noise) {
    const CopySetup& s = group.shared;
    const int combine = s.combineMode == 1 || s.combineMode == 2 ? s.combineMode : 0;
    avx512Variants<R>[modeIndex(s.mode1)][modeIndex(s.mode2)][combine](group, phases, left, right,
                                                                       n, noise);
}

}  // namespace lumbrisk::oscillator_lanes

#endif  // LUMBRISK_X86
