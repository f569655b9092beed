// The vector oscillator paths against the scalar loop: every sample, phase
// and noise draw must have the same bits, for one copy and for whole units.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/wavetable_bank.h"
#include "song_fixtures.h"
#include "units/fungus.h"
#include "units/fungus_decimator.h"
#include "units/fungus_oscillators.h"

using namespace lumbrisk;
using lumbrisk::testing::twinUnits;

namespace {

std::vector<OscillatorPath> vectorPaths() {
    std::vector<OscillatorPath> paths;
    for (OscillatorPath p :
         {OscillatorPath::avx2, OscillatorPath::avx512, OscillatorPath::avx512Windows})
        if (oscillatorPathSupported(p)) paths.push_back(p);
    return paths;
}

std::uint32_t bits(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

class FastPath : public ::testing::TestWithParam<OscillatorPath> {};

// Tables that hold one value each, with a guard entry before them and their
// wrapped start after them, as in the bank.
struct ConstantTables {
    std::vector<std::int16_t> osc1, osc2, sub;
    ConstantTables(std::int16_t v1, std::int16_t v2, std::int16_t vSub)
        : osc1(1 + wavetableStride, v1),
          osc2(1 + wavetableStride, v2),
          sub(1 + wavetableStride, vSub) {}
    void attach(CopySetup& s) const {
        s.table1 = osc1.data() + 1;
        s.table2 = osc2.data() + 1;
        s.tableSub = sub.data() + 1;
        s.inc1 = s.inc2 = 5u << 21;
        s.incSub = s.inc1 >> 1;
    }
};

// One chunk of the set-up into rows that all hold `start`, on the scalar loop
// and on `path`, from the phases `from`: every sample must have the same bits.
// The scalar loop's frames are left in `frames`.
void expectSameChunk(OscillatorPath path, const CopySetup& s, const char* name, float start = 0.0f,
                     float* frames = nullptr, CopyPhases from = {}) {
    float interleaved[2 * maxCopySamples];
    alignas(64) float left[maxCopySamples];
    alignas(64) float right[maxCopySamples];
    std::fill_n(interleaved, 2 * maxCopySamples, start);
    std::fill_n(left, maxCopySamples, start);
    std::fill_n(right, maxCopySamples, start);
    NoiseGenerator scalarNoise, vectorNoise;
    CopyPhases scalarPhases = from, vectorPhases = from;
    renderCopy(s, scalarPhases, interleaved, maxCopySamples, scalarNoise);
    renderCopyPlanar(path, s, vectorPhases, left, right, maxCopySamples, vectorNoise);
    if (frames != nullptr) std::copy_n(interleaved, 2 * maxCopySamples, frames);
    for (int k = 0; k < maxCopySamples; ++k) {
        ASSERT_EQ(bits(left[k]), bits(interleaved[2 * k])) << name << " left " << k;
        ASSERT_EQ(bits(right[k]), bits(interleaved[2 * k + 1])) << name << " right " << k;
    }
}

// Random tables with the bank's layout, so reads at the last entry are covered.
struct Tables {
    WavetableBank bank;
    explicit Tables(std::mt19937& rng) {
        std::uniform_int_distribution<int> value(-32768, 32767);
        for (auto& e : bank.entries)
            e = static_cast<std::int16_t>(value(rng));
        wrapWavetables(bank);
    }
};

TEST_P(FastPath, OneCopyMatchesTheScalarLoopBitForBit) {
    std::mt19937 rng(20261212);
    auto tables = std::make_unique<Tables>(rng);
    const std::int16_t* entries = tables->bank.entries.data();
    constexpr int tableCount = wavetableLevels * wavetableShapes;
    std::uniform_int_distribution<int> table(0, tableCount - 1);
    std::uniform_int_distribution<std::uint32_t> word;
    std::uniform_int_distribution<int> mode(0, 4);
    std::uniform_int_distribution<int> combine(0, 2);
    std::uniform_int_distribution<int> samples(1, maxCopySamples);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> frame(-40000.0f, 40000.0f);
    std::bernoulli_distribution coin(0.5);
    std::bernoulli_distribution rarely(0.15);
    const double extremeGains[] = {
        0.0,   -0.0, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min(),
        1e-30, 3.0e4};
    std::uniform_int_distribution<int> extreme(0, std::size(extremeGains) - 1);

    for (int trial = 0; trial < 4000; ++trial) {
        CopySetup s;
        // The last table of the bank is the one whose last entry ends it.
        s.table1 = entries + (trial % 7 == 0 ? tableCount - 1 : table(rng)) * wavetableStride;
        s.table2 = entries + table(rng) * wavetableStride;
        s.tableSub = entries + table(rng) * wavetableStride;
        // Increments from silent to far above the table's Nyquist.
        const auto increment = [&] {
            if (rarely(rng)) return std::uint32_t{0};
            return word(rng) >> std::uniform_int_distribution<int>(0, 12)(rng);
        };
        s.inc1 = increment();
        s.inc2 = increment();
        s.incSub = static_cast<std::uint32_t>(static_cast<std::int32_t>(s.inc1) >> 1);
        s.offset1 = coin(rng) ? word(rng) & 0xFE000000u : word(rng);
        s.offset2 = coin(rng) ? word(rng) & 0xFE000000u : word(rng);
        s.mode1 = mode(rng) == 4 ? 7 : mode(rng);
        s.mode2 = mode(rng) == 4 ? 7 : mode(rng);
        s.noise1 = rarely(rng);
        s.noise2 = rarely(rng);
        s.pm = coin(rng) ? 0 : word(rng) >> std::uniform_int_distribution<int>(0, 31)(rng);
        s.sync = coin(rng);
        s.combineMode = combine(rng);
        // Gains and pans as the voice makes them (floats, pans summed in
        // double), wider (double products), or short (a few bits, as the
        // song's bytes give), and some gains extreme. The vector paths may
        // fold gains into the pan weights and fuse exact products, which is
        // exact for some of these and not for others; with the style drawn per
        // gain, one oscillator's products may be exact and the other's not.
        const auto style = [&] { return std::uniform_int_distribution<int>(0, 2)(rng); };
        const auto shortValue = [&](int bitsOf) {
            const int scale = 1 << bitsOf;
            return std::uniform_int_distribution<int>(-scale, scale)(rng) /
                   static_cast<double>(scale);
        };
        const auto gain = [&] {
            if (rarely(rng)) return extremeGains[extreme(rng)];
            const double g = static_cast<double>(unit(rng)) * unit(rng);
            switch (style()) {
                case 0:
                    return static_cast<double>(static_cast<float>(g));
                case 1:
                    return g;
                default:
                    return shortValue(7);
            }
        };
        s.gain1 = gain();
        s.gain2 = gain();
        s.subGain = rarely(rng) ? 0.0 : gain();
        const int panStyle = style();
        const double centre = panStyle == 0   ? static_cast<double>(unit(rng)) + unit(rng) / 2
                              : panStyle == 1 ? static_cast<double>(unit(rng)) * 1.5
                                              : shortValue(7) + shortValue(5) / 2;
        const double spread = panStyle == 2 ? shortValue(6) : unit(rng);
        const double o = std::clamp(centre - spread, -1.0, 1.0);
        const double q = std::clamp(centre + spread, -1.0, 1.0);
        s.osc1Left = (1.0 - o) / 2;
        s.osc1Right = (1.0 + o) / 2;
        s.osc2Left = (1.0 - q) / 2;
        s.osc2Right = (1.0 + q) / 2;
        s.subLeft = (1.0 - centre) / 2;
        s.subRight = (1.0 + centre) / 2;

        const int n = samples(rng);
        const CopyPhases start{word(rng), word(rng), word(rng)};
        float interleaved[2 * maxCopySamples];
        alignas(64) float left[maxCopySamples];
        alignas(64) float right[maxCopySamples];
        for (int k = 0; k < maxCopySamples; ++k) {
            left[k] = interleaved[2 * k] = frame(rng);
            right[k] = interleaved[2 * k + 1] = frame(rng);
        }
        const float untouchedLeft = left[maxCopySamples - 1];

        NoiseGenerator scalarNoise;
        scalarNoise.seed();
        for (int skip = trial % 5; skip > 0; --skip)
            scalarNoise.next();
        NoiseGenerator vectorNoise = scalarNoise;

        CopyPhases scalarPhases = start;
        renderCopy(s, scalarPhases, interleaved, n, scalarNoise);
        CopyPhases vectorPhases = start;
        renderCopyPlanar(GetParam(), s, vectorPhases, left, right, n, vectorNoise);

        SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n << " modes " << s.mode1
                                          << "/" << s.mode2 << " noise " << s.noise1 << s.noise2
                                          << " sync " << s.sync << " combine " << s.combineMode);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(bits(left[k]), bits(interleaved[2 * k])) << "left " << k;
            ASSERT_EQ(bits(right[k]), bits(interleaved[2 * k + 1])) << "right " << k;
        }
        if (n < maxCopySamples) {
            ASSERT_EQ(bits(left[maxCopySamples - 1]), bits(untouchedLeft));
        }
        ASSERT_EQ(vectorPhases.osc1, scalarPhases.osc1);
        ASSERT_EQ(vectorPhases.osc2, scalarPhases.osc2);
        ASSERT_EQ(vectorPhases.sub, scalarPhases.sub);
        ASSERT_EQ(vectorNoise.next(), scalarNoise.next());
    }
}

