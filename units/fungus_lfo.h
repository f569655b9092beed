// The two low-frequency oscillators of a fungus unit and the per-chunk
// working values they modulate.
#pragma once

#include <cstdint>

#include "dsp/noise_generator.h"

namespace lumbrisk {

// LFO shapes: 0 to 3 read the wavetable bank at level 0.
enum : std::int32_t { lfoRandomSteps = 4, lfoRandomRamps = 5 };
constexpr std::int32_t lfoShapeCount = 6;
constexpr std::int32_t lfoMaxDepth = 128;
constexpr int lfoMaxRateByte = 128;

struct Lfo {
    std::uint32_t lfoPhase = 0;
    std::uint32_t lfoIncrement = 0;
    const std::int16_t* lfoWaveform = nullptr;
    std::int32_t lfoShape = 0;
    std::int32_t lfoTarget = 0;
    std::int32_t lfoDepth = 0;
    std::int16_t lfoOutput = 0;
    std::int16_t randomBase = 0;
    std::int32_t randomStep = 0;

    // Advances by a chunk of n oversampled samples and samples the output at
    // the phase reached at its end.
    void step(int n, NoiseGenerator& noise);
};

// The phase increment per oversampled sample for a rate byte of 0 to 128;
// bytes above 120 are tied to the tick length as it is now.
std::uint32_t lfoIncrementForRate(int rateByte, std::int32_t samplesPerTick);

// The control values of one chunk: the stored parameters plus LFO modulation.
struct WorkingValues {
    std::uint32_t workOsc1Offset = 0;
    std::uint32_t workOsc2Offset = 0;
    std::int32_t workFmAmount = 0;
    float workCutoff1 = 0, workResonance1 = 0, workEnvAmount1 = 0;
    float workCutoff2 = 0, workResonance2 = 0, workEnvAmount2 = 0;
    float osc1PitchFactor = 1.0f, osc2PitchFactor = 1.0f;
    float ampFactor = 1.0f;
    float osc1Gain = 0, osc2Gain = 0;
    std::int32_t mix = 0;  // held to 0 ... 128 only when the gains are made
};

// LFO destinations.
enum LfoTarget : std::int32_t {
    lfoTargetNone = 0,
    lfoTargetOsc1Pitch = 1,
    lfoTargetOsc2Pitch = 2,
    lfoTargetOsc1Offset = 3,
    lfoTargetOsc2Offset = 4,
    lfoTargetFmAmount = 5,
    lfoTargetMix = 6,
    lfoTargetCutoff1 = 7,
    lfoTargetResonance1 = 8,
    lfoTargetEnvAmount1 = 9,
    lfoTargetCutoff2 = 10,
    lfoTargetResonance2 = 11,
    lfoTargetEnvAmount2 = 12,
    lfoTargetAmplitude = 13,
};

// Applies E = depth x output to the LFO's destination.
void applyLfo(const Lfo& lfo, WorkingValues& work);

// Holds the mix to 0 ... 128 and derives the two oscillator gains.
void setOscillatorGains(WorkingValues& work);

}  // namespace lumbrisk
