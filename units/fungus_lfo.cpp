// LFO stepping, rates and destinations.
#include "units/fungus_lfo.h"

#include <cmath>

#include "dsp/maths.h"
#include "dsp/truncate.h"
#include "units/fungus_pitch.h"

namespace lumbrisk {

// The phase wraps modulo 2^32, and a wrap is detected by the new phase ending below the old one.
// Tables are read at the chunk's end phase, steps hold one noise value per cycle, and ramps run a
// line from the previous cycle's end value to a fresh noise value.
void Lfo::step(int n, NoiseGenerator& noise) {
    const std::uint32_t before = lfoPhase;
    lfoPhase = before + lfoIncrement * static_cast<std::uint32_t>(n);
    const bool wrapped = lfoPhase < before;
    if (lfoShape < lfoRandomSteps) {
        // The top 11 bits of the phase give a table index from 0 to 2047.
        lfoOutput = lfoWaveform[lfoPhase >> 21];
    } else if (lfoShape == lfoRandomSteps) {
        if (wrapped) lfoOutput = noise.next();
    } else {
        if (wrapped) {
            // The base becomes the end value of the cycle just finished.
            randomBase = static_cast<std::int16_t>(randomBase + randomStep);
            const std::int32_t r = noise.next();
            // The step is measured from the new base, so base plus step at the next wrap equals r.
            randomStep = r - randomBase;
        }
        // The fraction of the cycle has 15 bits, so the product stays inside
        // 32 bits and the line runs from the base to the new value.
        const std::int32_t fraction = static_cast<std::int32_t>(lfoPhase >> 17);
        // For example, halfway through a cycle the fraction is 16384; with a step of 1000 the
        // output is the base plus 500.
        lfoOutput = static_cast<std::int16_t>(randomBase + ((fraction * randomStep) >> 15));
    }
}

std::uint32_t lfoIncrementForRate(int rateByte, std::int32_t samplesPerTick) {
    if (rateByte <= 120) {
        // Bytes 0 to 120 follow a cubic curve: byte 120 gives x of about 1.876, or about 132 Hz of
        // increment.
        const double x = (2 * rateByte + 2) * static_cast<double>(0.00775193796f);
        return static_cast<std::uint32_t>(
            truncateToInt32(20.0 * maths::pow(x, 3.0) * static_cast<double>(phaseIncrementPerHz)));
    }
    const std::int64_t ticks =
        rateByte <= 124 ? rateByte - 120 : std::int64_t{1} << (rateByte - 122);
    const std::int64_t samples = std::int64_t{samplesPerTick} * ticks * 2;
    // A tick of no length has no cycle to fit: what the conversion gives for infinity.
    if (samples <= 0) return 0x80000000u;
    // One cycle spans the tick samples: 10000 samples give an increment of 429496.
    return static_cast<std::uint32_t>(truncateToInt32(4294967296.0 / static_cast<double>(samples)));
}

void applyLfo(const Lfo& lfo, WorkingValues& work) {
    const std::int32_t e = lfo.lfoDepth * lfo.lfoOutput;
    // The reciprocal of 127 x 32768, so that E x k spans about +-1.
    const double k = static_cast<double>(2.4029589e-07f);
    const auto addScaled = [&](float& value) { value = static_cast<float>(value + e * k); };
    switch (lfo.lfoTarget) {
        case lfoTargetOsc1Pitch:
            // With a depth of up to 128, e >> 7 lies in -32768 to 32767, so the index stays in 0
            // to 65535.
            work.osc1PitchFactor *= pitchFactorTable()[(e >> 7) + 32768];
            break;
        case lfoTargetOsc2Pitch:
            work.osc2PitchFactor *= pitchFactorTable()[(e >> 7) + 32768];
            break;
        case lfoTargetOsc1Offset:
            work.workOsc1Offset += static_cast<std::uint32_t>(e) * 256u;
            break;
        case lfoTargetOsc2Offset:
            work.workOsc2Offset += static_cast<std::uint32_t>(e) * 256u;
            break;
        case lfoTargetFmAmount:
            // The FM amount is floored at zero here, while the mix is only clamped later in
            // setOscillatorGains.
            work.workFmAmount += e >> 6;
            if (work.workFmAmount < 0) work.workFmAmount = 0;
            break;
        case lfoTargetMix:
            work.mix += e >> 16;
            break;
        case lfoTargetCutoff1:
            addScaled(work.workCutoff1);
            break;
        case lfoTargetResonance1:
            addScaled(work.workResonance1);
            break;
        case lfoTargetEnvAmount1:
            addScaled(work.workEnvAmount1);
            break;
        case lfoTargetCutoff2:
            addScaled(work.workCutoff2);
            break;
        case lfoTargetResonance2:
            addScaled(work.workResonance2);
            break;
        case lfoTargetEnvAmount2:
            addScaled(work.workEnvAmount2);
            break;
        case lfoTargetAmplitude:
            addScaled(work.ampFactor);
            break;
        default:
            break;
    }
}

void setOscillatorGains(WorkingValues& work) {
    if (work.mix < 0) work.mix = 0;
    if (work.mix > 128) work.mix = 128;
    const double amp = work.ampFactor;
    // A mix of 64 gives each oscillator half the amplitude, and the two gains always sum to amp.
    work.osc1Gain = static_cast<float>(amp * (1.0 - work.mix * 0.0078125));
    work.osc2Gain = static_cast<float>(amp * work.mix / 128.0);
}

}  // namespace lumbrisk