// Pitches on either side of each way of reading, started near the table's end:
// windows that read on into the wrapped start or must stop at the end, and
// steps that fall back to gathers.
TEST_P(FastPath, ReadsNearTheTableEndMatchTheScalarLoop) {
    std::mt19937 rng(20261213);
    auto tables = std::make_unique<Tables>(rng);
    const std::int16_t* last =
        tables->bank.entries.data() + (wavetableLevels * wavetableShapes - 1) * wavetableStride;
    // Sixteen samples span 15 increments: up to 32 entries fit a window
    // aligned to 32, 63 an unaligned one of 64, 127 a checked one of 128.
    const std::uint32_t increments[] = {
        1u << 21,         (32u << 21) / 15,     (32u << 21) / 15 + 1, (4u << 21) + 12345,
        (63u << 21) / 15, (64u << 21) / 15 + 1, (127u << 21) / 15,    (128u << 21) / 15 + 1};
    for (const std::uint32_t inc : increments) {
        for (const int entry : {1900, 1983, 1984, 1990, 2040, 2047}) {
            for (const int mode : {0, 1, 2}) {
                // Starts early and late in an entry: the latter spans one entry more.
                for (const std::uint32_t fraction : {0x1234u, 0x1FFFF0u}) {
                    CopySetup s;
                    s.table1 = s.table2 = s.tableSub = last;
                    s.inc1 = s.inc2 = inc;
                    s.incSub = inc >> 1;
                    s.mode1 = s.mode2 = mode;
                    s.offset1 = 3u << 21;
                    s.offset2 = 0x1FFFFFu;
                    s.gain1 = 0.25;
                    s.gain2 = -0.5;
                    s.subGain = 0.125;
                    s.osc1Left = s.osc1Right = s.osc2Left = s.osc2Right = s.subLeft = s.subRight =
                        0.5;
                    const std::uint32_t phase = static_cast<std::uint32_t>(entry) << 21 | fraction;
                    const CopyPhases start{phase, phase + (7u << 21), phase - (5u << 21)};
                    SCOPED_TRACE(::testing::Message()
                                 << "inc " << inc << " entry " << entry << " mode " << mode
                                 << " fraction " << fraction);
                    expectSameChunk(GetParam(), s, "near the end", 0.0f, nullptr, start);
                }
            }
        }
    }
}

