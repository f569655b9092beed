// The scalar oscillator loop; a faster path must give the same bits.
#include "units/fungus_oscillators.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "dsp/truncate.h"
#include "dsp/wavetable_bank.h"

namespace lumbrisk {

namespace {

// The set-up's per-copy fields and the group's rows that hold them.
constexpr auto copyRows = std::make_tuple(std::pair{&CopySetup::table1, &CopyGroup::table1},
                                          std::pair{&CopySetup::table2, &CopyGroup::table2},
                                          std::pair{&CopySetup::tableSub, &CopyGroup::tableSub},
                                          std::pair{&CopySetup::inc1, &CopyGroup::inc1},
                                          std::pair{&CopySetup::inc2, &CopyGroup::inc2},
                                          std::pair{&CopySetup::incSub, &CopyGroup::incSub},
                                          std::pair{&CopySetup::osc1Left, &CopyGroup::osc1Left},
                                          std::pair{&CopySetup::osc1Right, &CopyGroup::osc1Right},
                                          std::pair{&CopySetup::osc2Left, &CopyGroup::osc2Left},
                                          std::pair{&CopySetup::osc2Right, &CopyGroup::osc2Right},
                                          std::pair{&CopySetup::subLeft, &CopyGroup::subLeft},
                                          std::pair{&CopySetup::subRight, &CopyGroup::subRight});

}  // namespace

// Starts from the shared set-up and overwrites each per-copy field with row j, pair by pair
// through copyRows. Nothing checks j, so it must lie in 0 to maxCopies - 1.
CopySetup CopyGroup::copy(int j) const {
    CopySetup s = shared;
    std::apply([&](auto... row) { ((s.*row.first = (this->*row.second)[j]), ...); }, copyRows);
    return s;
}

// This is the inverse of copy for the rows only: shared is never touched, so any field of s
// outside copyRows is dropped.
void CopyGroup::setCopy(int j, const CopySetup& s) {
    std::apply([&](auto... row) { (((this->*row.second)[j] = s.*row.first), ...); }, copyRows);
}

void setCopyRowsScalar(const CopyVoicing& v, CopyGroup& group) {
    // Counts outside 0 to maxCopies are clamped: 20 becomes 16, and -3 becomes 0, in which case
    // the loop below writes no rows.
    group.count = std::clamp(v.count, 0, maxCopies);
    // The products every copy starts from, in the order they are taken.
    const double pitch1 = static_cast<double>(v.base) * v.osc1PitchFactor;
    const double pitch2 = static_cast<double>(v.ratio2) * v.osc2PitchFactor * v.base;
    for (int j = 0; j < group.count; ++j) {
        // Oscillator 1 sits left of the copy's centre by the spread and oscillator 2 right of it,
        // each clamped to [-1, 1]. The sub stays at the unclamped centre. Example: centre 0.8 and
        // spread 0.5 give o = 0.3 and q = 1.0, so osc2Left = 0 and osc2Right = 1.
        const double centre = static_cast<double>(v.unisonPan[j]) + v.pan;
        const double o = std::clamp(centre - v.spread, -1.0, 1.0);
        const double q = std::clamp(centre + v.spread, -1.0, 1.0);
        group.osc1Left[j] = (1.0 - o) / 2;
        group.osc1Right[j] = (1.0 + o) / 2;
        group.osc2Left[j] = (1.0 - q) / 2;
        group.osc2Right[j] = (1.0 + q) / 2;
        group.subLeft[j] = (1.0 - centre) / 2;
        group.subRight[j] = (1.0 + centre) / 2;

        // Each product is truncated to a signed 32-bit value, then reinterpreted as unsigned, so
        // the phases wrap modulo 2^32. The sub's increment is inc1 shifted right arithmetically:
        // 1001 gives 500.
        const std::int32_t inc1 = truncateToInt32(pitch1 * v.unisonRatio[j]);
        const std::int32_t inc2 = truncateToInt32(pitch2 * v.unisonRatio[j]);
        group.inc1[j] = static_cast<std::uint32_t>(inc1);
        group.inc2[j] = static_cast<std::uint32_t>(inc2);
        group.incSub[j] = static_cast<std::uint32_t>(inc1 >> 1);
        group.table1[j] =
            v.osc1Wave + wavetableLevel(group.inc1[j], osc1LevelBias) * wavetableLevelStride;
        group.table2[j] =
            v.osc2Wave + wavetableLevel(group.inc2[j], osc2LevelBias) * wavetableLevelStride;
        // The sub's level comes from oscillator 1's full increment, not from its own halved one.
        group.tableSub[j] =
            v.subWave + wavetableLevel(group.inc1[j], subLevelBias) * wavetableLevelStride;
    }
}

// Phases and generator are worked on as locals and stored only after the loop. For n of zero they
// come back unchanged.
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
            // The modulation is subtracted in unsigned arithmetic, so a negative c or a large pm
            // wraps the phase instead of overflowing.
            const std::uint32_t q = ph1 - static_cast<std::uint32_t>(c) * setup.pm;
            d = oscillatorValue(setup.table1, setup.mode1, q, setup.offset1);
        }

        const double a = d * setup.gain1;
        const double b = c * setup.gain2;
        double left;
        double right;
        // Mode 1 subtracts oscillator 2, mode 2 multiplies the two values and divides by 8192, and
        // every other value adds them.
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

        // The sub has no mode or offset: the top 11 bits of its phase index its table directly.
        const double s = setup.tableSub[phs >> 21];
        // The old frame value, the sub's share and the oscillators' sum are added in double and
        // rounded to float once.
        frames[2 * k] =
            static_cast<float>(frames[2 * k] + (s * setup.subLeft * setup.subGain + left));
        frames[2 * k + 1] =
            static_cast<float>(frames[2 * k + 1] + (s * setup.subRight * setup.subGain + right));

        // Every phase advances only after the frame is written, so sample k reads phases that are
        // k increments past the start.
        phs += setup.incSub;
        ph2 += setup.inc2;
        if (setup.sync) {
            const std::uint32_t t = ph1 + setup.inc1;
            // A wrap shows as the new phase being below the old one. Example: ph1 = 0xFFFFFF00 and
            // inc1 = 0x200 give t = 0x100; with inc2 = 0x400, ph2 becomes 0x100 * 0x400 / 0x200 =
            // 0x200. The product is taken in 64 bits, and a zero inc1 never wraps, so the division
            // only runs with a nonzero divisor.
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

// Any value not listed, scalar included, is named "scalar".
const char* oscillatorPathName(OscillatorPath path) {
    switch (path) {
        case OscillatorPath::avx2:
            return "avx2";
        case OscillatorPath::avx512:
            return "avx512";
        case OscillatorPath::avx512Windows:
            return "avx512_windows";
        default:
            return "scalar";
    }
}

}  // namespace lumbrisk
