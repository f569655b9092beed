// The stored parameter values of a fungus unit, as its global bytes set them,
// and the linear glide of the two filter cutoffs.
#pragma once

#include <array>
#include <cstdint>

#include "units/fungus_pitch.h"

namespace lumbrisk {

constexpr int fungusMaxUnison = 16;

struct FungusParams {
    // Level-0 starts of the shapes the voices take over at their next note;
    // the noise choices take effect at once.
    const std::int16_t* osc1Shape = nullptr;
    const std::int16_t* osc2Shape = nullptr;
    const std::int16_t* subShape = nullptr;
    bool osc1Noise = false;
    bool osc2Noise = false;

    std::uint32_t osc1Offset = 0;
    std::uint32_t osc2Offset = 0;
    std::int32_t osc1Mode = 0;
    std::int32_t osc2Mode = 0;
    float osc2Transpose = 0;
    float osc2Fine = 0;
    std::int32_t phaseMode = 0;
    std::int32_t fmInvert = 0;
    std::int32_t fmAmount = 0;
    float fmEnvMorph = 0;
    std::int32_t fmEnvAmount = 0;
    float oscSpread = 0;
    std::int32_t oscMix = 0;
    std::int32_t combineMode = 0;
    float subLevel = 0;
    float pitchEnvMorph = 0;
    float pitchEnvAmount = 0;
    std::int32_t pitchEnvTarget = 0;
    std::int32_t glideTime = 0;  // oversampled samples per octave
    std::int32_t glideRetrigger = 0;

    std::int32_t filter1Type = 0;
    float filter1Cutoff = 0;  // the glide target
    float filter1Resonance = 0;
    float filter1EnvMorph = 0;
    float filter1EnvAmount = 0;
    std::int32_t filter2Type = 0;
    float filter2Cutoff = 0;
    float filter2Resonance = 0;
    float filter2EnvMorph = 0;
    float filter2EnvAmount = 0;
    std::int32_t filterRouting = 0;
    float ampEnvMorph = 0;

    std::int32_t unisonCount = 1;
    float unisonGain = 1.0f;
    float unisonDetune = 0;
    float unisonSpread = 0;
    std::array<float, fungusMaxUnison> unisonRatio{};
    std::array<float, fungusMaxUnison> unisonPan{};
};

// Recomputes the unison ratios and pan offsets from count, detune and spread.
void computeUnison(FungusParams& params);

// A filter cutoff that moves linearly to each new target over
// `samplesPerTick` oversampled samples (half a tick).
struct CutoffGlide {
    float cutoff = 0;
    float step = 0;
    float remaining = 0;

    void start(float target, std::int32_t samplesPerTick);
    void advance(int n);
};

}  // namespace lumbrisk
