// What the x86 oscillator loops share: the rows of the parts that run in
// sequence, the table addressing, and the AVX-512 loop's entry points. That
// loop is compiled apart, one file for each way of reading the tables, so
// that its many variants build side by side.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/noise_generator.h"
#include "dsp/simd.h"
#include "units/fungus_oscillators.h"

namespace lumbrisk::oscillator_lanes {

// What cannot be computed lane by lane: noise values in draw order and
// oscillator 2's phases under hard sync.
struct SequentialRows {
    alignas(64) std::int32_t noise2[maxCopySamples];
    alignas(64) std::int32_t noise1[maxCopySamples];
    alignas(64) std::uint32_t phase2[maxCopySamples];
};

// Writes `count` phases that run on linearly from `start` into `row`.
using PhaseRunFill = void (*)(std::uint32_t* row, int count, std::uint32_t start,
                              std::uint32_t inc);

// Fills the noise rows the set-up reads for n samples, unused lanes up to
// `maxCopySamples` with 0, drawing in the scalar loop's order.
using NoiseRowsFill = void (*)(const CopySetup& s, int n, NoiseGenerator& noise,
                               SequentialRows& rows);

// Fills the rows the set-up needs (unused lanes up to `maxCopySamples` with 0)
// for a copy with these increments (the set-up's own are not read), and
// returns oscillator 2's phase after n samples; the other two run on
// linearly. (One word: a returned `CopyPhases` was put together through
// memory, and reading it back stalled.)
std::uint32_t sequentialPass(const CopySetup& s, std::uint32_t inc1, std::uint32_t inc2,
                             const CopyPhases& start, int n, NoiseGenerator& noise,
                             SequentialRows& rows, PhaseRunFill fill, NoiseRowsFill noiseFill);

// The address of the 32-bit word that ends with entry 0 of a table: reading
// the word at an entry puts the entry in the high half, where one arithmetic
// shift extends its sign. The bank keeps a guard entry before its first table.
inline const void* wordsEndingAt(const std::int16_t* table) {
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(table) -
                                         sizeof(std::int16_t));
}

#ifdef LUMBRISK_X86

// ---- AVX-512: 16 samples per step, doubles 8 at a time.

LUMBRISK_AVX512 inline __m512i splat16(std::uint32_t v) {
    return _mm512_set1_epi32(static_cast<int>(v));
}

// The phases of 16 consecutive samples in wrapping 32-bit arithmetic.
LUMBRISK_AVX512 inline __m512i lanePhases16(std::uint32_t phase, std::uint32_t inc) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm512_add_epi32(splat16(phase), _mm512_mullo_epi32(lane, splat16(inc)));
}

// How the loop reads the tables: by gathers, or where all 16 entries of a
// read lie within 64 consecutive ones (a low enough pitch), by permuting two
// loaded vectors of the table, which is faster where gathers are slow.
enum class Reads : std::uint8_t { gathered, windowed };

// The pan weights of all copies with the gains folded in, and the copies for
// which that keeps every bit. When d * gain1 is exact (d has at most 16
// significant bits, so a moderate gain of at most 37 bits is enough),
// (d * gain1) * weight rounds once, and d * (gain1 * weight) rounds the same
// number once when gain1 * weight is exact. Likewise the sub's s * weight is
// exact when the moderate weight has at most 38 bits (s has at most 15), and
// then (s * weight) * subGain is s * (weight * subGain). Combine mode 2
// multiplies the oscillators first and is not folded; the sub's rows are
// filled only when it has gain.
//
// A folded copy goes further, fused, when one oscillator's value times its
// folded weights is exact (weights of at most 37 bits), and so is the sub's
// (at most 38) where it has gain. The loop rounds such a product, which
// leaves it as it is, and then the sum it is added to; a fused multiply-add
// rounds that same sum once.
struct FoldedPans {
    alignas(64) std::array<double, maxCopies> osc1Left, osc1Right, osc2Left, osc2Right;
    alignas(64) std::array<double, maxCopies> subLeft, subRight;
    std::uint32_t copies = 0;     // bit j: copy j folds
    std::uint32_t fused = 0;      // bit j: copy j folds and fuses
    std::uint32_t osc2First = 0;  // bit j: fused on oscillator 2's product, not 1's
};

LUMBRISK_AVX512 void foldGains(const CopyGroup& group, bool sub, FoldedPans& out);

// `PhaseRunFill` and `NoiseRowsFill` in AVX-512.
LUMBRISK_AVX512 void fillPhaseRunAvx512(std::uint32_t* row, int count, std::uint32_t start,
                                        std::uint32_t inc);
LUMBRISK_AVX512 void fillNoiseRowsAvx512(const CopySetup& s, int n, NoiseGenerator& noise,
                                         SequentialRows& rows);

// All copies of a group into the rows, reading the tables the way `R` says.
template <Reads R>
void renderCopiesAvx512(const CopyGroup& group, CopyPhases* phases, float* left, float* right,
                        int n, NoiseGenerator& noise);
extern template void renderCopiesAvx512<Reads::gathered>(const CopyGroup&, CopyPhases*, float*,
                                                         float*, int, NoiseGenerator&);
extern template void renderCopiesAvx512<Reads::windowed>(const CopyGroup&, CopyPhases*, float*,
                                                         float*, int, NoiseGenerator&);

#endif  // LUMBRISK_X86

}  // namespace lumbrisk::oscillator_lanes
