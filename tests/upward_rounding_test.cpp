// Upward-rounded arithmetic from round-to-nearest operations, held to the
// processor's own upward rounding mode over random operands of every kind
// (both signs, zeros, subnormals, huge values, infinities and NaNs), and
// chains of rounded-up additions. This file
// is built with -frounding-math, and only for x86, whose rounding mode is the
// reference.
#include "dsp/upward_rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

using namespace lumbrisk;

namespace {

// Runs `op` under upward rounding and puts back the mode it found. The
// compiler may move arithmetic across the mode switches (even under
// -frounding-math): the operands are read from volatiles after the first and
// the result is stored to one before the second.
template <typename Op>
auto underUpwardMode(Op op) {
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    volatile auto r = op();
    std::fesetround(saved);
    return static_cast<decltype(op())>(r);
}

// Operands kept out of the compiler's reach, so that every operation runs at
// run time in the mode set.
double referenceAdd(double a, double b) {
    volatile double va = a, vb = b;
    return underUpwardMode([&] { return va + vb; });
}
double referenceSub(double a, double b) {
    volatile double va = a, vb = b;
    return underUpwardMode([&] { return va - vb; });
}
double referenceMul(double a, double b) {
    volatile double va = a, vb = b;
    return underUpwardMode([&] { return va * vb; });
}
double referenceDiv(double a, double b) {
    volatile double va = a, vb = b;
    return underUpwardMode([&] { return va / vb; });
}
float referenceToFloat(double x) {
    volatile double vx = x;
    return underUpwardMode([&] { return static_cast<float>(vx); });
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallestNormal = std::numeric_limits<double>::min();
constexpr double smallestSubnormal = std::numeric_limits<double>::denorm_min();

// Random doubles of every kind, and second operands related to the first.
class Operands {
  public:
    explicit Operands(unsigned seed) : rng_(seed) {}

    double any() {
        switch (pick(6)) {
            case 0:  // any bit pattern: every exponent, NaNs included
                return std::bit_cast<double>(rng_());
            case 1:  // magnitudes across the whole range and past it
                return sign() * std::ldexp(1.0 + unit(), static_cast<int>(pick(2110)) - 1080);
            case 2:
                return special();
            case 3:  // floats of every kind, as the sound data is
                return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng_())));
            case 4:  // sample-sized values
                return sign() * unit() * 65536.0;
            default:  // short mantissas, whose sums and products are often exact
                return sign() * static_cast<double>(pick(4096)) * std::ldexp(1.0, static_cast<int>(pick(40)) - 20);
        }
    }

    // A second operand near the first (cancelling sums, quotients near 1),
    // scaled from it, or unrelated.
    double partner(double a) {
        switch (pick(4)) {
            case 0:
                return -a * (1.0 + sign() * std::ldexp(unit(), -static_cast<int>(pick(60))));
            case 1:
                return a * std::ldexp(sign() * (1.0 + unit()), static_cast<int>(pick(200)) - 100);
            case 2:
                return std::nextafter(a, sign() * inf);
            default:
                return any();
        }
    }

  private:
    std::uint64_t pick(std::uint64_t n) { return rng_() % n; }
    double sign() { return (rng_() & 1) ? -1.0 : 1.0; }
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
    double special() {
        static constexpr double values[] = {0.0, largest, smallestNormal, smallestSubnormal,
                                            inf, 1.0, 0x1p-480, 0x1p+480, 0x1p-300, 0x1p+300,
                                            static_cast<double>(std::numeric_limits<float>::max()),
                                            static_cast<double>(std::numeric_limits<float>::denorm_min()),
                                            std::numeric_limits<double>::quiet_NaN(),
                                            largest * (1.0 - 0x1p-53)};
        const double v = values[pick(std::size(values))];
        return sign() * (pick(3) == 0 ? std::nextafter(v, sign() * inf) : v);
    }
    std::mt19937_64 rng_;
};

// The same bits, or NaN for both (whose payload the operation does not fix).
template <typename T>
::testing::AssertionResult sameValue(T expected, T actual) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    if (std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(expected) ==
        std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "expected " << expected << ", got " << actual;
}

struct BinaryCase {
    const char* name;
    double (*reference)(double, double);
    double (*computed)(double, double);
};

void PrintTo(const BinaryCase& c, std::ostream* os) {
    *os << c.name;
}

