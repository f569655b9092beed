// Correctly rounded sin, cos, tan, sinh, exp, log and pow from + - * / alone.
//
// Each function reduces its argument exactly (or to far more bits than the
// result needs), evaluates a short polynomial around a table point in
// double-double arithmetic and rounds once. A fast evaluation carries an error
// bound; when the bound straddles a rounding boundary (about one call in a
// thousand) a slower evaluation accurate to about 2^-100 decides. Products
// are split the Dekker way rather than fused, so no hardware feature changes a
// bit. The tables are computed from their series at compile time.
#include "dsp/maths.h"

#include "dsp/simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lumbrisk::maths {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Double-double arithmetic: a value hi + lo with |lo| <= ulp(hi) / 2.

struct DD {
    double hi;
    double lo;
};

constexpr double absolute(double x) { return x < 0.0 ? -x : x; }

// Exact when |a| >= |b| (or a is zero).
constexpr DD fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a = hi + lo with hi holding the upper 26 bits: exact below 2^996.
constexpr DD split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a * b exactly, as long as neither the product nor the factors are near the
// ends of the exponent range.
constexpr DD twoProd(double a, double b) {
    const double p = a * b;
    const DD x = split(a);
    const DD y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

constexpr DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    const DD t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = fastTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return fastTwoSum(s.hi, s.lo);
}

constexpr DD add(DD a, double b) {
    DD s = twoSum(a.hi, b);
    s.lo += a.lo;
    return fastTwoSum(s.hi, s.lo);
}

constexpr DD neg(DD a) { return {-a.hi, -a.lo}; }

constexpr DD mul(DD a, DD b) {
    DD p = twoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo);
}

constexpr DD mul(DD a, double b) {
    DD p = twoProd(a.hi, b);
    p.lo += a.lo * b;
    return fastTwoSum(p.hi, p.lo);
}

constexpr DD div(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = add(a, neg(mul(b, q1)));
    const double q2 = r.hi / b.hi;
    r = add(r, neg(mul(b, q2)));
    const double q3 = r.hi / b.hi;
    return add(fastTwoSum(q1, q2), q3);
}

constexpr DD div(DD a, double b) { return div(a, DD{b, 0.0}); }

// ---------------------------------------------------------------------------
// Constants. Each split constant has few enough bits that its product with
// any multiplier the reduction uses is exact.

constexpr DD pi128DD{0x1.921fb54442d18p-6, 0x1.1a62633145c07p-60};
constexpr DD ln2DD{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};

// pi / 128 in pieces of at most 28 bits (the last one rounded): n * piece is
// exact for |n| < 2^25.
constexpr double pi128Part[6] = {0x1.921fb54000000p-6,  0x1.10b4612000000p-36,
                                 -0x1.676733a000000p-66, -0x1.d1fc8f8000000p-95,
                                 -0x1.976b7ee000000p-124, 0x1.c1114cf98e804p-154};
constexpr double invPi128 = 0x1.45f306dc9c883p+5;  // 128 / pi

// ln 2 / 128 in pieces of 35, 35 and 53 bits: exact products for |n| < 2^18.
constexpr double ln2By128Part[3] = {0x1.62e42fefc0000p-8, -0x1.c610ca86c0000p-44,
                                    -0x1.c4c67fc0d0951p-83};
constexpr double invLn2By128 = 0x1.71547652b82fep+7;  // 128 / ln 2

// ln 2 in pieces of 42, 42 and 53 bits: exact products for |e| < 2^11.
constexpr double ln2Part[3] = {0x1.62e42fefa3800p-1, 0x1.ef35793c76800p-45,
                               -0x1.9ff0342542fc3p-90};

// The fraction 1/pi in 32-bit digits: digit k weighs 2^(-32 (k + 1)).
constexpr std::uint32_t invPiDigits[48] = {
    0x517cc1b7, 0x27220a94, 0xfe13abe8, 0xfa9a6ee0, 0x6db14acc, 0x9e21c820, 0xff28b1d5,
    0xef5de2b0, 0xdb92371d, 0x2126e970, 0x03249775, 0x04e8c90e, 0x7f0ef58e, 0x5894d39f,
    0x74411afa, 0x975da242, 0x74ce3813, 0x5a2fbf20, 0x9cc8eb1c, 0xc1a99cfa, 0x4e422fc5,
    0xdefc941d, 0x8ffc4bff, 0xef02cc07, 0xf79788c5, 0xad05368f, 0xb69b3f67, 0x93e584db,
    0xa7a31fb3, 0x4f2ff516, 0xba93dd63, 0xf5f2f8bd, 0x9e839cfb, 0xc5294975, 0x35fdafd8,
    0x8fc6ae84, 0x2b019823, 0x7e3db5d5, 0xf867de10, 0x4d7a1b0e, 0xd4f1c8b0, 0xaf730d84,
    0x32ccc2af, 0x8a503420, 0x46ffec40, 0x26b99398, 0x83030aab, 0x6539d464};

// ---------------------------------------------------------------------------
// Tables, summed from their Taylor series at compile time.

// sin and cos of a small angle (|a| <= pi / 4) to double-double accuracy.
constexpr DD sinSeries(DD a) {
    const DD a2 = mul(a, a);
    DD term = a;
    DD sum = a;
    for (int k = 2; k < 40; k += 2) {
        term = div(mul(term, neg(a2)), static_cast<double>(k * (k + 1)));
        sum = add(sum, term);
    }
    return sum;
}

constexpr DD cosSeries(DD a) {
    const DD a2 = mul(a, a);
    DD term{1.0, 0.0};
    DD sum{1.0, 0.0};
    for (int k = 1; k < 40; k += 2) {
        term = div(mul(term, neg(a2)), static_cast<double>(k * (k + 1)));
        sum = add(sum, term);
    }
    return sum;
}

// sin(j pi / 128) for j = 0 ... 255; cos(j pi / 128) is entry j + 64.
struct SineTable {
    DD v[256];
};

constexpr SineTable makeSineTable() {
    SineTable t{};
    DD quarter[65]{};  // sin(j pi / 128), j = 0 ... 64
    for (int j = 0; j <= 32; ++j) {
        const DD a = mul(pi128DD, static_cast<double>(j));
        quarter[j] = sinSeries(a);
        quarter[64 - j] = cosSeries(a);
    }
    quarter[0] = {0.0, 0.0};
    quarter[64] = {1.0, 0.0};
    for (int j = 0; j <= 64; ++j) t.v[j] = quarter[j];
    for (int j = 65; j < 128; ++j) t.v[j] = quarter[128 - j];
    for (int j = 128; j < 256; ++j) t.v[j] = neg(t.v[j - 128]);
    t.v[128] = {0.0, 0.0};
    return t;
}