// A sub-oscillator with no gain adds a signed zero, which counts only where the
// oscillators add a zero too: -0 rows plus oscillators at -0 stay -0 unless the
// sub's +0 joins them.
TEST_P(FastPath, ASilentSubOscillatorStillAddsItsSignedZero) {
    auto bank = std::make_unique<WavetableBank>();
    bank->entries.fill(0);
    const std::int16_t* silent = bank->wave(WaveShape::sine, 0);
    std::int16_t* sub = bank->entries.data() + wavetableStride;
    for (int e = 0; e < wavetableLength; ++e)
        sub[e] = static_cast<std::int16_t>(e % 3 == 0 ? -1 - e : (e % 3 == 1 ? 1 + e : 0));
    wrapWavetables(*bank);
    for (const double subGain : {0.0, -0.0}) {
        for (const double gain : {-0.5, 0.5}) {
            CopySetup s;
            s.table1 = s.table2 = silent;
            s.tableSub = sub;
            s.inc1 = s.inc2 = 3u << 21;
            s.incSub = 1u << 21;
            s.gain1 = s.gain2 = gain;
            s.subGain = subGain;
            s.osc1Left = s.osc1Right = s.osc2Left = s.osc2Right = 0.5;
            s.subLeft = 0.25;
            s.subRight = -0.75;
            float frames[2 * maxCopySamples];
            ASSERT_NO_FATAL_FAILURE(expectSameChunk(
                GetParam(), s, std::signbit(subGain) ? "-0 sub" : "+0 sub", -0.0f, frames));
            int positiveZeros = 0;
            for (int k = 0; k < maxCopySamples; ++k)
                positiveZeros += bits(frames[2 * k]) == 0;
            // With the oscillators at -0 both signs occur, so the case is really there.
            if (gain < 0) {
                EXPECT_GT(positiveZeros, 0);
                EXPECT_LT(positiveZeros, maxCopySamples);
            }
        }
    }
}

