// Precomputed biquad coefficients for four responses x 128 cutoffs x 128
// resonances at one sample rate, shared by every filter of that rate.
#pragma once

#include <array>
#include <memory>

namespace lumbrisk {

constexpr int filterSubTables = 4;  // low-pass, high-pass, band-pass, notch
constexpr int filterCutoffSteps = 128;
constexpr int filterResonanceSteps = 128;
constexpr int filterSubTableSize = filterCutoffSteps * filterResonanceSteps;

// Slots 0 ... 4: b0/a0, b1/a0, b2/a0, -a1/a0, -a2/a0; slots 5 ... 7 are padding.
struct CoefficientSet {
    std::array<float, 8> k{};
};

struct FilterTable {
    int rate = 0;
    // Set (t * 128 + c) * 128 + r.
    std::unique_ptr<std::array<CoefficientSet, filterSubTables * filterSubTableSize>> sets;

    const CoefficientSet* subTable(int t) const { return sets->data() + t * filterSubTableSize; }
    const CoefficientSet& set(int t, int cutoff, int resonance) const {
        return subTable(t)[cutoff * filterResonanceSteps + resonance];
    }
};

// The cutoff of index c in Hz: 30.79 Hz at c = 0 to 18639 Hz at c = 127.
double filterCutoffHz(int c);

// Builds a table for 88200 or 44100 Hz (any other rate builds the 44100 one).
FilterTable buildFilterTable(int rate);

// The process-wide table of a rate, built on first request (thread-safe):
// 88200 gives the oversampled table, every other rate the 44100 Hz one.
const FilterTable& sharedFilterTable(int rate);

}  // namespace lumbrisk
