// Pitch arithmetic of the fungus synthesizer: note frequencies and the shared
// pitch factor table.
#pragma once

#include <array>
#include <cstdint>

namespace lumbrisk {

// Oscillator and free LFO frequencies become 32-bit phase increments per
// oversampled sample with this factor; it sits 2^(1/756) above 2^32 / 88200.
constexpr float phaseIncrementPerHz = 48740.4453125f;

// The oversampled rate the synthesizer runs at, and its chunk length.
constexpr int fungusRate = 88200;
constexpr int fungusChunk = 64;

// 65,536 factors spanning two octaves down to two octaves up in steps of
// 1/16384 octave; entry 32768 is 1.0. Built once per process.
using PitchFactorTable = std::array<float, 65536>;
const PitchFactorTable& pitchFactorTable();
// Fills a table from scratch (the shared one is made by this).
void buildPitchFactorTable(PitchFactorTable& table);

// The frequency in Hz of a note byte: high nibble octave, low nibble semitone
// 1 to 12 (other low nibbles follow the same formula).
float noteFrequency(int note);

}  // namespace lumbrisk