constexpr SineTable sineTable = makeSineTable();

// exp(a) for |a| <= 1.
constexpr DD expSeries(DD a) {
    DD term{1.0, 0.0};
    DD sum{1.0, 0.0};
    for (int k = 1; k < 30; ++k) {
        term = div(mul(term, a), static_cast<double>(k));
        sum = add(sum, term);
    }
    return sum;
}

// 2^(j / 128) for j = 0 ... 127.
struct PowerTable {
    DD v[128];
};

constexpr PowerTable makePowerTable() {
    PowerTable t{};
    for (int j = 0; j < 128; ++j)
        t.v[j] = expSeries(div(mul(ln2DD, static_cast<double>(j)), 128.0));
    return t;
}

constexpr PowerTable powerTable = makePowerTable();

// ln a for a near 1, as 2 atanh((a - 1) / (a + 1)).
constexpr DD logSeries(DD a) {
    const DD u = div(add(a, -1.0), add(a, 1.0));
    const DD u2 = mul(u, u);
    DD power = u;
    DD sum = u;
    for (int k = 3; k < 60; k += 2) {
        power = mul(power, u2);
        sum = add(sum, div(power, static_cast<double>(k)));
    }
    return mul(sum, 2.0);
}

// Logarithm points: a mantissa m in [1, 2) with top seven fraction bits i is
// used as it is for i < 53 and halved otherwise, so that it lies in
// [0.707, 1.414); it is multiplied by inverse[i], close to one over the
// middle of its interval, leaving m * inverse[i] within 2^-7.4 of 1, and
// negLog[i] = -ln inverse[i]. The intervals next to 1 use exactly 1.
constexpr int logHalvedFrom = 53;

struct LogTable {
    double inverse[128];
    DD negLog[128];
};

constexpr LogTable makeLogTable() {
    LogTable t{};
    for (int i = 0; i < 128; ++i) {
        double centre = 1.0 + (i + 0.5) / 128.0;
        if (i >= logHalvedFrom) centre *= 0.5;
        const double inverse = i == 0 || i == 127 ? 1.0 : 1.0 / centre;
        t.inverse[i] = inverse;
        t.negLog[i] = inverse == 1.0 ? DD{0.0, 0.0} : neg(logSeries(DD{inverse, 0.0}));
    }
    return t;
}

constexpr LogTable logTable = makeLogTable();

// 1/k! and 1/(2k + 1) for the accurate series.
struct SeriesTables {
    DD inverseFactorial[26];
    DD inverseOdd[10];
};

constexpr SeriesTables makeSeriesTables() {
    SeriesTables t{};
    DD f{1.0, 0.0};
    for (int k = 0; k < 26; ++k) {
        if (k > 0) f = div(f, static_cast<double>(k));
        t.inverseFactorial[k] = f;
    }
    for (int k = 0; k < 10; ++k) t.inverseOdd[k] = div(DD{1.0, 0.0}, static_cast<double>(2 * k + 1));
    return t;
}

constexpr SeriesTables series = makeSeriesTables();

// a * b exactly: one fused multiply-add where the processor has it, Dekker's
// products otherwise. Both give the same two doubles.
template <bool Fused>
LUMBRISK_INLINE DD exactProduct(double a, double b) {
    if constexpr (Fused) {
        const double p = a * b;
        return {p, __builtin_fma(a, b, -p)};
    } else {
        return twoProd(a, b);
    }
}

// ---------------------------------------------------------------------------
// Rounding once.

constexpr double roundingShift = 0x1.8p52;  // adding and taking it off rounds to an integer

