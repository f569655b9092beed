// The engine's own transcendental functions: correctly rounded results at the
// edges of every range reduction, the C library's special values, the fused
// and plain variants bit for bit, and agreement with the C library at large.
#include "dsp/maths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lumbrisk {
namespace {

// One correctly rounded answer from the included table; y is read only when function is "pow".
struct Reference {
    const char* function;
    double x;
    double y;  // the exponent, for pow
    double expected;
};

constexpr double inf = std::numeric_limits<double>::infinity();
// Each entry is compared bit for bit in the first test, and its log and exp arguments are reused
// in the run test below.
const Reference references[] = {
#include "maths_reference_values.inc"
};

// An unknown name fails the current test and returns 0.0, so a misspelt entry shows up as a
// failure rather than passing silently.
double evaluate(const std::string& f, double x, double y) {
    if (f == "sin") return maths::sin(x);
    if (f == "cos") return maths::cos(x);
    if (f == "tan") return maths::tan(x);
    if (f == "sinh") return maths::sinh(x);
    if (f == "exp") return maths::exp(x);
    if (f == "log") return maths::log(x);
    if (f == "pow") return maths::pow(x, y);
    ADD_FAILURE() << "no function " << f;
    return 0.0;
}

// %a prints the exact binary value, so a message shows the bits that differ instead of a rounded
// decimal.
std::string hex(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// Compares bit patterns, not values: 0.0 and -0.0 differ here, and a NaN matches only a NaN with
// the same bits.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Every reference must match to the last bit; on failure the arguments, the result and the
// expected value print in hexadecimal.
TEST(Maths, CorrectlyRoundedAtTheEdgesOfEachReduction) {
    for (const Reference& r : references) {
        const double got = evaluate(r.function, r.x, r.y);
        EXPECT_TRUE(sameBits(got, r.expected))
            << r.function << "(" << hex(r.x) << (std::string(r.function) == "pow" ? ", " + hex(r.y) : "")
            << ") = " << hex(got) << ", correctly rounded " << hex(r.expected);
    }
}

// The wanted value is whatever the C library returns for each case. These cases pin the engine to
// it at signed zeros, infinities, NaN, overflow, underflow and negative bases.
TEST(Maths, SpecialValuesAsTheCLibraryGivesThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* f;
        double x, y;
    };
    const Case cases[] = {
        {"sin", 0.0, 0},    {"sin", -0.0, 0},    {"sin", inf, 0},     {"sin", -inf, 0},
        {"sin", nan, 0},    {"cos", 0.0, 0},     {"cos", -0.0, 0},    {"cos", inf, 0},
        {"cos", nan, 0},    {"tan", -0.0, 0},    {"tan", inf, 0},     {"tan", nan, 0},
        {"sinh", -0.0, 0},  {"sinh", inf, 0},    {"sinh", -inf, 0},   {"sinh", nan, 0},
        {"sinh", 711.0, 0}, {"sinh", -711.0, 0}, {"sinh", 1e300, 0},  {"exp", 0.0, 0},
        {"exp", -0.0, 0},   {"exp", inf, 0},     {"exp", -inf, 0},    {"exp", nan, 0},
        {"exp", 710.0, 0},  {"exp", -746.0, 0},  {"exp", 1e300, 0},   {"exp", -1e300, 0},
        {"log", 0.0, 0},    {"log", -0.0, 0},    {"log", -1.0, 0},    {"log", inf, 0},
        {"log", -inf, 0},   {"log", nan, 0},     {"log", 1.0, 0},     {"pow", 2.0, 0.0},
        {"pow", nan, 0.0},  {"pow", 1.0, nan},   {"pow", 1.0, inf},   {"pow", nan, 1.0},
        {"pow", 2.0, nan},  {"pow", -1.0, inf},  {"pow", -1.0, -inf}, {"pow", 0.5, inf},
        {"pow", 0.5, -inf}, {"pow", 2.0, inf},   {"pow", 2.0, -inf},  {"pow", 0.0, 3.0},
        {"pow", -0.0, 3.0}, {"pow", -0.0, 2.0},  {"pow", -0.0, 2.5},  {"pow", 0.0, -3.0},
        {"pow", -0.0, -3.0}, {"pow", -0.0, -2.0}, {"pow", -0.0, -inf}, {"pow", inf, 0.5},
        {"pow", inf, -0.5}, {"pow", -inf, 3.0},  {"pow", -inf, 2.0},  {"pow", -inf, -3.0},
        {"pow", -inf, -2.0}, {"pow", -inf, 2.5}, {"pow", -2.0, 0.5},  {"pow", -2.0, 3.0},
        {"pow", -2.0, 1e20}, {"pow", -2.0, 2e20}, {"pow", 2.0, 1e20}, {"pow", 2.0, -1e20},
        {"pow", 0.5, 1e20}, {"pow", 10.0, 400.0}, {"pow", 10.0, -400.0}, {"pow", -10.0, 401.0},
        {"pow", -10.0, -401.0}, {"pow", 1e308, 2.0}, {"pow", 1e-308, 2.0}, {"pow", 5e-324, 0.5},
    };
    for (const Case& c : cases) {
        const double got = evaluate(c.f, c.x, c.y);
        double want = 0.0;
        const std::string f = c.f;
        if (f == "sin") want = std::sin(c.x);
        if (f == "cos") want = std::cos(c.x);
        if (f == "tan") want = std::tan(c.x);
        if (f == "sinh") want = std::sinh(c.x);
        if (f == "exp") want = std::exp(c.x);
        if (f == "log") want = std::log(c.x);
        if (f == "pow") want = std::pow(c.x, c.y);
        // A wanted NaN is matched by any NaN, since the sign and payload of a NaN need not agree
        // between implementations.
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << f << "(" << c.x << ", " << c.y << ") = " << got;
        else
            EXPECT_TRUE(sameBits(got, want))
                << f << "(" << c.x << ", " << c.y << ") = " << hex(got) << ", want " << hex(want);
    }
}

// Arguments spread over the ranges the engine uses and well beyond.
struct Spread {
    const char* f;
    double lo, hi;
    bool logarithmic;  // spread by magnitude rather than evenly
};

// Each spread draws 20000 arguments in the agreement test. The logarithmic ones cover ranges too
// wide for even spacing, where nearly every draw would land near the top.
const Spread spreads[] = {
    {"sin", -8.0, 8.0, false},      {"sin", 0.0, 4000.0, false}, {"sin", 4000.0, 1e6, false},
    {"sin", 1e6, 1e300, true},      {"cos", -8.0, 8.0, false},   {"cos", 0.0, 4000.0, false},
    {"cos", 1e6, 1e300, true},      {"tan", -1.6, 1.6, false},   {"tan", 1.6, 1e4, false},
    {"sinh", -1.0, 1.0, false},     {"sinh", -30.0, 30.0, false}, {"sinh", 30.0, 710.0, false},
    {"exp", -1.0, 1.0, false},      {"exp", -745.0, 709.7, false}, {"log", 0.5, 2.0, false},
    {"log", 1e-300, 1e300, true},   {"pow", 1e-3, 1e3, true},
};

// Logarithmic spreads draw evenly in ln x and then exponentiate, so over [1e6, 1e300] each decade
// gets about the same share; lo must be positive for these.
double argument(const Spread& s, std::mt19937_64& rng) {
    if (!s.logarithmic) return std::uniform_real_distribution<double>(s.lo, s.hi)(rng);
    return std::exp(std::uniform_real_distribution<double>(std::log(s.lo), std::log(s.hi))(rng));
}

double exponentFor(double x, std::mt19937_64& rng) {
    // Keep |y ln x| inside the double range most of the time; a third of the
    // exponents are whole numbers.
    const double limit = 700.0 / std::max(std::fabs(std::log(x)), 1e-3);
    double y = std::uniform_real_distribution<double>(-limit, limit)(rng);
    // round(fmod(y, 300)) keeps the sign and lands on a whole number from -300 to 300. rng() is
    // drawn on every call, so the later arguments depend on this draw too.
    if (rng() % 3 == 0) y = std::round(std::fmod(y, 300.0));
    return y;
}

// Any name other than the six listed falls through to pow.
double glibcValue(const std::string& f, double x, double y) {
    if (f == "sin") return std::sin(x);
    if (f == "cos") return std::cos(x);
    if (f == "tan") return std::tan(x);
    if (f == "sinh") return std::sinh(x);
    if (f == "exp") return std::exp(x);
    if (f == "log") return std::log(x);
    return std::pow(x, y);
}

// The distance in units in the last place between two finite doubles of the
// same sign.
std::int64_t ulps(double a, double b) {
    const auto ia = std::bit_cast<std::int64_t>(a);
    const auto ib = std::bit_cast<std::int64_t>(b);
    return ia > ib ? ia - ib : ib - ia;
}

// The C library here is not correctly rounded everywhere (its sinh is off by
// up to two units), so this counts and bounds the differences rather than
// forbidding them; the reference table above holds the exact answers.
TEST(Maths, AgreesWithTheCLibraryNearlyEverywhere) {
    // The bounds below are glibc's; other C libraries stray much further
    // (the Windows one by thousands of units for large sines).
    if (!LUMBRISK_C_LIBRARY_IS_GLIBC) GTEST_SKIP() << "the comparison is with glibc";
    // A fixed seed makes every run draw the same arguments, so the printed counts and the checked
    // bounds are reproducible.
    std::mt19937_64 rng(20261213);
    constexpr int perSpread = 20000;
    for (const Spread& s : spreads) {
        int differ = 0;
        std::int64_t worst = 0;
        for (int i = 0; i < perSpread; ++i) {
            const double x = argument(s, rng);
            const double y = std::string(s.f) == "pow" ? exponentFor(x, rng) : 0.0;
            const double ours = evaluate(s.f, x, y);
            const double theirs = glibcValue(s.f, x, y);
            if (sameBits(ours, theirs)) continue;
            ++differ;
            // A difference is allowed only between two finite values. An infinity or NaN on either
            // side stops the whole test at once, before ulps would measure it.
            ASSERT_TRUE(std::isfinite(ours) && std::isfinite(theirs))
                << s.f << "(" << hex(x) << ", " << hex(y) << "): " << hex(ours) << " vs "
                << hex(theirs);
            worst = std::max(worst, ulps(ours, theirs));
        }
        std::printf("  %-4s over [%g, %g]: %d of %d differ from the C library, by at most %lld ulp\n",
                    s.f, s.lo, s.hi, differ, perSpread, static_cast<long long>(worst));
        // sinh may be off by two units and may differ in under half the draws. Every other
        // function may be off by at most one unit and may differ in under 1 percent of draws
        // (fewer than 200 of 20000).
        EXPECT_LE(worst, std::string(s.f) == "sinh" ? 2 : 1) << s.f;
        // A function of its own would differ in far more places.
        EXPECT_LT(differ, std::string(s.f) == "sinh" ? perSpread / 2 : perSpread / 100) << s.f;
    }
}

// Each variant takes a flag that selects between the fused multiply-add path and the plain one,
// and both paths must give identical bits.
TEST(Maths, FusedAndPlainVariantsGiveTheSameBits) {
    if (!maths::detail::fusedVariantAvailable()) GTEST_SKIP() << "no fused multiply-add here";
    std::mt19937_64 rng(7);
    using Unary = double (*)(double, bool);
    // pow takes two arguments and is checked on its own path. Only names in this table are
    // compared, so a spread of any other function draws arguments and checks nothing.
    const struct {
        const char* f;
        Unary fn;
    } unary[] = {{"sin", maths::detail::sinVariant},   {"cos", maths::detail::cosVariant},
                 {"exp", maths::detail::expVariant},   {"log", maths::detail::logVariant},
                 {"sinh", maths::detail::sinhVariant}};
    for (const Spread& s : spreads) {
        for (int i = 0; i < 20000; ++i) {
            const double x = argument(s, rng);
            if (std::string(s.f) == "pow") {
                const double y = exponentFor(x, rng);
                ASSERT_TRUE(sameBits(maths::detail::powVariant(x, y, false),
                                     maths::detail::powVariant(x, y, true)))
                    << "pow(" << hex(x) << ", " << hex(y) << ")";
                continue;
            }
            for (const auto& u : unary) {
                if (std::string(u.f) != s.f) continue;
                ASSERT_TRUE(sameBits(u.fn(x, false), u.fn(x, true))) << u.f << "(" << hex(x) << ")";
            }
        }
    }
}

// sinEach and cosEach must reproduce the scalar sin and cos bit for bit for every element. The
// inputs are the sin and cos spreads, a run of evenly stepped angles and the edge values listed
// below.
TEST(Maths, SinesOfARunMatchTheOneAtATimeSines) {
    std::mt19937_64 rng(11);
    std::vector<double> x;
    for (const Spread& s : spreads)
        if (std::string(s.f) == "sin" || std::string(s.f) == "cos")
            for (int i = 0; i < 3000; ++i) x.push_back(argument(s, rng));
    // Wavetable angles, and what the lanes must hand back to the full
    // functions: tiny, huge, infinite and NaN arguments.
    for (int m = 0; m < 3000; ++m) x.push_back(static_cast<double>(m * 509) * 0.0030679615761718751);
    // Signed zeros, tiny and huge magnitudes, and both infinities, whose sines and cosines are
    // NaN.
    for (double v : {0.0, -0.0, 1e-300, 0x1p-27, -0x1p-26, 0x1p19, -0x1p19, 1e300, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN()})
        x.push_back(v);
    std::vector<double> s(x.size()), c(x.size());
    maths::sinEach(x.data(), s.data(), static_cast<int>(x.size()));
    maths::cosEach(x.data(), c.data(), static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double ws = maths::sin(x[i]), wc = maths::cos(x[i]);
        // A NaN from the run and a NaN from the scalar count as equal whatever their bits.
        EXPECT_TRUE(sameBits(s[i], ws) || (std::isnan(s[i]) && std::isnan(ws))) << "sin " << hex(x[i]);
        EXPECT_TRUE(sameBits(c[i], wc) || (std::isnan(c[i]) && std::isnan(wc))) << "cos " << hex(x[i]);
    }
}

// logEach and expEach, and their plain-lane versions, must match log and exp element by element.
// The inputs are the random spreads, the reference table's arguments, the edge values and a grid
// shaped like the compressor's curve.
TEST(Maths, LogsAndExponentialsOfARunMatchTheOneAtATimeOnes) {
    std::mt19937_64 rng(13);
    std::vector<double> logX, expX;
    for (const Spread& s : spreads) {
        if (std::string(s.f) == "log")
            for (int i = 0; i < 4000; ++i) logX.push_back(argument(s, rng));
        if (std::string(s.f) == "exp")
            for (int i = 0; i < 4000; ++i) expX.push_back(argument(s, rng));
    }
    // The hard cases of the reference table, and the arguments the lanes
    // must hand back to the full functions.
    for (const Reference& r : references) {
        if (std::string(r.function) == "log") logX.push_back(r.x);
        if (std::string(r.function) == "exp") expX.push_back(r.x);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zeros, a negative and NaN; subnormals, with 0x1p-1074 the smallest; the smallest normal; the
    // largest double; and the two neighbours of 1.0.
    for (double v : {0.0, -0.0, -1.0, 1.0, 0x1p-1074, 0x1p-1023, 0x1p-1022, 0x1.fffffffffffffp1023,
                     std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 1e-6, inf, -inf, nan})
        logX.push_back(v);
    // Arguments around exp's overflow near 709.78 and its underflow near -745, plus small
    // arguments such as 2^-31.
    for (double v : {0.0, -0.0, 0x1p-31, -0x1p-30, 0x1p-30, 708.0, -708.0, 709.7, -708.5, -745.0,
                     -746.0, 710.0, 1e300, inf, -inf, nan})
        expX.push_back(v);
    // The compressor's curve: its level over the threshold, and the exponent.
    for (int i = 0; i < 4000; ++i) {
        // Mantissas from 1 to just under 2 in steps of 1/4000, with exponents cycling from -20 to
        // 19. For example, i = 41 gives (1 + 41/4000) × 2^-19.
        logX.push_back(std::ldexp(1.0 + i / 4000.0, -20 + i % 40));
        // Evenly spaced exponents from -26 at i = 0 up to 1999 × 0.013 ≈ 25.99 at i = 3999.
        expX.push_back((i - 2000) * 0.013);
    }
    using Run = void (*)(const double*, double*, int);
    // Each entry holds a reference to its argument vector rather than a copy, so logX and expX
    // must outlive the loop below.
    const struct {
        const char* name;
        Run run;
        double (*one)(double);
        const std::vector<double>& x;
    } runs[] = {{"logEach", maths::logEach, maths::log, logX},
                {"logEach (plain lanes)", maths::detail::logEachPlainLanes, maths::log, logX},
                {"expEach", maths::expEach, maths::exp, expX},
                {"expEach (plain lanes)", maths::detail::expEachPlainLanes, maths::exp, expX}};
    for (const auto& r : runs) {
        std::vector<double> got(r.x.size());
        r.run(r.x.data(), got.data(), static_cast<int>(r.x.size()));
        for (std::size_t i = 0; i < r.x.size(); ++i) {
            const double want = r.one(r.x[i]);
            // As in the sine test, any two NaNs count as agreement whatever their bits.
            EXPECT_TRUE(sameBits(got[i], want) || (std::isnan(got[i]) && std::isnan(want)))
                << r.name << " " << hex(r.x[i]) << ": " << hex(got[i]) << " vs " << hex(want);
        }
    }
}

}  // namespace
}  // namespace lumbrisk
