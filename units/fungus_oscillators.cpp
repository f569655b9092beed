// The scalar oscillator loop; a faster path must give the same bits.
#include "units/fungus_oscillators.h"

namespace lumbrisk {

void renderCopy(const CopySetup& setup, CopyPhases& phases, float* frames, int n,
                NoiseGenerator& generator) {
    // A local copy of the generator stays in registers; written back at the end.
    NoiseGenerator noise = generator;
    std::uint32_t ph1 = phases.osc1;
    std::uint32_t ph2 = phases.osc2;
    std::uint32_t phs = phases.sub;
    for (int k = 0; k < n; ++k) {
        // Oscillator 2 first: it modulates oscillator 1's phase, and a noise
        // oscillator 2 draws before a noise oscillator 1.
        const std::int32_t c = setup.noise2
                                   ? noise.next()
                                   : oscillatorValue(setup.table2, setup.mode2, ph2, setup.offset2);
        std::int32_t d;
        if (setup.noise1) {
            d = noise.next();
        } else {
            const std::uint32_t q = ph1 - static_cast<std::uint32_t>(c) * setup.pm;
            d = oscillatorValue(setup.table1, setup.mode1, q, setup.offset1);
        }

        const double a = d * setup.gain1;
        const double b = c * setup.gain2;
        double left;
        double right;
        switch (setup.combineMode) {
            case 1:
                left = a * setup.osc1Left - b * setup.osc2Left;
                right = a * setup.osc1Right - b * setup.osc2Right;
                break;
            case 2:
                left = a * b * setup.osc2Left * setup.osc1Left / 8192;
                right = a * b * setup.osc2Right * setup.osc1Right / 8192;
                break;
            default:
                left = a * setup.osc1Left + b * setup.osc2Left;
                right = a * setup.osc1Right + b * setup.osc2Right;
                break;
        }

        const double s = setup.tableSub[phs >> 21];
        frames[2 * k] =
            static_cast<float>(frames[2 * k] + (s * setup.subLeft * setup.subGain + left));
        frames[2 * k + 1] =
            static_cast<float>(frames[2 * k + 1] + (s * setup.subRight * setup.subGain + right));

        phs += setup.incSub;
        ph2 += setup.inc2;
        if (setup.sync) {
            const std::uint32_t t = ph1 + setup.inc1;
            if (t < ph1) {
                // Oscillator 1 wrapped: restart oscillator 2 from the fraction
                // of a sample since the wrap.
                ph2 = static_cast<std::uint32_t>(std::uint64_t{t} * setup.inc2 / setup.inc1);
            }
            ph1 = t;
        } else {
            ph1 += setup.inc1;
        }
    }
    phases.osc1 = ph1;
    phases.osc2 = ph2;
    phases.sub = phs;
    generator = noise;
}

const char* oscillatorPathName(OscillatorPath path) {
    switch (path) {
        case OscillatorPath::avx2:
            return "avx2";
        case OscillatorPath::avx512:
            return "avx512";
        default:
            return "scalar";
    }
}

}  // namespace lumbrisk
