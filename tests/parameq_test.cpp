// The parametric equalizer: field mappings, band responses, filter memory,
// the end-of-block silence test and its ring-out.
#include "units/parameq.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "effect_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

constexpr std::uint8_t parameqType = static_cast<std::uint8_t>(UnitType::parameq);

// The 7 track bytes of one band.
std::vector<std::uint8_t> bandBytes(std::uint8_t type, std::uint16_t frequency, std::uint16_t gain,
                                    std::uint16_t q) {
    return {type,
            static_cast<std::uint8_t>(frequency & 0xFF),
            static_cast<std::uint8_t>(frequency >> 8),
            static_cast<std::uint8_t>(gain & 0xFF),
            static_cast<std::uint8_t>(gain >> 8),
            static_cast<std::uint8_t>(q & 0xFF),
            static_cast<std::uint8_t>(q >> 8)};
}
const std::vector<std::uint8_t> keepBand = bandBytes(255, 0xFFFF, 0xFFFF, 0xFFFF);

// The unit reads the bytes through trackParams during update(), so the vector has to stay alive at
// least until update() returns.
void applyBytes(ParamEqUnit& unit, const std::vector<std::uint8_t>& bytes) {
    unit.trackParams = bytes.data();
    unit.update();
}

// Sets one band before update() so that update() reads exactly the seven bytes given; init with no
// data and size 0 leaves only the track bytes to set the band.
ParamEqUnit oneBand(const std::vector<std::uint8_t>& bytes) {
    ParamEqUnit unit;
    unit.init(nullptr, 0);
    unit.setTrackCount(1);
    applyBytes(unit, bytes);
    return unit;
}

// Magnitude of a band's transfer function at `hz`.
double response(const EqBand& b, double hz) {
    // z1 is e^(-jω) with ω = 2π·hz/44100. At 0 Hz z1 is 1, so the result is
    // (b0+b1+b2)/(1−negA1−negA2); at 22050 Hz z1 is −1.
    const std::complex<double> z1 = std::polar(1.0, -hz * 2.0 * std::numbers::pi / 44100.0);
    const std::complex<double> num = double(b.b0) + double(b.b1) * z1 + double(b.b2) * z1 * z1;
    // The band stores its feedback terms negated, hence the minus signs in the denominator.
    const std::complex<double> den = 1.0 - double(b.negA1) * z1 - double(b.negA2) * z1 * z1;
    return std::abs(num / den);
}

// Offset of the field's low byte inside the seven band bytes; its high byte follows.
struct MappingCase {
    int field;  // 1 frequency, 3 gain, 5 Q
    std::uint16_t value;
    double expected;
};

class ParamEqMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ParamEqMapping, FieldGivesItsValue) {
    const MappingCase c = GetParam();
    std::vector<std::uint8_t> bytes = keepBand;
    bytes[c.field] = static_cast<std::uint8_t>(c.value & 0xFF);
    bytes[c.field + 1] = static_cast<std::uint8_t>(c.value >> 8);
    const ParamEqUnit unit = oneBand(bytes);
    const EqBand& band = unit.bands[0];
    const float stored = c.field == 1 ? band.frequency : (c.field == 3 ? band.gain : band.q);
    // The tolerance is relative: one part in a million of the expected value.
    EXPECT_NEAR(stored, c.expected, c.expected * 1e-6);
}

// The expected values trace three curves. Frequency is 20·1000^(v/65534): 32767 gives 20·√1000 ≈
// 632.46. Gain is 10^((v−360)/200), a tenth of a dB per step, so 460 gives +10 dB ≈ 3.162 and 0
// gives −36 dB. Q is 2^((v−512)/128): 768 gives 2² = 4.
INSTANTIATE_TEST_SUITE_P(Fields, ParamEqMapping,
                         ::testing::Values(MappingCase{1, 0, 20.0}, MappingCase{1, 65534, 20000.0},
                                           MappingCase{1, 32767, 632.45553203},
                                           MappingCase{3, 0, 0.015848931925},
                                           MappingCase{3, 360, 1.0},
                                           MappingCase{3, 460, 3.1622776602},
                                           MappingCase{3, 720, 63.095734448},
                                           MappingCase{5, 0, 0.0625}, MappingCase{5, 512, 1.0},
                                           MappingCase{5, 768, 4.0}, MappingCase{5, 1024, 16.0}));

struct ResponseCase {
    std::uint8_t type;
    std::uint16_t frequency, gain, q;
};

class ParamEqResponse : public ::testing::TestWithParam<ResponseCase> {};