// Combine mode 1 subtracts oscillator 2; a fused copy adds it with its weight
// negated, which must turn a zero weight to -0: with oscillator 1 at -0 and
// oscillator 2 at +0, the difference is -0 and -0 rows stay -0.
TEST_P(FastPath, CombineModeOneKeepsTheSignOfAZeroDifference) {
    const ConstantTables tables(0, 0, 0);
    CopySetup s;
    tables.attach(s);
    s.combineMode = 1;
    s.gain1 = -0.5;
    s.gain2 = 0.0;
    s.subGain = -0.0;
    s.osc1Left = s.osc1Right = s.osc2Left = s.osc2Right = s.subLeft = s.subRight = 0.5;
    float frames[2 * maxCopySamples];
    ASSERT_NO_FATAL_FAILURE(expectSameChunk(GetParam(), s, "combine 1", -0.0f, frames));
    for (int k = 0; k < 2 * maxCopySamples; ++k)
        ASSERT_EQ(bits(frames[k]), bits(-0.0f)) << k;
}

// Gains may be folded into the pan weights only where that rounds nothing
// twice. Each case is one where folding anyway would round a sample
// differently: oscillator 1 at 3 with gain 3 and a weight w, where 9w rounds
// otherwise than 3(3w); oscillator 1 at 32767 with a gain of 49 bits, so that
// 32767 * gain rounds, though gain * 0.75 is exact; and a sub at 32767 whose
// weight has too many bits for an exact 32767 * weight, though weight * 3 is
// exact; and a gain so large that value times gain overflows, where a zero
// weight makes the sample NaN, and zero if folded.
TEST_P(FastPath, GainsFoldIntoPanWeightsOnlyWhereExact) {
    const struct {
        const char* name;
        std::int16_t osc1Value, subValue;
        double gain1, osc1Left, subGain, subLeft;
    } cases[] = {
        {"oscillator", 3, 0, 3.0, std::bit_cast<double>(0x3FB94F63D5555556ull), 0.0, 0.5},
        {"oscillator gain", 32767, 0, std::bit_cast<double>(0x3F03FFDC1FB83F70ull), 0.75, 0.0, 0.5},
        {"sub", 0, 32767, 0.0, 0.5, 3.0, std::bit_cast<double>(0x3EE13DA31B46368Cull)},
        {"overflowing gain", 32767, 0, 0x1p1010, 0.0, 0.0, 0.5},
    };
    for (const auto& c : cases) {
        // The case would show a fault: rounding the folded product gives
        // another float than the scalar loop's order.
        const double weight = c.subValue != 0 ? c.subLeft : c.osc1Left;
        const double gain = c.subValue != 0 ? c.subGain : c.gain1;
        const double value = c.subValue != 0 ? c.subValue : c.osc1Value;
        // The loop's order: (d * gain) * weight for an oscillator, (s * weight) * gain for the sub.
        const double inOrder = c.subValue != 0 ? (value * weight) * gain : (value * gain) * weight;
        ASSERT_NE(bits(static_cast<float>(inOrder)),
                  bits(static_cast<float>(value * (gain * weight))))
            << c.name;

        const ConstantTables tables(c.osc1Value, 0, c.subValue);
        CopySetup s;
        tables.attach(s);
        s.gain1 = c.gain1;
        s.subGain = c.subGain;
        s.osc1Left = s.osc1Right = c.osc1Left;
        s.osc2Left = s.osc2Right = 0.5;
        s.subLeft = s.subRight = c.subLeft;
        ASSERT_NO_FATAL_FAILURE(expectSameChunk(GetParam(), s, c.name));
    }
}

