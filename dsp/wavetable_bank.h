// The band-limited wavetable bank: four shapes at nine harmonic limits, read by
// the oscillators without interpolation.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace lumbrisk {

enum class WaveShape : int { sine = 0, sawtooth = 1, square = 2, triangle = 3 };

constexpr int wavetableLevels = 9;
constexpr int wavetableShapes = 4;
constexpr int wavetableLength = 2048;
// Each table is followed by a copy of its first entries, so that a vector
// loop's window of up to this many entries, started anywhere in the table,
// reads on across its end as the phase does.
constexpr int wavetableWrap = 64;
// Entries from the start of one table to the next: a multiple of 64 bytes.
constexpr int wavetableStride = wavetableLength + wavetableWrap;
// Entries from one level of a shape to the same shape one level up.
constexpr int wavetableLevelStride = wavetableShapes * wavetableStride;
// An increment in [2^21, 2^22) moves one to two entries per sample.
constexpr int wavetableDefaultBias = 21;

struct alignas(64) WavetableBank {
    // Vector loops read an entry as the high half of a 32-bit word; the read
    // of the very first entry reaches into this. Its 64 bytes start every
    // table on a cache line, where a window of 32 aligned entries loads whole.
    std::array<std::int16_t, 32> readGuard{};
    // Level-major: entry e of shape s at level L is (L * 4 + s) * wavetableStride + e.
    std::array<std::int16_t, wavetableLevels * wavetableLevelStride> entries;

    // Start of a shape at level 0; adding level * wavetableLevelStride moves
    // to the same shape at that level.
    const std::int16_t* shapeStart(WaveShape shape) const {
        return entries.data() + static_cast<int>(shape) * wavetableStride;
    }
    const std::int16_t* wave(WaveShape shape, int level) const {
        return shapeStart(shape) + level * wavetableLevelStride;
    }
};

// The process-wide bank, built on the first call (thread-safe), read-only after.
const WavetableBank& wavetableBank();

// Builds a bank from scratch (the shared one is made by this).
void buildWavetableBank(WavetableBank& bank);

// Copies each table's first entries past its end (the build does this).
void wrapWavetables(WavetableBank& bank);

// The richest level whose harmonics stay below half the sample rate for a
// phase increment: the highest set bit of `increment` minus `bias`, in 0 ... 8.
inline int wavetableLevel(std::uint32_t increment, int bias = wavetableDefaultBias) {
    const int highestBit = increment == 0 ? 0 : std::bit_width(increment) - 1;
    const int level = highestBit - bias;
    return level < 0 ? 0 : (level > wavetableLevels - 1 ? wavetableLevels - 1 : level);
}

// One sample of a 2048-entry cycle at a 32-bit phase.
inline std::int16_t readWave(const std::int16_t* wave, std::uint32_t phase) {
    return wave[phase >> 21];
}

}  // namespace lumbrisk
