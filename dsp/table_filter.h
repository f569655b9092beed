// A resonant stereo filter that looks its coefficients up in a shared
// FilterTable and runs them as a transposed direct-form II biquad.
#pragma once

#include <cstdint>

#include "dsp/filter_table.h"

namespace lumbrisk {

struct FilterMemory {
    float s1L = 0.0f, s2L = 0.0f;
    float s1R = 0.0f, s2R = 0.0f;
};

// Filters `frames` interleaved stereo frames in place with one coefficient set:
// the plain form, which the faster `runStereoSections` must match.
void runStereoSection(float* buffer, int frames, const CoefficientSet& set, FilterMemory& memory);

// One stereo section to run: a buffer, the set chosen for it and the memory.
// Plain data, so that a scratch list of jobs costs nothing to set up.
struct StereoSectionJob {
    float* buffer;
    const CoefficientSet* set;
    FilterMemory* memory;
};

// Runs sections over `frames` frames each, several at a time so that their
// recursions overlap, sample by sample in the order given: sections that
// filter the same buffer one after the other are listed in that order. Each
// gives the bits `runStereoSection` gives.
void runStereoSections(const StereoSectionJob* jobs, int count, int frames);

// The ways `runStereoSections` can do its work, all with the same bits:
// `automatic` is the fastest the processor supports; tests and benchmarks name
// the others.
enum class SectionPath { automatic, avx512, avx2, sse2, plain };
bool sectionPathSupported(SectionPath path);
const char* sectionPathName(SectionPath path);
// `runStereoSections` on the given path; a path the processor lacks runs as
// `automatic`.
void runStereoSectionsOn(SectionPath path, const StereoSectionJob* jobs, int count, int frames);

// A cutoff or resonance fraction as a table index: trunc(value * 127) in
// double precision, clamped to 0 ... 127 (NaN gives 0).
int filterIndex(double fraction);

// Codes that address a sub-table: 1 ... 4 and 5 ... 8 select sub-tables 0 ... 3.
constexpr std::int32_t maxFilterCode = 8;

class TableFilter {
  public:
    // Points at the shared table of `rate`, selects sub-table 0, clears the memory.
    void attach(int rate);
    // A new code (0 or less: off) selects its sub-table and clears the memory;
    // the code already in force changes nothing. Codes above 8 address no
    // sub-table and are ignored like an unchanged code.
    void setCode(std::int32_t code);
    // Filters in place with the set chosen by cutoff and resonance; does
    // nothing while the filter is off.
    void run(float* buffer, int frames, float cutoff, float resonance);
    // Filters in place with the set at the given indices (0 ... 127 each);
    // does nothing while the filter is off.
    void runAt(float* buffer, int frames, int cutoffIndex, int resonanceIndex);
    // The set `run` would use, or null while the filter is off.
    const CoefficientSet* chosenSet(float cutoff, float resonance) const;

    const FilterTable* table = nullptr;
    std::int32_t filterCode = 0;
    const CoefficientSet* subTable = nullptr;
    FilterMemory memory;
};

}  // namespace lumbrisk
