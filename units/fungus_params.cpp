// Unison tables and cutoff glides of the fungus unit.
#include "units/fungus_params.h"

#include <algorithm>
#include <cmath>

#include "dsp/maths.h"
#include "dsp/truncate.h"

namespace lumbrisk {

void computeUnison(FungusParams& params) {
    const int c = params.unisonCount;
    const double d = params.unisonDetune;
    const double s = params.unisonSpread;
    const double centre = (c - 1) / 2.0;
    for (int i = 0; i < c; ++i) {
        // The base is 2^(1/756): one detune step is 1/63 semitone.
        params.unisonRatio[i] =
            static_cast<float>(maths::pow(1.0009172817958016, (i - centre) * d / (c / 2.0)));
        params.unisonPan[i] = static_cast<float>((i - centre) * s / ((c + 1) * 0.125));
    }
}

void CutoffGlide::start(float target, std::int32_t samplesPerTick) {
    if (samplesPerTick == 0) {
        // A zero-length tick leaves nothing to glide over.
        remaining = 0;
        step = 0;
        return;
    }
    remaining = static_cast<float>(samplesPerTick);
    step = static_cast<float>((static_cast<double>(target) - cutoff) / samplesPerTick);
}

void CutoffGlide::advance(int n) {
    if (remaining == 0) return;
    const std::int32_t k = std::min(n, truncateToInt32(remaining));
    cutoff = static_cast<float>(cutoff + k * static_cast<double>(step));
    remaining = static_cast<float>(remaining - k);
}

}  // namespace lumbrisk