constexpr double powerOfTwo(int k) {  // -1022 <= k <= 1023
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// v * 2^k for a v already rounded to 53 bits and |v| in [0.5, 4): exact
// unless it overflows.
LUMBRISK_INLINE double scaleNormal(double v, int k) {
    if (k > 1000) return v * powerOfTwo(1000) * powerOfTwo(k - 1000);
    return v * powerOfTwo(k);
}

// Sets out to the double nearest v.hi + v.lo if every value within err of it
// rounds to the same double, and says whether it did. v is normalized
// (|v.lo| <= ulp(v.hi) / 2) and v.hi is normal.
LUMBRISK_INLINE bool roundOnce(DD v, double err, double& out) {
    const double left = v.hi + (v.lo - err);
    const double right = v.hi + (v.lo + err);
    out = left;
    return left == right;
}

// The same for (v.hi + v.lo) * 2^k, which may be subnormal; v is nonzero and
// normal.
bool roundScaled(DD v, double err, int k, double& out) {
    // Bring v to [1, 2) first.
    const int e = static_cast<int>((std::bit_cast<std::uint64_t>(v.hi) >> 52) & 0x7FF) - 1023;
    const double toUnit = powerOfTwo(-e);
    v = {v.hi * toUnit, v.lo * toUnit};
    err *= toUnit;
    k += e;
    if (k >= -1022) {
        if (!roundOnce(v, err, out)) return false;
        out = scaleNormal(out, k);
        return true;
    }
    // A subnormal or zero result: its spacing is 2^-1074, which is the
    // spacing of doubles in [1, 2) once the value is scaled by 2^1022 (below
    // 1 now) and moved up by 1.
    const int t = k + 1022;
    if (t < -60) {  // far below half the smallest subnormal
        out = v.hi < 0.0 ? -0.0 : 0.0;
        return true;
    }
    const double s = powerOfTwo(t);
    const double one = v.hi < 0.0 ? -1.0 : 1.0;
    const DD w = twoSum(one, v.hi * s);
    const double lo = v.lo * s;
    const double d = err * s;
    const double left = w.hi + (w.lo + (lo - d));
    const double right = w.hi + (w.lo + (lo + d));
    if (left != right) return false;
    out = (left - one) * powerOfTwo(-1022);
    return true;
}

// For the rare value whose accurate error bound still straddles a boundary.
double roundAnyway(DD v, int k) {
    double out = 0.0;
    roundScaled(v, 0.0, k, out);
    return out;
}

// The double nearest 1 + m for |m| < 2^-20, m accurate to far below 2^-106.
// Near 1 a double-double cannot tell a value from the halfway point it is
// 2^-107 away from (exp(2^-53) is one), so this rounds m itself to the
// spacing of the doubles beside 1.
double roundNearOne(DD m) {
    const double scale = m.hi >= 0.0 ? 0x1p52 : 0x1p53;
    const double qh = m.hi * scale;
    const double ql = m.lo * scale;
    const double n = (qh + roundingShift) - roundingShift;
    const double f = qh - n;  // exact, within [-1/2, 1/2]
    double k = n;
    if (f == 0.5 || f == -0.5) {
        // A tie in the leading part: the trailing part decides, and only a
        // true tie goes to the even neighbour.
        const double up = n + f + f;  // the other candidate
        if ((f > 0.0 && ql > 0.0) || (f < 0.0 && ql < 0.0))
            k = up;
        else if (ql == 0.0)
            k = std::fmod(n, 2.0) == 0.0 ? n : up;
    }
    return 1.0 + k / scale;
}

// ---------------------------------------------------------------------------
// Sine and cosine.

// x = (j + 256 m) pi / 128 + r for some integer m, with the error bound of r.
struct Reduced {
    int j;
    DD r;
    double err;
};

// For |x| < 2^19: Cody and Waite's subtraction of n pi / 128 in pieces (all
// six of them; the quick path inlines its own with four).
Reduced reduceSmall(double x) {
    const double n = (x * invPi128 + roundingShift) - roundingShift;
    const double a = x - n * pi128Part[0];  // exact: a and n pi/128 are close
    DD r = twoSum(a, -n * pi128Part[1]);
    for (int i = 2; i < 6; ++i) r = add(r, -n * pi128Part[i]);
    const int j = static_cast<int>(static_cast<std::int64_t>(n) & 255);
    return {j, r, 0x1p-138};
}

// Bits [pos, pos + 64) of a little-endian number of 32-bit limbs.
std::uint64_t bitsAt(const std::uint64_t* limb, int limbs, int pos) {
    std::uint64_t v = 0;
    for (int b = 0; b < 64; b += 32) {
        const int p = pos + b;
        const int i = p >> 5;
        const int s = p & 31;
        std::uint64_t word = 0;
        if (i >= 0 && i < limbs) word = limb[i] >> s;
        if (s != 0 && i + 1 >= 0 && i + 1 < limbs) word |= limb[i + 1] << (32 - s);
        v |= (word & 0xFFFFFFFFu) << b;
    }
    return v;
}

// For 2^19 <= |x| < inf: x 128 / pi reduced modulo 256 in integers, with the
// digits of 1/pi that matter for x's exponent (Payne and Hanek's method).
Reduced reduceLarge(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1075;  // |x| = m 2^e
    const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // x 128/pi = sum over k of m c_k 2^(e + 7 - 32 (k + 1)); the terms with an
    // exponent of 8 or more are multiples of 256 and drop out.
    const int k0 = e >= 1 ? (e - 1) / 32 : 0;  // first digit kept
    constexpr int kept = 9;
    constexpr int limbs = kept + 3;
    std::uint64_t acc[limbs] = {};
    const std::uint64_t mh = m >> 32;
    const std::uint64_t ml = m & 0xFFFFFFFFu;
    for (int k = k0; k < k0 + kept; ++k) {
        const std::uint64_t c = invPiDigits[k];
        const int at = k0 + kept - 1 - k;  // limb of the term m c_k
        const std::uint64_t pl = ml * c;
        const std::uint64_t ph = mh * c;
        acc[at] += pl & 0xFFFFFFFFu;
        acc[at + 1] += (pl >> 32) + (ph & 0xFFFFFFFFu);
        acc[at + 2] += ph >> 32;
    }
    for (int i = 0; i + 1 < limbs; ++i) {
        acc[i + 1] += acc[i] >> 32;
        acc[i] &= 0xFFFFFFFFu;
    }
    // The binary point lies `point` bits above the bottom of acc.
    const int point = 32 * (k0 + kept) - (e + 7);
    int j = static_cast<int>(bitsAt(acc, limbs, point) & 255);
    std::uint64_t f[3] = {bitsAt(acc, limbs, point - 64), bitsAt(acc, limbs, point - 128),
                          bitsAt(acc, limbs, point - 192)};
    double sign = 1.0;
    if (f[0] >> 63) {  // a fraction of a half or more: count from the next n
        j = (j + 1) & 255;
        sign = -1.0;
        // 2^192 - f
        f[2] = ~f[2] + 1;
        f[1] = ~f[1] + (f[2] == 0 ? 1 : 0);
        f[0] = ~f[0] + (f[2] == 0 && f[1] == 0 ? 1 : 0);
    }
    DD frac{0.0, 0.0};
    for (int i = 5; i >= 0; --i) {
        const std::uint64_t piece = (f[i / 2] >> (i % 2 == 0 ? 32 : 0)) & 0xFFFFFFFFu;
        frac = add(frac, static_cast<double>(piece) * powerOfTwo(-32 * (i + 1)));
    }
    DD r = mul(mul(frac, pi128DD), sign);
    if (x < 0.0) {
        j = (256 - j) & 255;
        r = neg(r);
    }
    return {j, r, absolute(r.hi) * 0x1p-100 + 0x1p-200};
}

// sin(j pi / 128 + r) to about 2^-100, from the double-double series of
// sin r and cos r (|r| <= pi / 256: to r^13 and r^12).
DD sinAccurate(const Reduced& q, double& err) {
    const DD s = sineTable.v[q.j & 255];
    const DD c = sineTable.v[(q.j + 64) & 255];
    const DD r2 = mul(q.r, q.r);
    // Horner's rule on r^2 with the alternating coefficients 1/k!.
    DD sinPoly = series.inverseFactorial[13];
    DD cosPoly = series.inverseFactorial[12];
    for (int m = 5; m >= 0; --m) {
        const DD sc = series.inverseFactorial[2 * m + 1];
        const DD cc = series.inverseFactorial[2 * m];
        sinPoly = add(m % 2 == 0 ? sc : neg(sc), mul(r2, sinPoly));
        cosPoly = add(m % 2 == 0 ? cc : neg(cc), mul(r2, cosPoly));
    }
    const DD v = add(mul(s, cosPoly), mul(c, mul(q.r, sinPoly)));
    err = absolute(v.hi) * 0x1p-98 + q.err;
    return v;
}

// sin(j pi / 128 + r) quickly, rounded when the error bound allows. Written
// without branches, so that a loop of them runs in vector lanes.
template <bool Fused>
LUMBRISK_INLINE bool sinQuick(std::int64_t j, double r, double rLow, double reductionErr,
                              double& out) {
    const DD s = sineTable.v[j & 255];
    const DD c = sineTable.v[(j + 64) & 255];
    const double r2 = r * r;
    const double r4 = r2 * r2;
    // sin r - r and cos r - 1, to r^9 and r^8 (|r| <= pi / 256)
    const double sinTail = r * r2 *
                           ((-0x1.5555555555555p-3 + r2 * 0x1.1111111111111p-7) +
                            r4 * (-0x1.a01a01a01a01ap-13 + r2 * 0x1.71de3a556c734p-19));
    const double cosTail =
        r2 * ((-0.5 + r2 * 0x1.5555555555555p-5) +
              r4 * (-0x1.6c16c16c16c17p-10 + r2 * 0x1.a01a01a01a01ap-16));
    const DD p = exactProduct<Fused>(c.hi, r);
    // |s.hi| >= sin(pi/128) > |c r| unless s.hi is 0: the sum is exact.
    const DD t = fastTwoSum(s.hi, p.hi);
    // Summed as a tree: the additions do not wait on one another.
    const double tail = ((t.lo + p.lo) + (s.lo + c.lo * r)) +
                        ((c.hi * rLow + s.hi * (cosTail - r * rLow)) + c.hi * sinTail);
    const DD v = fastTwoSum(t.hi, tail);
    const bool decided = roundOnce(v, absolute(v.hi) * 0x1p-62 + reductionErr, out);
    return decided & (v.hi != 0.0);
}

// The quick sine (shift 0) or cosine (shift 64) of x with |x| < 2^19: Cody
// and Waite's reduction with four pieces of pi / 128 (error below 2^-90).
template <bool Fused>
LUMBRISK_INLINE bool sinQuickSmall(double x, int shift, double& out) {
    const double shifted = x * invPi128 + roundingShift;
    const double n = shifted - roundingShift;
    // The low bits of `shifted` hold n in two's complement.
    const std::int64_t j = std::bit_cast<std::int64_t>(shifted) + shift;
    const double a = x - n * pi128Part[0];  // exact: a and n pi/128 are close
    const DD r0 = twoSum(a, -n * pi128Part[1]);
    const DD r = twoSum(r0.hi, r0.lo - (n * pi128Part[2] + n * pi128Part[3]));
    return sinQuick<Fused>(j, r.hi, r.lo, 0x1p-90, out);
}

double sinSlow(double x, int shift) {
    Reduced q = absolute(x) < 0x1p19 ? reduceSmall(x) : reduceLarge(x);
    q.j += shift;
    double err = 0.0;
    const DD v = sinAccurate(q, err);
    double out = 0.0;
    if (roundScaled(v, err, 0, out)) return out;
    return roundAnyway(v, 0);
}

// sin x, or cos x = sin(x + pi/2) with a shift of 64; |x| >= 2^-27 finite.
template <bool Fused>
LUMBRISK_INLINE double sinOrCos(double x, int shift) {
    double out;
    if (absolute(x) < 0x1p19) {
        if (sinQuickSmall<Fused>(x, shift, out)) return out;
    } else {
        const Reduced q = reduceLarge(x);
        if (sinQuick<Fused>(q.j + shift, q.r.hi, q.r.lo, q.err, out)) return out;
    }
    return sinSlow(x, shift);
}

// ---------------------------------------------------------------------------
// Exponential.

// exp(x) = (v.hi + v.lo) 2^k
struct Scaled {
    DD v;
    int k;
};

struct ExpReduced {
    std::int64_t j;
    std::int64_t k;
    double r;
    double rLow;
};

// x - n ln2/128 for the n nearest x 128 / ln 2; |x.hi| <= 746.
LUMBRISK_INLINE ExpReduced reduceExp(DD x) {
    const double shifted = x.hi * invLn2By128 + roundingShift;
    const double n = shifted - roundingShift;
    const double a = x.hi - n * ln2By128Part[0];  // exact
    const DD r = twoSum(a, -n * ln2By128Part[1]);
    const double rLow = r.lo + (x.lo - n * ln2By128Part[2]);
    // The low bits of `shifted` hold n in two's complement (read from the
    // bits, the integer needs no conversion that vector lanes lack).
    const auto ni = static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(shifted) -
                                              std::bit_cast<std::uint64_t>(roundingShift));
    return {ni & 127, ni >> 7, r.hi, rLow};
}

