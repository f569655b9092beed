// Arithmetic rounded toward +infinity, built from round-to-nearest operations:
// each function gives the bits the processor gives in its upward rounding mode,
// without touching the program's floating-point state (which some targets do
// not have, and which would leak into whatever runs next).
//
// Each one computes the round-to-nearest result and the exact error of it
// (Knuth's two-sum; Dekker's split product, since fused multiply-adds are kept
// out of the build), and steps one value up when the exact result lies above.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace lumbrisk::upward {

// The next double above x, for x neither NaN, +inf nor -0: a positive x
// (+0 included) moves up by one unit in its last place, a negative one down in
// magnitude; the largest finite becomes +inf, -inf the most negative finite.
inline double nextUp(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return std::bit_cast<double>(bits + ((bits >> 63) | 1));
}

// The same for floats.
inline float nextUp(float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    return std::bit_cast<float>(bits + ((bits >> 31) | 1));
}

// The exact error of s = a + b rounded to nearest: a + b = s + error, as long
// as s did not overflow.
inline double sumError(double a, double b, double s) {
    const double bb = s - a;
    return (a - (s - bb)) + (b - bb);
}

// The same for s = a - b.
inline double differenceError(double a, double b, double s) {
    const double bb = s - a;
    return (a - (s - bb)) - (b + bb);
}

// Sums whose error term came out NaN: an operand or the sum is infinite or
// NaN, or the error's own first difference overflowed.
double addOutside(double a, double b, double s);

// s, or the next double up where the exact sum lies above it.
inline double roundedUp(double a, double b, double s, double error) {
    if (error != error) return addOutside(a, b, s);
    // Without a branch: which way the error falls is as good as random.
    const auto bits = std::bit_cast<std::int64_t>(s);
    return std::bit_cast<double>(bits + (error > 0.0 ? (bits >> 63) | 1 : 0));
}

inline double add(double a, double b) {
    const double s = a + b;
    return roundedUp(a, b, s, sumError(a, b, s));
}

inline double sub(double a, double b) {
    const double s = a - b;
    return roundedUp(a, -b, s, differenceError(a, b, s));
}

// Dekker's split: hi holds the upper 26 bits of a, lo the rest, exactly.
struct Split {
    double hi, lo;
};
inline Split split(double a) {
    const double c = a * 134217729.0;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// The exact error of p = a * b rounded to nearest, from the halves of a and b.
inline double productError(Split a, Split b, double p) {
    return ((a.hi * b.hi - p) + a.hi * b.lo + a.lo * b.hi) + a.lo * b.lo;
}

// Magnitudes between these keep the split from overflowing and every partial
// product of the error clear of the subnormal range.
inline constexpr double smallestPlain = 0x1p-480;
inline constexpr double largestPlain = 0x1p+480;

inline bool plainProductOperand(double x) {
    const double m = x < 0.0 ? -x : x;
    return m >= smallestPlain && m <= largestPlain;
}

// Products and quotients of operands outside that range: zeros, infinities,
// NaNs, subnormals and huge values.
double mulOutside(double a, double b);
double divOutside(double a, double b);

inline double mul(double a, double b) {
    const double p = a * b;
    if (!plainProductOperand(a) || !plainProductOperand(b)) return mulOutside(a, b);
    return productError(split(a), split(b), p) > 0.0 ? nextUp(p) : p;
}

// Quotients of operands within these magnitudes keep the remainder exact.
inline constexpr double smallestPlainDivision = 0x1p-300;
inline constexpr double largestPlainDivision = 0x1p+300;

inline bool plainDivisionOperand(double x) {
    const double m = x < 0.0 ? -x : x;
    return m >= smallestPlainDivision && m <= largestPlainDivision;
}

inline double div(double a, double b) {
    const double q = a / b;
    if (!plainDivisionOperand(a) || !plainDivisionOperand(b)) return divOutside(a, b);
    // The remainder a - q·b is exact: q·b is close enough to a that the
    // first difference is exact, and its low part is what is left.
    const Split qs = split(q), bs = split(b);
    const double ph = q * b;
    const double pl = productError(qs, bs, ph);
    const double remainder = (a - ph) - pl;
    // The exact quotient lies above q when the remainder has b's sign.
    return remainder != 0.0 && (remainder > 0.0) == (b > 0.0) ? nextUp(q) : q;
}

// A double rounded up to a float. (Rounding up to a double first and then to
// a float gives the same float: directed rounding does not round twice.)
inline float toFloat(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? nextUp(f) : f;
}

// The chain p, p + step, (p + step) + step, ... of `count` values, each sum
// rounded up, into out; returns the value after them.
double progression(double p, double step, int count, double* out);

}  // namespace lumbrisk::upward