// Low shelf: g at 0 Hz and 1 at Nyquist; high shelf the reverse; peaking g at f.
TEST_P(ParamEqResponse, GainWhereTheBandTypePutsIt) {
    const ResponseCase c = GetParam();
    const EqBand band = oneBand(bandBytes(c.type, c.frequency, c.gain, c.q)).bands[0];
    const double g = band.gain;
    // Type 0 is a low shelf: gain g at 0 Hz and unity at Nyquist, each checked to 0.1 percent.
    if (c.type == 0) {
        EXPECT_NEAR(response(band, 0.0), g, g * 1e-3);
        EXPECT_NEAR(response(band, 22050.0), 1.0, 1e-3);
    } else if (c.type == 1) {
        EXPECT_NEAR(response(band, band.frequency), g, g * 1e-3);
        EXPECT_NEAR(response(band, 0.0), 1.0, 1e-3);
    } else {
        EXPECT_NEAR(response(band, 0.0), 1.0, 1e-3);
        EXPECT_NEAR(response(band, 22050.0), g, g * 1e-3);
    }
}

// Gains run from 0 (−36 dB) to 720 (+36 dB), so both cuts and boosts are covered.
INSTANTIATE_TEST_SUITE_P(
    Bands, ParamEqResponse,
    ::testing::Values(ResponseCase{0, 37118, 560, 512}, ResponseCase{0, 30000, 160, 300},
                      ResponseCase{2, 37118, 560, 512}, ResponseCase{2, 45000, 0, 900},
                      ResponseCase{7, 40000, 260, 700}, ResponseCase{1, 37118, 720, 512},
                      ResponseCase{1, 50000, 0, 1024}, ResponseCase{1, 20000, 420, 100}));

// The other types must give coefficients bit for bit equal to type 2, not merely close to them.
TEST(ParamEq, AnyTypeOtherThanLowShelfOrPeakingIsAHighShelf) {
    const EqBand two = oneBand(bandBytes(2, 40000, 500, 600)).bands[0];
    for (std::uint8_t type : {3, 100, 254}) {
        const EqBand other = oneBand(bandBytes(type, 40000, 500, 600)).bands[0];
        EXPECT_EQ(other.b0, two.b0);
        EXPECT_EQ(other.b1, two.b1);
        EXPECT_EQ(other.b2, two.b2);
        EXPECT_EQ(other.negA1, two.negA1);
        EXPECT_EQ(other.negA2, two.negA2);
    }
}

// At gain 360, g is 1. b1 = −negA1 and b2 = −negA2 make the numerator equal the denominator once
// b0 is 1, so the band passes its input.
TEST(ParamEq, GainField360IsFlatForEveryType) {
    for (std::uint8_t type : {0, 1, 2}) {
        ParamEqUnit unit = oneBand(bandBytes(type, 33000, 360, 700));
        const EqBand& b = unit.bands[0];
        EXPECT_EQ(b.b1, -b.negA1) << int(type);
        EXPECT_EQ(b.b2, -b.negA2) << int(type);
        // For the peaking type b0 is not compared exactly; the sample check below covers it to
        // within 0.02.
        if (type != 1) {
            EXPECT_EQ(b.b0, 1.0f) << int(type);
        }

        // 128 interleaved stereo frames make 256 floats, filled with one sine stepping 0.37 rad
        // per value.
        std::vector<float> buffer(2 * 128), input(2 * 128);
        for (int k = 0; k < 256; ++k)
            input[k] = buffer[k] = 8000.0f * std::sin(0.37 * k);
        ASSERT_TRUE(unit.process(buffer.data(), 128, true));
        for (int k = 0; k < 256; ++k)
            EXPECT_NEAR(buffer[k], input[k], 2e-2) << int(type) << k;
    }
}

TEST(ParamEq, OnlyATypeByteClearsTheMemory) {
    ParamEqUnit unit = oneBand(bandBytes(1, 30000, 600, 512));
    std::vector<float> buffer(2 * 64, 3000.0f);
    unit.process(buffer.data(), 64, true);
    const EqBand before = unit.bands[0];
    // A constant 3000 input must leave nonzero memory, or the later checks that memory is kept
    // would prove nothing.
    ASSERT_NE(before.stateL1, 0.0f);
    ASSERT_NE(before.stateR2, 0.0f);

    // Frequency, gain and Q redesign the band but keep its memory.
    applyBytes(unit, bandBytes(255, 20000, 100, 300));
    EXPECT_EQ(unit.bands[0].stateL1, before.stateL1);
    EXPECT_EQ(unit.bands[0].stateR2, before.stateR2);
    EXPECT_NE(unit.bands[0].b0, before.b0);

    // A band given nothing keeps coefficients and memory.
    const EqBand redesigned = unit.bands[0];
    applyBytes(unit, keepBand);
    EXPECT_EQ(unit.bands[0].b0, redesigned.b0);
    EXPECT_EQ(unit.bands[0].negA2, redesigned.negA2);
    EXPECT_EQ(unit.bands[0].stateL1, before.stateL1);

    // The same type again still clears all four memory values.
    applyBytes(unit, bandBytes(1, 0xFFFF, 0xFFFF, 0xFFFF));
    EXPECT_EQ(unit.bands[0].b0, redesigned.b0);
    for (float s : {unit.bands[0].stateL1, unit.bands[0].stateL2, unit.bands[0].stateR1,
                    unit.bands[0].stateR2})
        EXPECT_EQ(s, 0.0f);
}

