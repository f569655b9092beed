// Computing the coefficient tables of the resonant filters once per rate.
#include "dsp/filter_table.h"

#include <cmath>

#include "dsp/maths.h"

namespace lumbrisk {

namespace {

enum SubTable { lowPass = 0, highPass = 1, bandPass = 2, notch = 3 };

// The resonance term of the low-pass and high-pass tables grows with the
// cutoff too, so high cutoffs can ring hard.
float shelvedQ(int r, double g) {
    const double x = g * (r + 30) * 0.765625 * 0.007874015748031496;
    return static_cast<float>(static_cast<double>(160.0f) * maths::pow(x, 4.0) +
                              static_cast<double>(0.1f));
}

float peakQ(int r) {
    return static_cast<float>(4.0 * maths::pow(r / 127.0, 4.0) + 0.1);
}

CoefficientSet coefficients(int t, float cs, float alpha) {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    const double c = cs;
    switch (t) {
        case lowPass:
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = (1.0 - c) / 2.0;
            break;
        case highPass:
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = (1.0 + c) / 2.0;
            break;
        case bandPass:
            b0 = alpha;
            b1 = 0.0;
            b2 = -static_cast<double>(alpha);
            break;
        default:
            b0 = 1.0;
            b1 = -2.0 * c;
            b2 = 1.0;
            break;
    }
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * c;
    const double a2 = 1.0 - alpha;
    CoefficientSet set;
    set.k[0] = static_cast<float>(b0 / a0);
    set.k[1] = static_cast<float>(b1 / a0);
    set.k[2] = static_cast<float>(b2 / a0);
    set.k[3] = static_cast<float>(-a1 / a0);
    set.k[4] = static_cast<float>(-a2 / a0);
    return set;
}

}  // namespace

// Close to exponential over most of the range, flattened at the bottom.
double filterCutoffHz(int c) {
    return 380.0 * maths::pow(50.0, (c + 1) / 128.0) - 361.0;
}

FilterTable buildFilterTable(int rate) {
    const bool oversampled = rate == 88200;
    FilterTable table;
    table.rate = oversampled ? 88200 : 44100;
    table.sets =
        std::make_unique<std::array<CoefficientSet, filterSubTables * filterSubTableSize>>();
    CoefficientSet* sets = table.sets->data();
    // The peaking resonance depends on r alone; the low-pass and high-pass
    // sub-tables share their alpha for each (c, r), and so do the band-pass
    // and notch ones: each value is computed once and used where it belongs.
    std::array<float, filterResonanceSteps> peak{};
    for (int r = 0; r < filterResonanceSteps; ++r)
        peak[r] = peakQ(r);
    for (int c = 0; c < filterCutoffSteps; ++c) {
        const double f = filterCutoffHz(c);
        const float w = oversampled
                            ? static_cast<float>(f / 88200.0)
                            : static_cast<float>(f * static_cast<double>(2.2675736545352265e-05f));
        // f / 19000, written with each table's own constant.
        const double fOver19000 =
            oversampled ? f * static_cast<double>(5.2631578e-05f)
                        : static_cast<double>(w) * static_cast<double>(2.3210525512695312f);
        const double g = (fOver19000 + 1.9) * 0.3448275862068966;
        const double omega = static_cast<double>(w) * static_cast<double>(6.2831855f);
        const float sn = static_cast<float>(maths::sin(omega));
        const float cs = static_cast<float>(maths::cos(omega));
        for (int r = 0; r < filterResonanceSteps; ++r) {
            const float shelved = static_cast<float>(static_cast<double>(sn) / shelvedQ(r, g));
            const float peaking = static_cast<float>(sn * maths::sinh(omega * peak[r] / sn));
            const int at = c * filterResonanceSteps + r;
            sets[lowPass * filterSubTableSize + at] = coefficients(lowPass, cs, shelved);
            sets[highPass * filterSubTableSize + at] = coefficients(highPass, cs, shelved);
            sets[bandPass * filterSubTableSize + at] = coefficients(bandPass, cs, peaking);
            sets[notch * filterSubTableSize + at] = coefficients(notch, cs, peaking);
        }
    }
    return table;
}

const FilterTable& sharedFilterTable(int rate) {
    if (rate == 88200) {
        static const FilterTable oversampled = buildFilterTable(88200);
        return oversampled;
    }
    static const FilterTable standard = buildFilterTable(44100);
    return standard;
}

}  // namespace lumbrisk
