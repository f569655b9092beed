// Upward-rounded arithmetic at the edges of the range, where the inline
// forms' error terms are not exact. Products and quotients scale their
// operands to [0.5, 1) and compare the exact result there with the
// round-to-nearest one scaled alike.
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

}  // namespace lumbrisk::upward
