// Where each of a fungus machine's parameters sits in its blocks: the one
// list the unit, its parameter table, the cost model and the song warnings
// read.
#pragma once

namespace lumbrisk::fungus {

// Offsets within the global block.
enum GlobalByte : int {
    osc1WaveByte = 0,
    osc1OffsetByte,
    osc1ModeByte,
    osc2WaveByte,
    osc2OffsetByte,
    osc2ModeByte,
    osc2TransposeByte,
    osc2FineByte,
    phaseModeByte,
    fmInvertByte,
    fmAmountByte,
    fmEnvMorphByte,
    fmEnvAmountByte,
    oscSpreadByte,
    oscMixByte,
    combineModeByte,
    subWaveByte,
    subLevelByte,
    pitchEnvMorphByte,
    pitchEnvAmountByte,
    pitchEnvTargetByte,
    glideTimeByte,
    glideRetriggerByte,
    filter1TypeByte,
    filter1CutoffByte,
    filter1ResonanceByte,
    filter1EnvMorphByte,
    filter1EnvAmountByte,
    filter2TypeByte,
    filter2CutoffByte,
    filter2ResonanceByte,
    filter2EnvMorphByte,
    filter2EnvAmountByte,
    filterRoutingByte,
    ampEnvMorphByte,
    lfo1FirstByte,
    lfo2FirstByte = lfo1FirstByte + 5,
    unisonCountByte = lfo2FirstByte + 5,
    unisonDetuneByte,
    unisonSpreadByte,
    globalByteCount,
};
static_assert(globalByteCount == 48);

// Offsets within one track's bytes.
enum TrackByte : int {
    noteByte = 0,
    velocityByte,
    delayByte,
    lengthByte,
    panByte,
    trackByteCount,
};
constexpr int trackBytes = trackByteCount;
static_assert(trackBytes == 5);

}  // namespace lumbrisk::fungus
