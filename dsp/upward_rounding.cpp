// Upward-rounded arithmetic at the edges of the range, where the inline
// forms' error terms are not exact, and chains of rounded-up additions.
// Products and quotients at the edges scale their operands to [0.5, 1) and
// compare the exact result there with the round-to-nearest one scaled alike.
#include "dsp/upward_rounding.h"

#include <cmath>

namespace lumbrisk::upward {

namespace {

bool ordinary(double x) {
    return x != 0.0 && std::isfinite(x);
}

// A result that overflowed toward -inf rounds up to the most negative finite;
// one that overflowed toward +inf stays there.
double overflowed(double r) {
    return r > 0.0 ? r : std::numeric_limits<double>::lowest();
}

}  // namespace

double addOutside(double a, double b, double s) {
    if (!std::isfinite(s)) {
        // A sum of finite operands that overflowed toward -inf.
        if (s == -std::numeric_limits<double>::infinity() && std::isfinite(a) && std::isfinite(b))
            return std::numeric_limits<double>::lowest();
        return s;
    }
    // Finite, with operands near the top of the range: the error from the
    // larger operand alone, whose difference from the sum cannot overflow.
    const bool aLarger = std::fabs(a) >= std::fabs(b);
    const double larger = aLarger ? a : b;
    const double smaller = aLarger ? b : a;
    return smaller - (s - larger) > 0.0 ? nextUp(s) : s;
}

double mulOutside(double a, double b) {
    const double p = a * b;
    // Zeros, infinities and NaNs give exact results (or NaN) in every mode.
    if (!ordinary(a) || !ordinary(b)) return p;
    if (std::isinf(p)) return overflowed(p);
    int ea = 0, eb = 0;
    const double ma = std::frexp(a, &ea);
    const double mb = std::frexp(b, &eb);
    const double hi = ma * mb;
    const double lo = productError(split(ma), split(mb), hi);
    // p at the scale of hi; exact, as p is either normal or scaled up from
    // the subnormal range. Rounded to nearest it lies within a factor of two
    // of hi, so the difference is exact too.
    const double r = std::ldexp(p, -(ea + eb));
    return (hi - r) + lo > 0.0 ? nextUp(p) : p;
}

double divOutside(double a, double b) {
    const double q = a / b;
    // Zero or infinite operands give exact results (or NaN) in every mode.
    if (!ordinary(a) || !ordinary(b)) return q;
    if (std::isinf(q)) return overflowed(q);
    int ea = 0, eb = 0;
    const double ma = std::frexp(a, &ea);
    const double mb = std::frexp(b, &eb);
    // q at the scale of ma / mb, and the exact remainder of that quotient.
    const double r = std::ldexp(q, eb - ea);
    const double ph = r * mb;
    const double pl = productError(split(r), split(mb), ph);
    const double remainder = (ma - ph) - pl;
    return remainder != 0.0 && (remainder > 0.0) == (mb > 0.0) ? nextUp(q) : q;
}

// Rounded up, a sum whose exact value stays within the binade [lower, upper)
// of the value before (in magnitude) lands on that binade's grid, so the value
// moves by the step rounded up to the grid: the chain of additions becomes an
// arithmetic progression, computed exactly and without the dependency from one
// value to the next. Where a sum would leave the binade, that one addition is
// rounded up itself and a new progression starts from it. A value q of the
// progression was reached from an exact sum in (q - grid, q]: within the
// binade when q lies in it and, for positive values, above its lowest point.
double progression(double p, double step, int count, double* out) {
    int j = 0;
    while (j < count) {
        out[j] = p;
        const double magnitude = std::fabs(p);
        if (magnitude >= 0x1p-900 && magnitude <= 0x1p+900) {
            int exponent = 0;
            std::frexp(p, &exponent);
            const double lower = std::ldexp(1.0, exponent - 1);
            const double upper = 2.0 * lower;
            const double grid = std::ldexp(1.0, exponent - 53);
            const double ratio = step / grid;  // exact, or below one in magnitude
            const double rise = std::ceil(ratio) * grid;
            // A rise this small keeps every multiple of it below 2^53 grid
            // steps and the sign of p; a ratio that underflowed to zero
            // has lost the step's sign.
            if (std::fabs(rise) < lower / 256.0 && (ratio != 0.0 || step == 0.0)) {
                const double first = p > 0.0 ? lower + grid : lower;
                // Values outside the binade are rejected whether or not they
                // were computed exactly; those inside are exact. The values
                // only grow or only shrink (and keep p's sign), so those
                // inside come first: counting them finds the first outside,
                // in a loop without an exit that runs in vector lanes. What
                // is stored beyond them is written over below.
                const int limit = count - j;
                int inside = 0;
                for (int m = 1; m < limit; ++m) {
                    const double v = p + m * rise;
                    const double q = std::fabs(v);
                    inside += q >= first && q < upper;
                    out[j + m] = v;
                }
                const double q = std::fabs(p + limit * rise);
                inside += q >= first && q < upper;
                p = p + inside * rise;
                j += inside;
                if (j == count) return p;
            }
        }
        p = upward::add(p, step);
        ++j;
    }
    return p;
}

}  // namespace lumbrisk::upward