// Where a value times its folded weight is exact, adding the rounded rest to
// it in one fused step rounds as the loop does; where it is not, fusing would
// round once where the loop rounds twice. In each case here the sum lands on
// a float midpoint in the loop's order and just past it when fused: oscillator
// 1 at 32767 with a weight of 53 bits beside oscillator 2 at 35 with weight
// 0.5, where only oscillator 2 may fuse; and a sub at 32767 with a folded
// weight of 53 bits beside oscillator 1 at 35, where nothing may fuse.
TEST_P(FastPath, ProductsFuseOnlyWhereExact) {
    const double longWeight = std::bit_cast<double>(0x3FCFEFBFFF7FFF01ull);
    const struct {
        const char* name;
        std::int16_t osc1Value, osc2Value, subValue;
        double osc1Left, subGain;
        // The rounded product and the value added to it.
        double product, rest;
    } cases[] = {
        {"oscillator 1 beside 2", 32767, 35, 0, longWeight, 0.0, 32767 * longWeight, 35 * 0.5},
        {"sub beside oscillator 1", 35, 0, 32767, 0.5, 2 * longWeight, 32767 * longWeight,
         35 * 0.5},
    };
    for (const auto& c : cases) {
        // Fused, the sum would round to another float.
        ASSERT_NE(bits(static_cast<float>(c.product + c.rest)),
                  bits(static_cast<float>(std::fma(32767.0, longWeight, c.rest))))
            << c.name;
        const ConstantTables tables(c.osc1Value, c.osc2Value, c.subValue);
        CopySetup s;
        tables.attach(s);
        s.gain1 = s.gain2 = 1.0;
        s.subGain = c.subGain;
        s.osc1Left = s.osc1Right = c.osc1Left;
        s.osc2Left = s.osc2Right = 0.5;
        s.subLeft = s.subRight = 0.5;
        for (const int combine : {0, 1}) {
            s.combineMode = combine;
            ASSERT_NO_FATAL_FAILURE(expectSameChunk(GetParam(), s, c.name));
        }
    }
}

