// Building the wavetable bank by summing truncated harmonics, and choosing a
// level from a phase increment.
#include "dsp/wavetable_bank.h"

#include <cmath>
#include <memory>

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

void buildLevel(WavetableBank& bank, int level) {
    const int n = 512 >> level;
    std::int16_t* base = bank.entries.data() + level * wavetableLevelStride;
    std::int16_t* sine = base + static_cast<int>(WaveShape::sine) * wavetableLength;
    std::int16_t* saw = base + static_cast<int>(WaveShape::sawtooth) * wavetableLength;
    std::int16_t* square = base + static_cast<int>(WaveShape::square) * wavetableLength;
    std::int16_t* triangle = base + static_cast<int>(WaveShape::triangle) * wavetableLength;

    for (int e = 0; e < wavetableLength; ++e)
        sine[e] = static_cast<std::int16_t>(truncateToInt32(32767.0 * std::sin(e * theta)));

    for (int h = 1; h < n; ++h) {
        const double a = 32767.0 / (h * pi);
        for (int e = 0; e < wavetableLength; ++e)
            addTerm(saw[e], a * std::sin(static_cast<double>(e * h) * theta));
    }

    for (int h = 1; h < n; h += 2) {
        const double a = std::sin(h * halfPi) * 65534.0 / (h * pi);
        const double b = 131068.0 / (static_cast<double>(h * h) * piSquared);
        for (int e = 0; e < wavetableLength; ++e) {
            const double c = std::cos(static_cast<double>((e + 512) * h) * theta);
            addTerm(square[e], a * c);
            addTerm(triangle[e], b * c);
        }
    }
}

}  // namespace

void buildWavetableBank(WavetableBank& bank) {
    bank.entries.fill(0);
    for (int level = 0; level < wavetableLevels; ++level)
        buildLevel(bank, level);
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