// Quick: relative error below 2^-64.
template <bool Fused>
LUMBRISK_INLINE Scaled expQuick(DD x) {
    const ExpReduced q = reduceExp(x);
    const DD t = powerTable.v[q.j];
    const double r = q.r;
    const double r2 = r * r;
    // exp(r) - 1 - r, to r^6 (|r| <= ln2 / 256)
    const double tail = r2 * ((0.5 + r * 0x1.5555555555555p-3) +
                              r2 * ((0x1.5555555555555p-5 + r * 0x1.1111111111111p-7) +
                                    r2 * 0x1.6c16c16c16c17p-10));
    const DD p = exactProduct<Fused>(t.hi, r);
    const DD s = fastTwoSum(t.hi, p.hi);
    const double rest =
        (s.lo + p.lo) + (t.hi * ((q.rLow + tail) + r * q.rLow) + (t.lo + t.lo * r));
    return {fastTwoSum(s.hi, rest), static_cast<int>(q.k)};
}

// Accurate to about 2^-102.
Scaled expAccurate(DD x) {
    const ExpReduced q = reduceExp(x);
    const DD r = twoSum(q.r, q.rLow);
    // exp(r) - 1 = r (1 + r/2! + ... + r^10/11!)
    DD poly = series.inverseFactorial[11];
    for (int k = 10; k >= 1; --k) poly = add(series.inverseFactorial[k], mul(r, poly));
    const DD t = powerTable.v[q.j];
    return {add(t, mul(t, mul(r, poly))), static_cast<int>(q.k)};
}

constexpr double expOverflow = 709.7827128933841;    // above: exp > DBL_MAX + ulp/2
constexpr double expUnderflow = -745.1332191019412;  // below: exp < 2^-1075

double expSlow(DD x, double relErr, double sign) {
    const Scaled e = expAccurate(x);
    const DD v{sign * e.v.hi, sign * e.v.lo};
    double out = 0.0;
    if (roundScaled(v, absolute(v.hi) * (0x1p-99 + relErr), e.k, out)) return out;
    return roundAnyway(v, e.k);
}

