// The per-sample loop of the fungus voice: one unison copy of the two
// wavetable oscillators and the sub-oscillator, added into a chunk.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/noise_generator.h"

namespace lumbrisk {

// Everything one unison copy needs for one chunk; fixed for the chunk.
struct CopySetup {
    // Tables laid out as in the bank: a guard entry before each, and its
    // wrapped start after it.
    const std::int16_t* table1 = nullptr;  // oscillator 1 at its level
    const std::int16_t* table2 = nullptr;
    const std::int16_t* tableSub = nullptr;
    std::uint32_t inc1 = 0, inc2 = 0, incSub = 0;
    std::uint32_t offset1 = 0, offset2 = 0;
    std::int32_t mode1 = 0, mode2 = 0;
    bool noise1 = false, noise2 = false;
    std::uint32_t pm = 0;  // phase-modulation amount, used in wrapping arithmetic
    bool sync = false;
    std::int32_t combineMode = 0;
    double gain1 = 0, gain2 = 0, subGain = 0;
    // Pan gains: (1 - O)/2, (1 + O)/2 for oscillator 1, P for 2, N for the sub.
    double osc1Left = 0, osc1Right = 0;
    double osc2Left = 0, osc2Right = 0;
    double subLeft = 0, subRight = 0;
};

struct CopyPhases {
    std::uint32_t osc1 = 0, osc2 = 0, sub = 0;
};

// The implementations of the oscillator loop. All give the same bits; the
// vector ones are chosen at run time when the processor has the instructions.
// `avx512Windows` reads low pitches' entries from windows of the table instead
// of gathering them.
enum class OscillatorPath : std::uint8_t { scalar, avx2, avx512, avx512Windows };

// The most samples one copy renders per call (a chunk).
constexpr int maxCopySamples = 64;

// The same as `renderCopy` into separate left and right rows, each aligned to
// 64 bytes with room for `maxCopySamples` values whatever n is (vector loops
// read whole rows but write only the first n values).
void renderCopyPlanar(OscillatorPath path, const CopySetup& setup, CopyPhases& phases, float* left,
                      float* right, int n, NoiseGenerator& noise);

// The most unison copies a voice has.
constexpr int maxCopies = 16;

// The unison copies of a voice for one chunk. They share everything in
// `shared` except its tables, increments and pan weights, which each copy has
// in the rows below.
struct CopyGroup {
    CopySetup shared;
    int count = 0;
    std::array<const std::int16_t*, maxCopies> table1{}, table2{}, tableSub{};
    alignas(64) std::array<std::uint32_t, maxCopies> inc1{}, inc2{}, incSub{};
    alignas(64) std::array<double, maxCopies> osc1Left{}, osc1Right{}, osc2Left{}, osc2Right{};
    alignas(64) std::array<double, maxCopies> subLeft{}, subRight{};

    // Copy j's whole set-up, and the rows of copy j from one.
    CopySetup copy(int j) const;
    void setCopy(int j, const CopySetup& s);
};

// What the rows of a voice's copies are made from.
struct CopyVoicing {
    int count = 0;
    // Per copy, with room for `maxCopies` values.
    const float* unisonPan = nullptr;
    const float* unisonRatio = nullptr;
    float pan = 0, spread = 0;
    // Phase increment of the voice's pitch, oscillator 2's ratio to it and
    // the LFOs' pitch factors.
    float base = 0, ratio2 = 0, osc1PitchFactor = 1, osc2PitchFactor = 1;
    // Level-0 starts of the three waves.
    const std::int16_t* osc1Wave = nullptr;
    const std::int16_t* osc2Wave = nullptr;
    const std::int16_t* subWave = nullptr;
};

// Oscillator 2 and the sub-oscillator read one level richer than oscillator 1
// would for the same increment.
constexpr int osc1LevelBias = 21;
constexpr int osc2LevelBias = 22;
constexpr int subLevelBias = 22;

// Fills the group's count and rows: pan weights from the copy's pan, the
// increments truncated from the pitch, and each wave at the level its
// increment calls for.
void setCopyRows(OscillatorPath path, const CopyVoicing& voicing, CopyGroup& group);
void setCopyRowsScalar(const CopyVoicing& voicing, CopyGroup& group);

// All copies of a group, one after the other into the same rows: the bits of
// `renderCopyPlanar` copy by copy.
void renderCopiesPlanar(OscillatorPath path, const CopyGroup& group, CopyPhases* phases,
                        float* left, float* right, int n, NoiseGenerator& noise);

// Zeroes both rows (`maxCopySamples` values each, aligned to 64 bytes) before
// the copies are added into them.
void clearCopies(OscillatorPath path, float* left, float* right);

// The copies' sum scaled per sample, back into interleaved frames:
// frame k = float(row[k] * (double(gain) * envelope[k])) on each channel.
void scaleCopies(OscillatorPath path, const float* left, const float* right, float gain,
                 const float* envelope, float* frames, int n);

// The fastest path this processor runs.
OscillatorPath fastestOscillatorPath();
bool oscillatorPathSupported(OscillatorPath path);
const char* oscillatorPathName(OscillatorPath path);

// Adds n stereo frames of one copy into `frames` (interleaved) and advances
// the phases. Without sync or noise the phases of sample k are the start
// phases plus k increments in 32-bit arithmetic.
void renderCopy(const CopySetup& setup, CopyPhases& phases, float* frames, int n,
                NoiseGenerator& noise);

// One oscillator value in its mode: 0 one read at phase + offset, 1 the read
// at phase minus the read at phase + offset, 2 their product / 32768, other
// modes one read at phase.
inline std::int32_t oscillatorValue(const std::int16_t* table, std::int32_t mode,
                                    std::uint32_t phase, std::uint32_t offset) {
    switch (mode) {
        case 0:
            return table[(phase + offset) >> 21];
        case 1:
            return table[phase >> 21] - table[(phase + offset) >> 21];
        case 2:
            return (table[phase >> 21] * table[(phase + offset) >> 21]) >> 15;
        default:
            return table[phase >> 21];
    }
}

}  // namespace lumbrisk
