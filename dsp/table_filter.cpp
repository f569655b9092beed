// The table-driven stereo biquad.
#include "dsp/table_filter.h"

#include <algorithm>

#include "dsp/truncate.h"

namespace lumbrisk {

void runStereoSection(float* buffer, int frames, const CoefficientSet& set, FilterMemory& memory) {
    const double k0 = set.k[0], k1 = set.k[1], k2 = set.k[2], k3 = set.k[3], k4 = set.k[4];
    float s1L = memory.s1L, s2L = memory.s2L, s1R = memory.s1R, s2R = memory.s2R;
    for (int j = 0; j < frames; ++j) {
        const double xl = buffer[2 * j];
        const double yl = k0 * xl + s1L;
        s1L = static_cast<float>(k1 * xl + k3 * yl + s2L);
        s2L = static_cast<float>(k2 * xl + k4 * yl);
        buffer[2 * j] = static_cast<float>(yl);

        const double xr = buffer[2 * j + 1];
        const double yr = k0 * xr + s1R;
        s1R = static_cast<float>(k1 * xr + k3 * yr + s2R);
        s2R = static_cast<float>(k2 * xr + k4 * yr);
        buffer[2 * j + 1] = static_cast<float>(yr);
    }
    memory = {s1L, s2L, s1R, s2R};
}

int filterIndex(double fraction) {
    const std::int32_t index = truncateToInt32(fraction * 127.0);
    return index < 0 ? 0 : (index > filterCutoffSteps - 1 ? filterCutoffSteps - 1 : index);
}

void TableFilter::attach(int rate) {
    table = &sharedFilterTable(rate);
    subTable = table->subTable(0);
    memory = {};
}

void TableFilter::setCode(std::int32_t code) {
    if (code == filterCode || code > maxFilterCode) return;
    filterCode = code;
    if (code >= 1) subTable = table->subTable((code - 1) % filterSubTables);
    memory = {};
}

void TableFilter::run(float* buffer, int frames, float cutoff, float resonance) {
    runAt(buffer, frames, filterIndex(cutoff), filterIndex(resonance));
}

void TableFilter::runAt(float* buffer, int frames, int cutoffIndex, int resonanceIndex) {
    if (filterCode <= 0) return;
    const int c = std::clamp(cutoffIndex, 0, filterCutoffSteps - 1);
    const int r = std::clamp(resonanceIndex, 0, filterResonanceSteps - 1);
    runStereoSection(buffer, frames, subTable[c * filterResonanceSteps + r], memory);
}

}  // namespace lumbrisk