// exp of a double-double argument known to relErr (absolute), times sign.
template <bool Fused>
LUMBRISK_INLINE double expOf(DD x, double relErr, double sign) {
    if (x.hi > expOverflow + 1e-9) return sign * inf;
    if (x.hi < expUnderflow - 1e-9) return sign * 0.0;
    const Scaled e = expQuick<Fused>(x);
    double out;
    const double err = absolute(e.v.hi) * (0x1p-64 + relErr);
    if (e.k >= -1021 && e.k <= 1022) {
        // A normal result: the scaling is exact.
        if (roundOnce(e.v, err, out)) return sign * out * powerOfTwo(e.k);
    } else if (roundScaled(DD{sign * e.v.hi, sign * e.v.lo}, err, e.k, out)) {
        return out;
    }
    return expSlow(x, relErr, sign);
}

// ---------------------------------------------------------------------------
// Logarithm.

struct LogReduced {
    int e;
    int i;
    DD r;  // m inverse[i] - 1, exactly
};

// x = 2^e m, m = (1 + r) / inverse[i]; x finite and positive.
template <bool Fused>
LUMBRISK_INLINE LogReduced reduceLog(double x) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    int e = static_cast<int>(bits >> 52) - 1023;
    if (e == -1023) {  // subnormal
        bits = std::bit_cast<std::uint64_t>(x * 0x1p54);
        e = static_cast<int>(bits >> 52) - 1023 - 54;
    }
    const int i = static_cast<int>((bits >> 45) & 127);
    double m = std::bit_cast<double>((bits & ((std::uint64_t{1} << 52) - 1)) |
                                     (std::uint64_t{1023} << 52));
    if (i >= logHalvedFrom) {
        m *= 0.5;
        ++e;
    }
    const DD p = exactProduct<Fused>(m, logTable.inverse[i]);
    return {e, i, twoSum(p.hi - 1.0, p.lo)};  // p.hi - 1 is exact
}

// Quick: relative error below 2^-66 (hi + lo unrounded), from the reduced
// argument's parts (the exponent as a double).
template <bool Fused>
LUMBRISK_INLINE DD logQuickParts(double e, std::int64_t i, DD qr) {
    const double r = qr.hi;
    const DD r2 = exactProduct<Fused>(r, r);
    const double s = r2.hi;
    // ln(1 + r) - r + r^2/2, from r^3 to r^11 (|r| <= 2^-7)
    const double cubic =
        r * s *
        ((0x1.5555555555555p-2 - r * 0.25) +
         s * ((0.2 - r * 0x1.5555555555555p-3) +
              s * ((0x1.2492492492492p-3 - r * 0.125) +
                   s * ((0x1.c71c71c71c71cp-4 - r * 0.1) + s * 0x1.745d1745d1746p-4))));
    const DD& l = logTable.negLog[i];
    const DD a = twoSum(e * ln2Part[0], l.hi);
    const DD b = twoSum(a.hi, r);
    const DD c = twoSum(b.hi, -0.5 * s);
    const double tail = (a.lo + b.lo + c.lo) + (e * ln2Part[1] + l.lo) +
                        (qr.lo - 0.5 * r2.lo - r * qr.lo) + cubic;
    return fastTwoSum(c.hi, tail);
}

template <bool Fused>
LUMBRISK_INLINE DD logQuick(const LogReduced& q) {
    return logQuickParts<Fused>(q.e, q.i, q.r);
}

// Accurate to about 2^-102.
DD logAccurate(const LogReduced& q) {
    // ln(1 + r) = 2 atanh(u), u = r / (2 + r), to u^15.
    const DD u = div(q.r, add(q.r, 2.0));
    const DD u2 = mul(u, u);
    DD poly = series.inverseOdd[7];
    for (int k = 6; k >= 0; --k) poly = add(series.inverseOdd[k], mul(poly, u2));
    const DD log1p = mul(mul(u, poly), 2.0);
    const double e = q.e;
    DD sum = add(logTable.negLog[q.i], log1p);
    sum = add(sum, twoProd(e, ln2Part[1]));
    sum = add(sum, e * ln2Part[2]);
    return add(sum, e * ln2Part[0]);
}

double logSlow(const LogReduced& q) {
    const DD v = logAccurate(q);
    double out = 0.0;
    if (roundScaled(v, absolute(v.hi) * 0x1p-99, 0, out)) return out;
    return roundAnyway(v, 0);
}

// ---------------------------------------------------------------------------
// Power.

// exp(z) - 1 = z + z^2/2 + z^3/6 + z^4/24 for |z| < 2^-30 (the next term is
// below 2^-150 of it).
DD expMinusOneTiny(DD z) {
    const DD z2 = mul(z, z);
    const double z3 = z2.hi * z.hi;
    return add(z, add(mul(z2, 0.5), z3 * (1.0 / 6.0) + z3 * z.hi * (1.0 / 24.0)));
}

double powSlow(const LogReduced& q, double y, double sign) {
    const DD z = mul(logAccurate(q), y);
    if (absolute(z.hi) < 0x1p-30) return sign * roundNearOne(expMinusOneTiny(z));
    if (z.hi > expOverflow + 1e-9) return sign * inf;
    if (z.hi < expUnderflow - 1e-9) return sign * 0.0;
    return expSlow(z, 0x1p-99 * absolute(z.hi) + 0x1p-104, sign);
}

// x^n for a whole n with 2 <= |n| <= 256 by squaring in double-double, when
// no product comes near the ends of the exponent range; each product adds at
// most 2^-103 to the relative error. Says whether it could decide.
template <bool Fused>
bool integerPower(double ax, double y, double& out) {
    const int e = static_cast<int>((std::bit_cast<std::uint64_t>(ax) >> 52) & 0x7FF) - 1023;
    const int n = static_cast<int>(absolute(y));
    if (n > 256 || e <= -1023 || n * (absolute(static_cast<double>(e)) + 1.0) > 900.0) return false;
    DD base{ax, 0.0};
    DD result{1.0, 0.0};
    for (int k = n;; k >>= 1) {
        if (k & 1) {
            DD p = exactProduct<Fused>(result.hi, base.hi);
            p.lo += result.hi * base.lo + result.lo * base.hi;
            result = fastTwoSum(p.hi, p.lo);
        }
        if (k <= 1) break;
        DD p = exactProduct<Fused>(base.hi, base.hi);
        p.lo += 2.0 * (base.hi * base.lo);
        base = fastTwoSum(p.hi, p.lo);
    }
    if (y < 0.0) result = div(DD{1.0, 0.0}, result);
    return roundOnce(result, absolute(result.hi) * 0x1p-94, out);
}

