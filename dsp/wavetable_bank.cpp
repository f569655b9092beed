// Building the wavetable bank by summing truncated harmonics, and choosing a
// level from a phase increment.
#include "dsp/wavetable_bank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "dsp/maths.h"
#include "dsp/truncate.h"

namespace lumbrisk {

namespace {

// The constants the bank has always been built with; changing any of them
// changes entries.
constexpr double theta = 0.0030679615761718751;  // 2 pi / 2048
constexpr double pi = 3.141592654;
constexpr double halfPi = 1.570796327;
constexpr double piSquared = 9.8696044036667647;

// Adds a truncated term with the 16-bit wrap-around of the stored entries.
void addTerm(std::int16_t& entry, double term) {
    entry = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        static_cast<std::uint16_t>(entry) + static_cast<std::uint32_t>(truncateToInt32(term))));
}

std::int16_t* shape(WavetableBank& bank, int level, WaveShape s) {
    return bank.entries.data() + level * wavetableLevelStride +
           static_cast<int>(s) * wavetableStride;
}

// Level L sums the harmonics below 512 >> L. A harmonic's term is the same at
// every level that has it, and the entries add their terms with 16-bit
// wrap-around, in which order does not matter: so each term is computed once
// and added to every level that has it.
int levelsWithHarmonic(int h) {
    int levels = 0;
    while (levels < wavetableLevels && h < (512 >> levels))
        ++levels;
    return levels;
}

}  // namespace

void buildWavetableBank(WavetableBank& bank) {
    bank.entries.fill(0);
    for (int e = 0; e < wavetableLength; ++e) {
        const auto v = static_cast<std::int16_t>(truncateToInt32(32767.0 * maths::sin(e * theta)));
        for (int level = 0; level < wavetableLevels; ++level)
            shape(bank, level, WaveShape::sine)[e] = v;
    }

    // A harmonic's sines are taken in one run before they are added, several
    // at a time.
    std::array<double, wavetableLength> angle;
    std::array<double, wavetableLength> wave;
    for (int h = 1; h < 512; ++h) {
        const int levels = levelsWithHarmonic(h);
        const double a = 32767.0 / (h * pi);
        for (int e = 0; e < wavetableLength; ++e) angle[e] = static_cast<double>(e * h) * theta;
        maths::sinEach(angle.data(), wave.data(), wavetableLength);
        for (int e = 0; e < wavetableLength; ++e) {
            const double term = a * wave[e];
            for (int level = 0; level < levels; ++level)
                addTerm(shape(bank, level, WaveShape::sawtooth)[e], term);
        }
    }

    for (int h = 1; h < 512; h += 2) {
        const int levels = levelsWithHarmonic(h);
        const double a = maths::sin(h * halfPi) * 65534.0 / (h * pi);
        const double b = 131068.0 / (static_cast<double>(h * h) * piSquared);
        for (int e = 0; e < wavetableLength; ++e)
            angle[e] = static_cast<double>((e + 512) * h) * theta;
        maths::cosEach(angle.data(), wave.data(), wavetableLength);
        for (int e = 0; e < wavetableLength; ++e) {
            const double c = wave[e];
            for (int level = 0; level < levels; ++level) {
                addTerm(shape(bank, level, WaveShape::square)[e], a * c);
                addTerm(shape(bank, level, WaveShape::triangle)[e], b * c);
            }
        }
    }
    wrapWavetables(bank);
}

void wrapWavetables(WavetableBank& bank) {
    for (int t = 0; t < wavetableLevels * wavetableShapes; ++t) {
        std::int16_t* table = bank.entries.data() + t * wavetableStride;
        std::copy_n(table, wavetableWrap, table + wavetableLength);
    }
}

const WavetableBank& wavetableBank() {
    static const std::unique_ptr<const WavetableBank> bank = [] {
        auto b = std::make_unique<WavetableBank>();
        buildWavetableBank(*b);
        return std::unique_ptr<const WavetableBank>(std::move(b));
    }();
    return *bank;
}

}  // namespace lumbrisk