class UpwardBinary : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(UpwardBinary, MatchesTheUpwardRoundingMode) {
    const BinaryCase c = GetParam();
    Operands operands(17);
    for (int k = 0; k < 400000; ++k) {
        double a = operands.any();
        double b = operands.partner(a);
        if (k % 2) std::swap(a, b);
        ASSERT_TRUE(sameValue(c.reference(a, b), c.computed(a, b)))
            << std::hexfloat << c.name << "(" << a << ", " << b << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, UpwardBinary,
    ::testing::Values(BinaryCase{"add", referenceAdd, upward::add},
                      BinaryCase{"sub", referenceSub, upward::sub},
                      BinaryCase{"mul", referenceMul, upward::mul},
                      BinaryCase{"div", referenceDiv, upward::div}),
    [](const auto& info) { return std::string(info.param.name); });

// Cases each operation must get right, whatever the random ones reach.
TEST(UpwardRounding, EdgeCases) {
    const double tiny = smallestSubnormal;
    const struct {
        double a, b;
    } pairs[] = {
        {1.0, -1.0},                   // exact zero: +0 in this mode too
        {-0.0, -0.0},  {-0.0, 0.0},   {0.0, -0.0},
        {1.0, 0x1p-60}, {-1.0, 0x1p-60}, {1.0, -0x1p-60}, {-1.0, -0x1p-60},
        {largest, largest}, {-largest, -largest},  // overflow: +inf, but -largest below
        {largest, 0x1p+970}, {-largest, -0x1p+970},
        {tiny, 0.5}, {-tiny, 0.5}, {tiny, -0.5}, {tiny, tiny},  // underflow to zero
        {smallestNormal, 0.75}, {-smallestNormal, 0.75},
        {inf, -inf}, {inf, 1.0}, {-inf, 1.0}, {1.0, inf}, {0.0, inf},
        {1.0, 3.0}, {-1.0, 3.0}, {2.0, 3.0}, {1.0, 0.0}, {-1.0, 0.0}, {0.0, 0.0},
        {0x1p+1000, 0x1p-60}, {0x1p-1000, 0x1p+60},
    };
    for (const auto& [a, b] : pairs) {
        EXPECT_TRUE(sameValue(referenceAdd(a, b), upward::add(a, b))) << std::hexfloat << a << " + " << b;
        EXPECT_TRUE(sameValue(referenceSub(a, b), upward::sub(a, b))) << std::hexfloat << a << " - " << b;
        EXPECT_TRUE(sameValue(referenceMul(a, b), upward::mul(a, b))) << std::hexfloat << a << " * " << b;
        EXPECT_TRUE(sameValue(referenceDiv(a, b), upward::div(a, b))) << std::hexfloat << a << " / " << b;
    }
    // The mode shows in these: rounding to nearest gives other bits.
    EXPECT_EQ(upward::add(1.0, 0x1p-60), std::nextafter(1.0, 2.0));
    EXPECT_EQ(upward::add(-1.0, -0x1p-60), -1.0);
    EXPECT_EQ(upward::add(-largest, -largest), -largest);
    EXPECT_EQ(upward::mul(tiny, 0.5), tiny);
    EXPECT_TRUE(sameValue(upward::mul(-tiny, 0.5), -0.0));
    EXPECT_EQ(upward::div(1.0, 3.0), std::nextafter(1.0 / 3.0, 1.0));
    EXPECT_EQ(upward::toFloat(1.0 + 0x1p-40), std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(upward::toFloat(-1e300), -std::numeric_limits<float>::max());
    EXPECT_EQ(upward::toFloat(1e-300), std::numeric_limits<float>::denorm_min());
    EXPECT_TRUE(sameValue(upward::toFloat(-1e-300), -0.0f));
}

TEST(UpwardRounding, ToFloatMatchesTheUpwardRoundingMode) {
    Operands operands(23);
    for (int k = 0; k < 400000; ++k) {
        const double x = k % 3 == 0 ? operands.partner(static_cast<double>(static_cast<float>(operands.any())))
                                    : operands.any();
        ASSERT_TRUE(sameValue(referenceToFloat(x), upward::toFloat(x))) << std::hexfloat << x;
    }
}

// Chains of additions: starts of every kind, steps from tiny beside the start
// to large, chains that cross binades (near powers of two and zero) or stand
// still.
TEST(UpwardRounding, ProgressionMatchesAChainOfAdditions) {
    Operands operands(29);
    std::mt19937_64 rng(3);
    std::vector<double> out(300);
    for (int k = 0; k < 20000; ++k) {
        double start = operands.any();
        if (k % 3 == 0)  // just off a power of two, either side
            start = std::ldexp(k % 2 ? 1.0 : -1.0, static_cast<int>(rng() % 40) - 20) *
                    (1.0 + std::ldexp(static_cast<double>(rng() % 64) - 32.0, -50));
        double step = operands.partner(start);
        if (k % 2 == 0)  // a small fraction of the start, often not on its grid
            step = start * std::ldexp(static_cast<double>(rng() % 2000) - 1000.0,
                                      -static_cast<int>(rng() % 60) - 10);
        const int count = 1 + static_cast<int>(rng() % 300);
        const double after = upward::progression(start, step, count, out.data());
        double expected = start;
        for (int j = 0; j < count; ++j) {
            ASSERT_TRUE(sameValue(expected, out[j]))
                << std::hexfloat << "start " << start << " step " << step << " value " << j;
            expected = referenceAdd(expected, step);
        }
        ASSERT_TRUE(sameValue(expected, after)) << std::hexfloat << start << " " << step;
    }
}

}  // namespace