// The copies' rows made lane by lane against the plain loop, with pitches and
// pans far outside what a voice makes (NaN, infinities, increments beyond 32 bits).
TEST_P(FastPath, CopyRowsMatchThePlainLoop) {
    std::mt19937 rng(1313);
    const WavetableBank& bank = wavetableBank();
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> exponent(-4.0f, 36.0f);
    std::uniform_int_distribution<int> count(0, maxCopies);
    std::bernoulli_distribution rarely(0.1);
    const auto odd = [&](float usual) {
        if (!rarely(rng)) return usual;
        const float odds[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -1e30f, 0.0f, -0.0f};
        return odds[rng() % std::size(odds)];
    };
    for (int trial = 0; trial < 2000; ++trial) {
        std::array<float, maxCopies> pans, ratios;
        for (int j = 0; j < maxCopies; ++j) {
            pans[j] = odd(unit(rng) * 2);
            ratios[j] = odd(1.0f + unit(rng) * 0.1f);
        }
        CopyVoicing v;
        v.count = count(rng);
        v.unisonPan = pans.data();
        v.unisonRatio = ratios.data();
        v.pan = odd(unit(rng));
        v.spread = odd(unit(rng) * 1.5f);
        v.base = odd(std::exp2(exponent(rng)));
        v.ratio2 = odd(std::exp2(unit(rng) * 3));
        v.osc1PitchFactor = odd(std::exp2(unit(rng) * 2));
        v.osc2PitchFactor = odd(std::exp2(unit(rng) * 2));
        v.osc1Wave = bank.shapeStart(WaveShape::sawtooth);
        v.osc2Wave = bank.shapeStart(WaveShape::square);
        v.subWave = bank.shapeStart(WaveShape::sine);

        auto plain = std::make_unique<CopyGroup>();
        auto fast = std::make_unique<CopyGroup>();
        setCopyRowsScalar(v, *plain);
        setCopyRows(GetParam(), v, *fast);
        ASSERT_EQ(fast->count, plain->count);
        for (int j = 0; j < plain->count; ++j) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " copy " << j);
            const CopySetup a = plain->copy(j), b = fast->copy(j);
            EXPECT_EQ(a.inc1, b.inc1);
            EXPECT_EQ(a.inc2, b.inc2);
            EXPECT_EQ(a.incSub, b.incSub);
            EXPECT_EQ(a.table1, b.table1);
            EXPECT_EQ(a.table2, b.table2);
            EXPECT_EQ(a.tableSub, b.tableSub);
            for (auto field : {&CopySetup::osc1Left, &CopySetup::osc1Right, &CopySetup::osc2Left,
                               &CopySetup::osc2Right, &CopySetup::subLeft, &CopySetup::subRight})
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a.*field),
                          std::bit_cast<std::uint64_t>(b.*field));
        }
    }
}

// A sustained amplitude envelope and four more that move, in the static form.
std::vector<std::uint8_t> envelopes() {
    std::vector<std::uint8_t> out;
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto envelope = [&](std::initializer_list<std::array<double, 4>> steps) {
        u16(static_cast<std::uint16_t>(steps.size()));
        for (const auto& [ms, level, curve, marker] : steps) {
            u16(static_cast<std::uint16_t>(ms));
            u16(static_cast<std::uint16_t>(level * 65535));
            u16(0);
            u16(static_cast<std::uint16_t>(level * 65535));
            std::uint64_t b;
            std::memcpy(&b, &curve, sizeof b);
            for (int i = 0; i < 8; ++i)
                out.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
            out.push_back(static_cast<std::uint8_t>(marker));
        }
    };
    envelope({{0, 0, 0, 0}, {3, 1, 0.01, 1}, {10, 1, 0.5, 2}, {20, 0, 0.99, 0}});
    envelope({{0, 1, 0, 0}, {40, 0, 0.995, 0}});
    envelope({{0, 0, 0, 0}, {30, 1, 0.99, 0}, {60, 0.2, 0.995, 0}});
    envelope({{0, 1, 0, 0}, {50, 0.3, 0.99, 0}});
    envelope({{0, 0, 0, 0}, {20, 1, 0.99, 0}, {80, 0, 0.995, 0}});
    return out;
}

// A row of random global and track bytes: mostly plausible, some out of every
// range, with noise now and then and every phase mode and unison count.
struct RandomRow {
    std::vector<std::uint8_t> global, track;
};

