// Note frequencies and the pitch factor table of the fungus synthesizer.
#include "units/fungus_pitch.h"

#include <cmath>

#include "dsp/maths.h"

namespace lumbrisk {

void buildPitchFactorTable(PitchFactorTable& table) {
    // The base is the float nearest to 2^(1/16384).
    const double base = static_cast<double>(1.0000423192977905f);
    for (int i = 0; i < 65536; ++i)
        table[i] = static_cast<float>(maths::pow(base, i - 32768));
}

const PitchFactorTable& pitchFactorTable() {
    static const PitchFactorTable table = [] {
        PitchFactorTable t{};
        buildPitchFactorTable(t);
        return t;
    }();
    return table;
}

float noteFrequency(int note) {
    // Semitones from the C of note 0x01.
    const int s = (note % 16) + 12 * (note / 16) - 1;
    const double octaves = s * static_cast<double>(0.0833333358f);
    return static_cast<float>(maths::pow(2.0, octaves) * static_cast<double>(8.17580032f));
}

}  // namespace lumbrisk