// |x|^y times sign for finite nonzero x and y, x != 1, |y| <= 2^64.
template <bool Fused>
LUMBRISK_INLINE double powFinite(double ax, double y, double sign) {
    double out;
    if (absolute(y) <= 256.0 && static_cast<double>(static_cast<int>(y)) == y &&
        integerPower<Fused>(ax, y, out))
        return sign * out;
    const LogReduced q = reduceLog<Fused>(ax);
    const DD l = logQuick<Fused>(q);
    DD z = exactProduct<Fused>(l.hi, y);
    z = fastTwoSum(z.hi, z.lo + l.lo * y);
    if (z.hi > expOverflow + 1.0) return sign * inf;
    if (z.hi < expUnderflow - 1.0) return sign * 0.0;
    if (z.hi <= expOverflow && z.hi >= -708.0 && absolute(z.hi) >= 0x1p-29) {
        const Scaled e = expQuick<Fused>(z);
        const double err = absolute(e.v.hi) * (0x1p-64 + 0x1p-66 * absolute(z.hi) + 0x1p-100);
        if (e.k >= -1021 && e.k <= 1022 && roundOnce(e.v, err, out))
            return sign * out * powerOfTwo(e.k);
    }
    return powSlow(q, y, sign);
}

// ---------------------------------------------------------------------------
// Hyperbolic sine.

DD sinhAccurate(double a, int& k) {
    k = 0;
    if (a < 0.5) {
        // a (1 + a^2/3! + ... + a^24/25!)
        const DD a2 = twoProd(a, a);
        DD poly = series.inverseFactorial[25];
        for (int m = 11; m >= 0; --m) poly = add(series.inverseFactorial[2 * m + 1], mul(poly, a2));
        return mul(poly, a);
    }
    // exp(a) = v 2^k; sinh a = 2^(k - 1) (v - 2^-2k / v)
    const Scaled e = expAccurate(DD{a, 0.0});
    k = e.k - 1;
    if (e.k > 60) return e.v;
    return add(e.v, neg(mul(div(DD{1.0, 0.0}, e.v), powerOfTwo(-2 * e.k))));
}

double sinhSlow(double x) {
    int k = 0;
    DD v = sinhAccurate(absolute(x), k);
    if (x < 0.0) v = neg(v);
    double out = 0.0;
    if (roundScaled(v, absolute(v.hi) * 0x1p-96, k, out)) return out;
    return roundAnyway(v, k);
}

// |x| in [2^-26, 711]
template <bool Fused>
LUMBRISK_INLINE double sinhFinite(double x) {
    const double a = absolute(x);
    const double sign = x < 0.0 ? -1.0 : 1.0;
    double out;
    if (a < 0.5) {
        // a + a^3/6 with a^3/6 carried to double-double, the rest in double.
        const DD a2 = exactProduct<Fused>(a, a);
        const DD a3 = exactProduct<Fused>(a, a2.hi);
        const double a3Low = a3.lo + a * a2.lo;
        const DD sixth{0x1.5555555555555p-3, 0x1.5555555555555p-57};
        const DD c = exactProduct<Fused>(a3.hi, sixth.hi);
        const double s = a2.hi;
        // a^5/5! + ... + a^17/17!
        const double rest =
            a3.hi * s *
            ((0x1.1111111111111p-7 + s * 0x1.a01a01a01a01ap-13) +
             s * s *
                 ((0x1.71de3a556c734p-19 + s * 0x1.ae64567f544e4p-26) +
                  s * s * (0x1.6124613a86d09p-33 + s * 0x1.ae7f3e733b81fp-41 + s * s * 0x1.952c77030ad4ap-49)));
        const DD t = fastTwoSum(a, c.hi);
        const double tail = t.lo + c.lo + (a3.hi * sixth.lo + a3Low * sixth.hi) + rest;
        const DD v = fastTwoSum(t.hi, tail);
        if (roundOnce(v, v.hi * 0x1p-62, out)) return sign * out;
    } else if (a < 700.0) {
        // (exp(a) - exp(-a)) / 2 with exp(a) = v 2^k; the difference loses at
        // most a bit and a half.
        const Scaled e = expQuick<Fused>(DD{a, 0.0});
        const double inv = 1.0 / e.v.hi;
        // 1/v to double-double: inv + (1 - v inv) / v
        const DD vi = exactProduct<Fused>(e.v.hi, inv);
        const double invLow = ((1.0 - vi.hi) - vi.lo - e.v.lo * inv) * inv;
        const double scale = e.k > 60 ? 0.0 : powerOfTwo(-2 * e.k);
        const DD d = twoSum(e.v.hi, -inv * scale);
        const double tail = d.lo + (e.v.lo - invLow * scale);
        const DD v = fastTwoSum(d.hi, tail);
        if (e.k <= 1023 && roundOnce(v, v.hi * 0x1p-62, out))
            return sign * scaleNormal(out, e.k - 1);
    }
    return sinhSlow(x);
}

// ---------------------------------------------------------------------------
// The functions, each in a plain and (on x86) a fused-multiply-add variant
// that give the same bits.

template <bool Fused>
LUMBRISK_INLINE double sinOf(double x) {
    const double a = absolute(x);
    if (!(a < inf)) return x - x;
    if (a < 0x1p-26) return x;  // x - x^3/6 rounds to x
    return sinOrCos<Fused>(x, 0);
}

template <bool Fused>
LUMBRISK_INLINE double cosOf(double x) {
    const double a = absolute(x);
    if (!(a < inf)) return x - x;
    if (a < 0x1p-27) return 1.0;  // 1 - x^2/2 rounds to 1
    return sinOrCos<Fused>(x, 64);
}

template <bool Fused>
LUMBRISK_INLINE double expOfDouble(double x) {
    if (x != x) return x;
    if (absolute(x) < 0x1p-54) return 1.0 + x;  // rounds as exp(x) does
    if (absolute(x) < 0x1p-30) return roundNearOne(expMinusOneTiny(DD{x, 0.0}));
    return expOf<Fused>(DD{x, 0.0}, 0.0, 1.0);
}

template <bool Fused>
LUMBRISK_INLINE double logOf(double x) {
    if (!(x > 0.0)) {
        if (x == 0.0) return -inf;
        return x != x ? x : std::numeric_limits<double>::quiet_NaN();
    }
    if (x == inf) return x;
    if (x == 1.0) return 0.0;
    const LogReduced q = reduceLog<Fused>(x);
    const DD v = logQuick<Fused>(q);
    double out;
    if (roundOnce(v, absolute(v.hi) * 0x1p-66, out)) return out;
    return logSlow(q);
}