RandomRow randomRow(std::mt19937& rng, int song, int row, int voices) {
    std::uniform_int_distribution<int> byte(0, 255);
    RandomRow r{std::vector<std::uint8_t>(48), std::vector<std::uint8_t>(5 * voices)};
    for (auto& b : r.global)
        b = static_cast<std::uint8_t>(byte(rng) % (row == 0 ? 129 : 256));
    r.global[45] = static_cast<std::uint8_t>(1 + (song * 7 + row) % 16);  // unison count
    r.global[8] = static_cast<std::uint8_t>(row % 4);                     // phase mode
    r.global[0] = static_cast<std::uint8_t>(byte(rng) % 5);
    r.global[3] = static_cast<std::uint8_t>(byte(rng) % 5);
    r.global[2] = static_cast<std::uint8_t>(byte(rng) % 4);
    r.global[5] = static_cast<std::uint8_t>(byte(rng) % 4);
    for (int v = 0; v < voices; ++v) {
        r.track[5 * v] = static_cast<std::uint8_t>(row % 3 == 0 ? 0x21 + byte(rng) % 0x60
                                                                : (row % 3 == 1 ? 0 : 255));
        r.track[5 * v + 1] = static_cast<std::uint8_t>(byte(rng));
        r.track[5 * v + 2] = static_cast<std::uint8_t>(byte(rng) % 4);
        r.track[5 * v + 3] = static_cast<std::uint8_t>(byte(rng) % 8);
        r.track[5 * v + 4] = static_cast<std::uint8_t>(byte(rng));
    }
    return r;
}

// Two units fed the same random bytes, one on the scalar path, render the same bits.
TEST_P(FastPath, WholeUnitsRenderTheSameBits) {
    std::mt19937 rng(1212);
    std::uniform_int_distribution<int> frames(1, 128);
    const std::vector<std::uint8_t> statics = envelopes();
    std::int32_t samplesPerTick = 2756;
    int soundingCalls = 0;

    for (int song = 0; song < 60; ++song) {
        const int voices = 1 + song % 16;
        auto units = twinUnits<FungusUnit>(samplesPerTick, statics.data(), statics.size());
        units[0]->oscillatorPath = OscillatorPath::scalar;
        units[1]->oscillatorPath = GetParam();
        for (auto& u : units)
            u->setTrackCount(voices);
        std::vector<RandomRow> rows;
        for (int row = 0; row < 12; ++row) {
            rows.push_back(randomRow(rng, song, row, voices));
            for (auto& u : units) {
                u->globalParams = rows.back().global.data();
                u->trackParams = rows.back().track.data();
                u->update();
            }
            for (int call = 0; call < 6; ++call) {
                const int n = frames(rng);
                std::vector<float> out[2] = {std::vector<float>(2 * n, 1.5f),
                                             std::vector<float>(2 * n, 1.5f)};
                const bool sounding0 = units[0]->process(out[0].data(), n, false);
                const bool sounding1 = units[1]->process(out[1].data(), n, false);
                ASSERT_EQ(sounding0, sounding1) << "song " << song << " row " << row;
                soundingCalls += sounding0;
                for (int k = 0; k < 2 * n; ++k)
                    ASSERT_EQ(bits(out[0][k]), bits(out[1][k]))
                        << "song " << song << " row " << row << " value " << k;
            }
        }
    }
    // The comparison is about sound, not silence.
    EXPECT_GT(soundingCalls, 60 * 12 * 6 / 3);
}

// Units run side by side give each unit the bits it gives alone, more units
// than one group holds included; each unit has its own voices and bytes.
TEST(FungusGroup, SideBySideEachUnitRendersItsOwnBits) {
    constexpr int unitCount = fungusGroupSize + 3;
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> frames(1, 128);
    const std::vector<std::uint8_t> statics = envelopes();
    std::int32_t samplesPerTick = 2756;
    std::vector<std::unique_ptr<FungusUnit>> together, alone;
    for (int u = 0; u < unitCount; ++u) {
        auto twins = twinUnits<FungusUnit>(samplesPerTick, statics.data(), statics.size());
        for (auto& t : twins)
            t->setTrackCount(1 + (5 * u) % 16);
        together.push_back(std::move(twins[0]));
        alone.push_back(std::move(twins[1]));
    }
    std::vector<RandomRow> rows;
    int soundingCalls = 0;
    for (int row = 0; row < 10; ++row) {
        for (int u = 0; u < unitCount; ++u) {
            // Some units get no row and go on with what they play.
            if ((row + u) % 4 == 3) continue;
            rows.push_back(randomRow(rng, u, row, together[u]->voiceCount));
            for (FungusUnit* unit : {together[u].get(), alone[u].get()}) {
                unit->globalParams = rows.back().global.data();
                unit->trackParams = rows.back().track.data();
                unit->update();
            }
        }
        for (int call = 0; call < 5; ++call) {
            const int n = frames(rng);
            std::vector<std::vector<float>> out(2 * unitCount, std::vector<float>(2 * n, 1.5f));
            std::vector<FungusUnit*> units;
            std::vector<float*> buffers;
            for (int u = 0; u < unitCount; ++u) {
                units.push_back(together[u].get());
                buffers.push_back(out[u].data());
            }
            bool sounding[unitCount];
            processFungusGroup(units.data(), buffers.data(), sounding, nullptr, unitCount, n);
            for (int u = 0; u < unitCount; ++u) {
                const bool expected = alone[u]->process(out[unitCount + u].data(), n, false);
                ASSERT_EQ(sounding[u], expected) << "row " << row << " unit " << u;
                soundingCalls += expected;
                for (int k = 0; k < 2 * n; ++k)
                    ASSERT_EQ(bits(out[u][k]), bits(out[unitCount + u][k]))
                        << "row " << row << " unit " << u << " value " << k;
            }
        }
    }
    EXPECT_GT(soundingCalls, 10 * 5 * unitCount / 3);
}