// Only +inf in the state prints, and it prints during update(). −inf, NaN and a large finite value
// print nothing. In every case the coefficients are left as they were.
TEST(ParamEq, RunawayMemoryIsReportedAtTheNextUpdate) {
    struct Case {
        float stateL1;
        const char* printed;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c :
         {Case{inf, "inf\n"}, Case{-inf, ""}, Case{std::nanf(""), ""}, Case{3.0e38f, ""}}) {
        ParamEqUnit unit = oneBand(bandBytes(0, 30000, 400, 512));
        const EqBand before = unit.bands[0];
        unit.bands[0].stateL1 = c.stateL1;
        ::testing::internal::CaptureStdout();
        applyBytes(unit, keepBand);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(unit.bands[0].b0, before.b0);  // the band runs on unchanged
    }
    // A type byte in that same update still clears the memory.
    ParamEqUnit unit = oneBand(bandBytes(0, 30000, 400, 512));
    unit.bands[0].stateL1 = inf;
    ::testing::internal::CaptureStdout();
    applyBytes(unit, bandBytes(0, 0xFFFF, 0xFFFF, 0xFFFF));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "inf\n");
    EXPECT_EQ(unit.bands[0].stateL1, 0.0f);
}

// Counts are clamped to 0..32: 33 and 1000 both give 32, −4 gives 0.
TEST(ParamEq, TrackCountIsHeldToTheBandArray) {
    ParamEqUnit unit;
    for (auto [n, expected] : {std::pair{0, 0}, {5, 5}, {32, 32}, {33, 32}, {1000, 32}, {-4, 0}}) {
        unit.setTrackCount(n);
        EXPECT_EQ(unit.bandCount, expected) << n;
    }
}

struct EndCase {
    float last;  // the block's final value; everything else is loud or quiet as below
    bool loudBefore;
    bool sounding;
};

class ParamEqSilence : public ::testing::TestWithParam<EndCase> {};