template <bool Fused>
LUMBRISK_INLINE double powOf(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    const double ay = absolute(y);
    const bool yInteger = ay >= 0x1p53 || static_cast<double>(static_cast<std::int64_t>(y)) == y;
    const bool yOdd = yInteger && ay < 0x1p53 && (static_cast<std::int64_t>(y) & 1) != 0;
    const double ax = absolute(x);
    if (ay == inf) {
        if (ax == 1.0) return 1.0;
        return (ax > 1.0) == (y > 0.0) ? inf : 0.0;
    }
    if (ax == 0.0 || ax == inf) {
        // 0 and infinity mirror each other; the sign survives odd powers.
        const double magnitude = (ax == inf) == (y > 0.0) ? inf : 0.0;
        return yOdd && std::bit_cast<std::int64_t>(x) < 0 ? -magnitude : magnitude;
    }
    if (x < 0.0 && !yInteger) return std::numeric_limits<double>::quiet_NaN();
    const double sign = x < 0.0 && yOdd ? -1.0 : 1.0;
    if (y == 1.0) return x;
    if (y == 2.0) return x * x;  // one rounding, as wanted
    if (ay > 0x1p64) return (ax > 1.0) == (y > 0.0) ? inf : 0.0;  // |y ln x| > 2^11
    return powFinite<Fused>(ax, y, sign);
}

template <bool Fused>
LUMBRISK_INLINE double sinhOf(double x) {
    const double a = absolute(x);
    if (!(a < inf)) return x + x;  // NaN, or the infinity itself
    if (a < 0x1p-26) return x;     // x + x^3/6 rounds to x
    if (a > 711.0) return x > 0.0 ? inf : -inf;
    return sinhFinite<Fused>(x);
}

double sinPlain(double x) { return sinOf<false>(x); }
double cosPlain(double x) { return cosOf<false>(x); }
double expPlain(double x) { return expOfDouble<false>(x); }
double logPlain(double x) { return logOf<false>(x); }
double powPlain(double x, double y) { return powOf<false>(x, y); }
double sinhPlain(double x) { return sinhOf<false>(x); }

#ifdef LUMBRISK_X86
LUMBRISK_FMA double sinFused(double x) { return sinOf<true>(x); }
LUMBRISK_FMA double cosFused(double x) { return cosOf<true>(x); }
LUMBRISK_FMA double expFused(double x) { return expOfDouble<true>(x); }
LUMBRISK_FMA double logFused(double x) { return logOf<true>(x); }
LUMBRISK_FMA double powFused(double x, double y) { return powOf<true>(x, y); }
LUMBRISK_FMA double sinhFused(double x) { return sinhOf<true>(x); }
#else
double sinFused(double x) { return sinPlain(x); }
double cosFused(double x) { return cosPlain(x); }
double expFused(double x) { return expPlain(x); }
double logFused(double x) { return logPlain(x); }
double powFused(double x, double y) { return powPlain(x, y); }
double sinhFused(double x) { return sinhPlain(x); }
#endif

bool fused() {
    static const bool has = cpuHasFma();
    return has;
}

// The quick sines of a run of arguments, deciding each or leaving it to the
// full function; the loop has no branches and runs in vector lanes.
template <bool Fused>
LUMBRISK_INLINE void sinQuickEach(const double* __restrict x, double* __restrict out,
                                  std::uint8_t* __restrict decided, int count, int shift) {
    for (int i = 0; i < count; ++i) {
        double o;
        decided[i] = sinQuickSmall<Fused>(x[i], shift, o);
        out[i] = o;
    }
}

// The quick logarithm of a normal x other than 1, rounded when the error
// bound allows; the other arguments come out undecided. reduceLog and logOf
// without branches: the same operations on the same values.
template <bool Fused>
LUMBRISK_INLINE bool logQuickLane(double x, double& out) {
    // Every argument runs through the same steps (any bits give some
    // finite index and exponent); the ones the steps do not fit are dropped
    // at the end. Only selections between values, no operations that run
    // on one side of a branch: those keep the compiler from using lanes.
    const bool ordinary = (x >= 0x1p-1022) & (x < inf) & (x != 1.0);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const auto i = static_cast<std::int64_t>((bits >> 45) & 127);
    const std::uint64_t halved = i >= logHalvedFrom ? 1 : 0;
    // The biased exponent (plus one where m is halved) read as a double,
    // exactly: it is a small integer.
    const double biased =
        std::bit_cast<double>(((bits >> 52) + halved) | std::bit_cast<std::uint64_t>(0x1p52)) -
        0x1p52;
    const double e = biased - 1023.0;
    // m, or m / 2, from its bits.
    const double m = std::bit_cast<double>((bits & ((std::uint64_t{1} << 52) - 1)) |
                                           ((1023 - halved) << 52));
    const DD p = exactProduct<Fused>(m, logTable.inverse[i]);
    const DD v = logQuickParts<Fused>(e, i, twoSum(p.hi - 1.0, p.lo));
    const bool decided = roundOnce(v, absolute(v.hi) * 0x1p-66, out);
    return decided & ordinary;
}

// The quick exponential of an x with 2^-30 <= |x| <= 708 and a normal result,
// as expOfDouble and expOf give it; the other arguments come out undecided.
template <bool Fused>
LUMBRISK_INLINE bool expQuickLane(double x, double& out) {
    const double a = absolute(x);
    const bool ordinary = (a >= 0x1p-30) & (a <= 708.0);
    const Scaled e = expQuick<Fused>(DD{x, 0.0});
    double rounded;
    const bool decided = roundOnce(e.v, absolute(e.v.hi) * 0x1p-64, rounded);
    const bool normal = (e.k >= -1021) & (e.k <= 1022);
    // (Clamped rather than selected: the scaling stays one operation on
    // every lane.)
    out = rounded * powerOfTwo(std::min(std::max(e.k, -1021), 1022));
    return decided & ordinary & normal;
}

template <bool Fused>
LUMBRISK_INLINE void logQuickEach(const double* __restrict x, double* __restrict out,
                                  std::uint8_t* __restrict decided, int count) {
    for (int i = 0; i < count; ++i) {
        double o;
        decided[i] = logQuickLane<Fused>(x[i], o);
        out[i] = o;
    }
}

template <bool Fused>
LUMBRISK_INLINE void expQuickEach(const double* __restrict x, double* __restrict out,
                                  std::uint8_t* __restrict decided, int count) {
    for (int i = 0; i < count; ++i) {
        double o;
        decided[i] = expQuickLane<Fused>(x[i], o);
        out[i] = o;
    }
}