// The decimator's two-lane form against its one-channel form, call after call.
TEST(FungusDecimator, BothChannelsAtOnceMatchOneAtATime) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> sample(-40000.0f, 40000.0f);
    std::uniform_int_distribution<int> frames(1, 128);
    HalfBandDecimator fast;
    HalfBandDecimator plain;
    for (int call = 0; call < 300; ++call) {
        const int n = frames(rng);
        std::vector<float> in(4 * n);
        for (float& x : in)
            x = call % 50 < 5 ? 0.0f : sample(rng);  // with runs of silence
        std::vector<float> a(2 * n), b(2 * n);
        fast.process(in.data(), a.data(), n);
        plain.processPlain(in.data(), b.data(), n);
        for (int k = 0; k < 2 * n; ++k)
            ASSERT_EQ(bits(a[k]), bits(b[k])) << "call " << call << " value " << k;
        if (call % 97 == 96) {
            fast.clear();
            plain.clear();
        }
    }
}

// Decimators run side by side, a different few on every call, against each
// one's one-channel form.
TEST(FungusDecimator, SideBySideMatchOneAtATime) {
    constexpr int count = 6;
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> sample(-40000.0f, 40000.0f);
    std::uniform_int_distribution<int> frames(1, 128);
    std::array<HalfBandDecimator, count> together, plain;
    for (int call = 0; call < 200; ++call) {
        const int n = frames(rng);
        std::vector<HalfBandDecimator*> members;
        std::vector<std::vector<float>> in, out, expected;
        for (int d = 0; d < count; ++d) {
            if ((call + d) % 5 == 0) continue;  // not in this call
            std::vector<float> x(4 * n);
            for (float& v : x)
                v = sample(rng);
            std::vector<float> e(2 * n);
            plain[d].processPlain(x.data(), e.data(), n);
            members.push_back(&together[d]);
            in.push_back(std::move(x));
            out.emplace_back(2 * n);
            expected.push_back(std::move(e));
        }
        std::vector<const float*> inputs;
        std::vector<float*> outputs;
        for (std::size_t m = 0; m < members.size(); ++m) {
            inputs.push_back(in[m].data());
            outputs.push_back(out[m].data());
        }
        HalfBandDecimator::processGroup(members.data(), inputs.data(), outputs.data(),
                                        static_cast<int>(members.size()), n);
        for (std::size_t m = 0; m < members.size(); ++m)
            for (int k = 0; k < 2 * n; ++k)
                ASSERT_EQ(bits(out[m][k]), bits(expected[m][k]))
                    << "call " << call << " member " << m << " value " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Fungus, FastPath, ::testing::ValuesIn(vectorPaths()),
                         [](const ::testing::TestParamInfo<OscillatorPath>& info) {
                             return std::string(oscillatorPathName(info.param));
                         });
// On a processor without the vector instructions there is nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FastPath);

}  // namespace