// With no bands the signal passes unchanged and only the end of the block counts.
TEST_P(ParamEqSilence, TheLastSixteenValuesDecide) {
    const EndCase c = GetParam();
    ParamEqUnit unit;
    unit.setTrackCount(0);
    std::vector<float> buffer(2 * 128, 0.0f);
    // All values except the last 16 get 30000, which shows that loud earlier values do not decide
    // the result.
    if (c.loudBefore) std::fill(buffer.begin(), buffer.end() - 16, 30000.0f);
    buffer.back() = c.last;
    const std::vector<float> input = buffer;
    EXPECT_EQ(unit.process(buffer.data(), 128, true), c.sounding);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(buffer[k]), std::bit_cast<std::uint32_t>(input[k]));
    EXPECT_EQ(unit.soundingFlag, c.sounding ? 1 : 0);

    // Without input a quiet unit returns at once and leaves the buffer as it was.
    std::vector<float> leftover(2 * 128, 123.0f);
    const bool sounding = unit.process(leftover.data(), 128, false);
    if (!c.sounding) {
        EXPECT_FALSE(sounding);
        EXPECT_EQ(leftover[0], 123.0f);
        EXPECT_EQ(leftover[255], 123.0f);
    } else {
        EXPECT_FALSE(sounding);  // rang out from silence through no bands
        EXPECT_EQ(leftover[0], 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ParamEqSilence,
    ::testing::Values(EndCase{0.0f, true, false}, EndCase{0.01f, true, false},
                      EndCase{-0.01f, false, false}, EndCase{0.0100001f, false, true},
                      EndCase{-0.02f, true, true}, EndCase{std::nanf(""), true, false},
                      EndCase{-std::numeric_limits<float>::infinity(), false, true}));

// Fewer than 8 frames means every value is checked. Three frames with a 5 are loud. 0.005 and
// −0.01 are both at or under 0.01, so quiet. A single frame with 0.5 is loud.
TEST(ParamEq, AShortChunkIsJudgedOnAllItsValues) {
    ParamEqUnit unit;
    unit.setTrackCount(0);
    float three[6] = {5.0f, 0, 0, 0, 0, 0};
    EXPECT_TRUE(unit.process(three, 3, true));
    float quiet[6] = {0.005f, 0, 0, 0, 0, -0.01f};
    EXPECT_FALSE(unit.process(quiet, 3, true));
    float one[2] = {0.0f, 0.5f};
    EXPECT_TRUE(unit.process(one, 1, true));
}

// A resonant band rings out from silence exactly like one fed zeros, and
// stops at the first block whose end is quiet.
TEST(ParamEq, RingsOutUntilTheEndOfABlockIsQuiet) {
    // A peaking band at gain 700 (+34 dB) with Q field 1000 (Q = 2^(488/128) ≈ 14) rings long
    // after the 10-frame burst.
    std::vector<std::uint8_t> bytes = bandBytes(1, 30000, 700, 1000);
    const std::vector<std::uint8_t> second = bandBytes(0, 20000, 500, 512);
    bytes.insert(bytes.end(), second.begin(), second.end());
    ParamEqUnit unit;
    unit.setTrackCount(2);
    applyBytes(unit, bytes);
    std::vector<float> buffer(2 * 128);
    for (int k = 0; k < 256; ++k)
        buffer[k] = (k < 20) ? 20000.0f : 0.0f;
    ASSERT_TRUE(unit.process(buffer.data(), 128, true));

    // The copy starts from the same state. Its call with input and zeros must match, float for
    // float, the original's call without input. The 777s prove the no-input call overwrites the
    // buffer.
    ParamEqUnit fedZeros = unit;
    int calls = 0;
    double previousPeak = 1e30;
    for (;; ++calls) {
        ASSERT_LT(calls, 10000) << "never went quiet";
        std::vector<float> ringing(2 * 128, 777.0f), zeros(2 * 128, 0.0f);
        const bool sounding = unit.process(ringing.data(), 128, false);
        fedZeros.process(zeros.data(), 128, true);
        ASSERT_EQ(ringing, zeros) << calls;
        bool loudEnd = false;
        // The last 16 values (8 frames) decide, using the same 0.01 rule.
        for (int k = 240; k < 256; ++k)
            loudEnd = loudEnd || std::fabs(zeros[k]) > 0.01f;
        ASSERT_EQ(sounding, loudEnd) << calls;
        double peak = 0;
        for (float v : ringing)
            peak = std::max(peak, std::fabs(double(v)));
        // The peak is compared only every tenth call, and it must fall strictly each time.
        if (calls % 10 == 9) {
            EXPECT_LT(peak, previousPeak);  // the ringing decays
            previousPeak = peak;
        }
        if (!sounding) break;
    }
    EXPECT_GT(calls, 10);  // a resonance this narrow rings for a while
    // Once quiet, a further call without input returns false and leaves the buffer untouched.
    std::vector<float> after(2 * 128, 777.0f);
    EXPECT_FALSE(unit.process(after.data(), 128, false));
    EXPECT_EQ(after[0], 777.0f);
}

TEST(ParamEq, RendersABurstAndItsRingOutThroughTheEngine) {
    // A peaking band boosted by +20 dB, followed by a type 2 shelf cut by 6 dB.
    std::vector<std::uint8_t> track = bandBytes(1, 36000, 560, 900);
    const std::vector<std::uint8_t> shelf = bandBytes(2, 50000, 300, 512);
    track.insert(track.end(), shelf.begin(), shelf.end());
    const int burst = 3 * 5292 + 100;
    EffectRender r = renderEffect(effectSong(parameqType, 2, 12, {}, track), burst, 2500.0, 800.0);

    const auto& calls = r.spy->calls;
    ASSERT_GT(r.firstSilentCall, 0u);
    ASSERT_LT(r.firstSilentCall, calls.size());
    bool stopped = false;
    // Every call must stay finite. From the first silent call on, each result follows its own
    // block end until one returns false, and every later call must also return false.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const EffectSpy::Call& c = calls[i];
        EXPECT_FALSE(c.nonFinite) << i;
        if (i < r.firstSilentCall) continue;
        if (stopped) {
            EXPECT_FALSE(c.result) << i;
        } else {
            EXPECT_EQ(c.result, c.loudEnd) << i;  // the ring-out's own end decides
            stopped = !c.result;
        }
    }
    EXPECT_TRUE(stopped);
    // The peak boosts the sine (no clipping at this level); the tail dies away.
    const int during = outputPeak(r.output, 5292, burst);
    EXPECT_GT(during, 2500);
    EXPECT_LT(during, 32767);
    EXPECT_LT(outputPeak(r.output, burst + 2000, burst + 4000), during / 10);
    EXPECT_EQ(outputPeak(r.output, burst + 20000, r.output.size() / 2), 0);
}

}  // namespace