#ifdef LUMBRISK_X86
__attribute__((target("avx2,fma"))) void logQuickEachAvx2(const double* x, double* out,
                                                          std::uint8_t* decided, int count) {
    logQuickEach<true>(x, out, decided, count);
}

__attribute__((target("avx2,fma"))) void expQuickEachAvx2(const double* x, double* out,
                                                          std::uint8_t* decided, int count) {
    expQuickEach<true>(x, out, decided, count);
}

__attribute__((target("avx2,fma"))) void sinQuickEachAvx2(const double* x, double* out,
                                                          std::uint8_t* decided, int count,
                                                          int shift) {
    sinQuickEach<true>(x, out, decided, count, shift);
}

bool avx2Lanes() {
    static const bool has = cpuHasAvx2() && cpuHasFma();
    return has;
}
#endif

void sinOrCosEach(const double* x, double* out, int count, int shift) {
    constexpr int run = 256;
    std::uint8_t decided[run];
    for (int at = 0; at < count; at += run) {
        const int n = count - at < run ? count - at : run;
        bool lanes = false;
#ifdef LUMBRISK_X86
        lanes = avx2Lanes();
        if (lanes) sinQuickEachAvx2(x + at, out + at, decided, n, shift);
#endif
        for (int i = 0; i < n; ++i) {
            const double a = absolute(x[at + i]);
            if (!lanes || !decided[i] || !(a >= 0x1p-26 && a < 0x1p19))
                out[at + i] = shift == 0 ? sin(x[at + i]) : cos(x[at + i]);
        }
    }
}

// Each argument's quick result where it decides, the full function's
// otherwise. Where there are no vector lanes to ask for, the plain loop is
// left to the compiler to run in what lanes the target has.
template <void (*QuickAvx2)(const double*, double*, std::uint8_t*, int),
          void (*QuickPlain)(const double*, double*, std::uint8_t*, int), double (*Full)(double)>
void eachOf(const double* x, double* out, int count, bool plainLanes = false) {
    constexpr int run = 256;
    std::uint8_t decided[run];
    for (int at = 0; at < count; at += run) {
        const int n = count - at < run ? count - at : run;
#ifdef LUMBRISK_X86
        if (plainLanes) {
            QuickPlain(x + at, out + at, decided, n);
        } else if (avx2Lanes()) {
            QuickAvx2(x + at, out + at, decided, n);
        } else {
            for (int i = 0; i < n; ++i) out[at + i] = Full(x[at + i]);
            continue;
        }
#else
        (void)plainLanes;
        QuickPlain(x + at, out + at, decided, n);
#endif
        for (int i = 0; i < n; ++i)
            if (!decided[i]) out[at + i] = Full(x[at + i]);
    }
}

void logQuickEachPlain(const double* x, double* out, std::uint8_t* decided, int count) {
    logQuickEach<false>(x, out, decided, count);
}

void expQuickEachPlain(const double* x, double* out, std::uint8_t* decided, int count) {
    expQuickEach<false>(x, out, decided, count);
}

}  // namespace

double sin(double x) { return fused() ? sinFused(x) : sinPlain(x); }
double cos(double x) { return fused() ? cosFused(x) : cosPlain(x); }
double exp(double x) { return fused() ? expFused(x) : expPlain(x); }
double log(double x) { return fused() ? logFused(x) : logPlain(x); }
double pow(double x, double y) { return fused() ? powFused(x, y) : powPlain(x, y); }
double sinh(double x) { return fused() ? sinhFused(x) : sinhPlain(x); }

void sinEach(const double* x, double* out, int count) { sinOrCosEach(x, out, count, 0); }
void cosEach(const double* x, double* out, int count) { sinOrCosEach(x, out, count, 64); }

#ifdef LUMBRISK_X86
void logEach(const double* x, double* out, int count) {
    eachOf<logQuickEachAvx2, logQuickEachPlain, log>(x, out, count);
}
void expEach(const double* x, double* out, int count) {
    eachOf<expQuickEachAvx2, expQuickEachPlain, exp>(x, out, count);
}
#else
void logEach(const double* x, double* out, int count) {
    eachOf<nullptr, logQuickEachPlain, log>(x, out, count);
}
void expEach(const double* x, double* out, int count) {
    eachOf<nullptr, expQuickEachPlain, exp>(x, out, count);
}
#endif

double tan(double x) {
    const double a = absolute(x);
    if (!(a < inf)) return x - x;
    if (a < 0x1p-27) return x;  // x + x^3/3 rounds to x
    Reduced q = a < 0x1p19 ? reduceSmall(x) : reduceLarge(x);
    double errS = 0.0, errC = 0.0;
    const DD s = sinAccurate(q, errS);
    q.j += 64;
    const DD c = sinAccurate(q, errC);
    const DD t = div(s, c);
    // Relative errors add in a quotient.
    const double err =
        absolute(t.hi) * (errS / absolute(s.hi) + errC / absolute(c.hi) + 0x1p-100);
    double out = 0.0;
    if (roundScaled(t, err, 0, out)) return out;
    return roundAnyway(t, 0);
}

namespace detail {

// The variants side by side, for the test that holds them to the same bits.
bool fusedVariantAvailable() {
#ifdef LUMBRISK_X86
    return cpuHasFma();
#else
    return false;
#endif
}
double sinVariant(double x, bool f) { return f ? sinFused(x) : sinPlain(x); }
double cosVariant(double x, bool f) { return f ? cosFused(x) : cosPlain(x); }
double expVariant(double x, bool f) { return f ? expFused(x) : expPlain(x); }
double logVariant(double x, bool f) { return f ? logFused(x) : logPlain(x); }
double powVariant(double x, double y, bool f) { return f ? powFused(x, y) : powPlain(x, y); }
double sinhVariant(double x, bool f) { return f ? sinhFused(x) : sinhPlain(x); }

#ifdef LUMBRISK_X86
void logEachPlainLanes(const double* x, double* out, int count) {
    eachOf<logQuickEachAvx2, logQuickEachPlain, log>(x, out, count, true);
}
void expEachPlainLanes(const double* x, double* out, int count) {
    eachOf<expQuickEachAvx2, expQuickEachPlain, exp>(x, out, count, true);
}
#else
void logEachPlainLanes(const double* x, double* out, int count) { logEach(x, out, count); }
void expEachPlainLanes(const double* x, double* out, int count) { expEach(x, out, count); }
#endif

}  // namespace detail

}  // namespace lumbrisk::maths
