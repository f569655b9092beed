// The building blocks of the fungus synthesizer: note pitch, the pitch factor
// table, unison tables, LFO rates, shapes and destinations, the oscillator
// loop and the half-band decimator.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/wavetable_bank.h"
#include "units/fungus_decimator.h"
#include "units/fungus_lfo.h"
#include "units/fungus_oscillators.h"
#include "units/fungus_params.h"
#include "units/fungus_pitch.h"

using namespace lumbrisk;

namespace {

// One note byte with the frequency noteFrequency must return for it, quoted to a fixed number of
// digits.
struct NoteCase {
    int note;
    double hertz;
    double tolerance;  // half a unit of the last quoted digit
};

class FungusNoteFrequency : public ::testing::TestWithParam<NoteCase> {};

// The high nibble of a note byte picks the octave and the low nibble the semitone: 0x5A and 0x4A
// differ only in the high nibble and give 440 and 220 Hz.
TEST_P(FungusNoteFrequency, MatchesTheQuotedValue) {
    const NoteCase c = GetParam();
    EXPECT_NEAR(noteFrequency(c.note), c.hertz, c.tolerance);
}

// 0x01 is the C of the lowest octave and 0x0C, low nibble 12, is the B above it: 8.1758 ×
// 2^(11/12) ≈ 15.4339.
INSTANTIATE_TEST_SUITE_P(Notes, FungusNoteFrequency,
                         ::testing::Values(NoteCase{0x5A, 440.00012, 5e-6},
                                           NoteCase{0x4A, 220.00006, 5e-6},
                                           NoteCase{0x01, 8.1758, 5e-5},
                                           NoteCase{0x0C, 15.433856, 5e-7}));

// 0x6A is one high-nibble step above 0x5A, so the ratio shows that each octave step doubles the
// frequency exactly.
TEST(FungusPitch, OctavesDoubleAndOddNibblesFollowTheFormula) {
    EXPECT_NEAR(noteFrequency(0x6A) / noteFrequency(0x5A), 2.0, 1e-6);
    // Low nibble 0 is one semitone below the C of its octave, 13 one above B.
    EXPECT_NEAR(noteFrequency(0x50) / noteFrequency(0x4C), 1.0, 1e-6);
    // Low nibble 13 in octave 4 is the same pitch as low nibble 1 in octave 5: the semitone count
    // carries across the nibble boundary and is not clamped.
    EXPECT_NEAR(noteFrequency(0x4D) / noteFrequency(0x51), 1.0, 1e-6);
}

// The table maps a 16-bit index to a frequency factor, with 1.0 at the centre index 32768.
TEST(FungusPitch, FactorTableSpansTwoOctavesEachWay) {
    const PitchFactorTable& t = pitchFactorTable();
    // The centre is compared exactly, with no tolerance, so a zero modulation leaves the pitch
    // exactly unchanged.
    EXPECT_EQ(t[32768], 1.0f);
    // 65535 is one step short of 32768 + 2 × 16384, so it lands just under four, two octaves up;
    // hence the looser tolerance.
    EXPECT_NEAR(t[65535], 4.0, 0.01);
    // Index 0 is 2 × 16384 steps below the centre, two octaves down: 0.25.
    EXPECT_NEAR(t[0], 0.25, 0.001);
    // 16384 steps make an octave.
    EXPECT_NEAR(t[32768 + 16384], 2.0, 0.001);
    // Both calls must return the same object: the table is built once and then shared.
    EXPECT_EQ(&t, &pitchFactorTable());
}

// The first count entries of ratios and pans are the expected unisonRatio and unisonPan values.
struct UnisonCase {
    int count;
    float detune;
    float spread;
    std::vector<double> ratios;
    std::vector<double> pans;
};

class FungusUnison : public ::testing::TestWithParam<UnisonCase> {};

// computeUnison fills the ratio and pan arrays from the count, detune and spread alone.
TEST_P(FungusUnison, RatiosAndPanOffsets) {
    const UnisonCase& c = GetParam();
    FungusParams p;
    p.unisonCount = c.count;
    p.unisonDetune = c.detune;
    p.unisonSpread = c.spread;
    computeUnison(p);
    for (int i = 0; i < c.count; ++i) {
        EXPECT_NEAR(p.unisonRatio[i], c.ratios[i], 1e-6) << i;
        EXPECT_NEAR(p.unisonPan[i], c.pans[i], 1e-6) << i;
    }
    // Slots past the count stay at 0.0, the value a FungusParams starts with.
    for (int i = c.count; i < fungusMaxUnison; ++i)
        EXPECT_EQ(p.unisonRatio[i], 0.0f);
}

// A single copy gets ratio 1 and pan 0 whatever the detune; the outer copies detune by 31.5/756
// octave for two and 42/756 for three, which is 63 × (n − 1)/n in both cases.
INSTANTIATE_TEST_SUITE_P(
    Tables, FungusUnison,
    ::testing::Values(
        UnisonCase{1, 63.0f, 0.375f, {1.0}, {0.0}},
        // Detune 63 and spread byte 112: 2^(-+31.5/756), offsets -+0.5.
        UnisonCase{
            2, 63.0f, 0.375f, {std::pow(2.0, -31.5 / 756), std::pow(2.0, 31.5 / 756)}, {-0.5, 0.5}},
        // Three copies: the middle one stays put, the outer ones detune by d / 1.5.
        UnisonCase{3,
                   63.0f,
                   0.375f,
                   {std::pow(2.0, -42.0 / 756), 1.0, std::pow(2.0, 42.0 / 756)},
                   {-0.75, 0.0, 0.75}}));

// cyclesPerTick is compared through its reciprocal: byte 122 with value 2 must give half a cycle
// per tick.
struct RateCase {
    int byte;
    double cyclesPerTick;
};

class FungusLfoTickRate : public ::testing::TestWithParam<RateCase> {};

// Rate bytes from 121 up follow the tick length, so the same byte must give the same cycles per
// tick at any samplesPerTick.
TEST_P(FungusLfoTickRate, CyclesFollowTheTickLength) {
    const RateCase c = GetParam();
    // 101 is a short, uneven tick length on which the truncation of the increment shows most.
    for (std::int32_t spt : {5512, 3675, 101}) {
        const std::uint32_t inc = lfoIncrementForRate(c.byte, spt);
        // A tick is 2 x samplesPerTick oversampled samples.
        const double perTick = static_cast<double>(inc) * 2 * spt / 4294967296.0;
        // perTick must equal 1 / c.cyclesPerTick to within 2e-4, e.g. byte 128 with 64 gives 1/64
        // cycle per tick.
        EXPECT_NEAR(perTick * c.cyclesPerTick, 1.0, 2e-4) << spt;
        // The increment is rounded down, so the rate may fall short of the exact value but never
        // passes it.
        EXPECT_LE(perTick, 1.0 / c.cyclesPerTick);  // truncated
    }
}

// Each listed byte doubles the value of the one before, except 128, which is two steps above 126.
INSTANTIATE_TEST_SUITE_P(Bytes, FungusLfoTickRate,
                         ::testing::Values(RateCase{121, 1}, RateCase{122, 2}, RateCase{124, 4},
                                           RateCase{125, 8}, RateCase{126, 16}, RateCase{128, 64}));

// Rate bytes below the tick-synced range run free, in hertz, at the oversampled rate.
TEST(FungusLfo, FreeRatesFollowTheCubicCurve) {
    const auto hertz = [](int byte) {
        // increment × 88200 / 2^32 is the phase advance per second in cycles, 88200 being the
        // oversampled rate the decimator halves.
        return lfoIncrementForRate(byte, 5512) * 88200.0 / 4294967296.0;
    };
    // Byte 64: 20 × (130/129)^3 ≈ 20.469, times 2^(1/756) ≈ 20.488, within 0.05 of 20.5.
    EXPECT_NEAR(hertz(64), 20.5, 0.05);
    // 20 x ((2v + 2)/129)^3 Hz, 1.6 cents sharp like the oscillators.
    for (int v : {0, 10, 64, 100, 120})
        EXPECT_NEAR(hertz(v), 20 * std::pow((2 * v + 2) / 129.0, 3) * std::pow(2.0, 1.0 / 756),
                    1e-3);
}

// The LFO reads its shape at the phase it has after the chunk's samples are added, with index
// phase >> 21 into a 2048-entry cycle.
TEST(FungusLfo, BankShapesSampleTheChunkEnd) {
    const WavetableBank& bank = wavetableBank();
    NoiseGenerator noise;
    noise.seed();
    Lfo lfo;
    // 64 << 25 is 2^31, and 2^31 >> 21 = 1024.
    lfo.lfoWaveform = bank.shapeStart(WaveShape::sine);
    lfo.lfoPhase = 64u << 25;  // half a cycle
    // The increment starts at 0, so the phase stays at 2^31 through the chunk.
    lfo.step(64, noise);
    EXPECT_EQ(lfo.lfoOutput, 0);  // entry 1024 of the sine
    lfo.lfoIncrement = 1u << 19;  // a quarter cycle per 2048 samples
    lfo.lfoPhase = 0;
    // Had the output come from the phase at the start of the chunk, it would read entry 0, not 16.
    lfo.step(64, noise);  // 64 x 2^19 = 2^25: entry 16
    EXPECT_EQ(lfo.lfoOutput, bank.shapeStart(WaveShape::sine)[16]);
    // The phase ends at 2^31 + 7: the 7 lies below the 2^21 of one entry and is dropped, not
    // interpolated.
    lfo.lfoPhase = 0x80000000u - (1u << 25) + 7;
    lfo.step(64, noise);
    EXPECT_EQ(lfo.lfoOutput, bank.shapeStart(WaveShape::sine)[1024]);
}

// A random-steps LFO draws one new noise value each time its phase wraps and holds it until the
// next wrap.
TEST(FungusLfo, RandomStepsChangeOnlyAtAWrap) {
    NoiseGenerator noise, reference;
    noise.seed();
    reference.seed();
    Lfo lfo;
    lfo.lfoShape = lfoRandomSteps;
    for (int i = 0; i < 10; ++i)
        lfo.step(64, noise);
    EXPECT_EQ(lfo.lfoOutput, 0);  // increment 0 never wraps
    // 64 × 2^24 = 2^30 per chunk, a quarter cycle, so the phase wraps on every fourth chunk.
    lfo.lfoIncrement = 1u << 24;  // wraps every fourth chunk
    std::vector<std::int16_t> outputs;
    for (int i = 0; i < 8; ++i) {
        lfo.step(64, noise);
        outputs.push_back(lfo.lfoOutput);
    }
    const std::int16_t first = reference.next();
    const std::int16_t second = reference.next();
    // Chunks 1–3 hold the start value 0, chunk 4 wraps and draws first, and chunk 8 wraps again
    // and draws second: one draw per wrap.
    EXPECT_EQ(outputs, (std::vector<std::int16_t>{0, 0, 0, first, first, first, first, second}));
}

// A random-ramps LFO draws at each wrap and runs linearly over the cycle from the last target to
// the new one.
TEST(FungusLfo, RandomRampsRunStraightToTheNextValue) {
    NoiseGenerator noise, reference;
    noise.seed();
    reference.seed();
    Lfo lfo;
    lfo.lfoShape = lfoRandomRamps;
    lfo.lfoIncrement = 1u << 20;  // 2^26 per chunk, 64 chunks per cycle
    // One chunk adds 2^26, so the phase wraps at once to 2^26 − 1.
    lfo.lfoPhase = 0xFFFFFFFFu;
    lfo.step(64, noise);  // wraps: the ramp runs from 0 to r1
    const std::int32_t r1 = reference.next();
    for (int i = 0; i < 31; ++i)
        lfo.step(64, noise);
    // After 32 chunks the phase is 2^31 − 1, just short of half a cycle; the tolerance of 2
    // absorbs this and the rounding.
    EXPECT_NEAR(lfo.lfoOutput, r1 / 2.0, 2.0);  // half way
    for (int i = 0; i < 32; ++i)
        lfo.step(64, noise);
    // After 64 chunks the phase is 2^32 − 1, the last point before the next wrap.
    EXPECT_NEAR(lfo.lfoOutput, r1, 2.0);  // the end of the cycle
    lfo.step(64, noise);                  // wraps again: from r1 to r2
    const std::int32_t r2 = reference.next();
    // The new ramp starts at r1, the previous target, so the output moves on by 1/64 of r2 − r1
    // and does not jump back to 0.
    EXPECT_NEAR(lfo.lfoOutput, r1 + (r2 - r1) / 64.0, 2.0);
    for (int i = 0; i < 63; ++i)
        lfo.step(64, noise);
    EXPECT_NEAR(lfo.lfoOutput, r2, 2.0);
}

// One LFO destination: target index, depth and output applied to a fixed WorkingValues, and a
// check on the result.
struct DestinationCase {
    const char* name;
    std::int32_t target;
    std::int32_t depth;
    std::int16_t output;
    void (*check)(const WorkingValues& w);
};

class FungusLfoDestination : public ::testing::TestWithParam<DestinationCase> {};

// setOscillatorGains runs after applyLfo, so a change to mix or to the amplitude factor reaches
// the two gains.
TEST_P(FungusLfoDestination, ModulatesOnlyItsWorkingValue) {
    const DestinationCase& c = GetParam();
    WorkingValues w;
    // Each working value starts at its own value, so a target that touched the wrong field would
    // show in the check.
    w.workOsc1Offset = 0x10000000u;
    w.workOsc2Offset = 0x20000000u;
    w.workFmAmount = 40960;
    w.workCutoff1 = 0.5f;
    w.workResonance1 = 0.25f;
    w.workEnvAmount1 = 0.125f;
    w.workCutoff2 = 0.75f;
    w.workResonance2 = 0.375f;
    w.workEnvAmount2 = -0.5f;
    w.mix = 100;
    Lfo lfo;
    lfo.lfoTarget = c.target;
    lfo.lfoDepth = c.depth;
    lfo.lfoOutput = c.output;
    applyLfo(lfo, w);
    setOscillatorGains(w);
    c.check(w);
}

// 128/127 × 32767/32768 ≈ 1.00784, the change that depth 128 and full positive output make to a
// float destination.
constexpr double fullScale = 128.0 * 32767 / (127.0 * 32768);  // E x k at depth 128, output 32767

INSTANTIATE_TEST_SUITE_P(
    Targets, FungusLfoDestination,
    ::testing::Values(
        DestinationCase{"none", 0, 128, 32767,
                        [](const WorkingValues& w) {
                            // Target 0 leaves every working value as set.
                            EXPECT_EQ(w.osc1PitchFactor, 1.0f);
                            EXPECT_EQ(w.ampFactor, 1.0f);
                            EXPECT_EQ(w.workCutoff1, 0.5f);
                        }},
        DestinationCase{"pitchUp", 1, 128, 32767,
                        [](const WorkingValues& w) {
                            // Depth 128 with output 32767 reaches index 32768 + 32767 = 65535, the
                            // top of the table.
                            EXPECT_EQ(w.osc1PitchFactor, pitchFactorTable()[65535]);
                            EXPECT_EQ(w.osc2PitchFactor, 1.0f);
                        }},
        DestinationCase{"pitchDown", 2, 128, -32768,
                        [](const WorkingValues& w) {
                            EXPECT_EQ(w.osc2PitchFactor, pitchFactorTable()[0]);
                            // Target 2 moves only oscillator 2; oscillator 1 stays at exactly 1.
                            EXPECT_EQ(w.osc1PitchFactor, 1.0f);
                        }},
        DestinationCase{
            "offsetWraps", 3, 128, -32768,
            [](const WorkingValues& w) { EXPECT_EQ(w.workOsc1Offset, 0x10000000u - 0x40000000u); }},
        DestinationCase{"offset2", 4, 1, 1,
                        [](const WorkingValues& w) { EXPECT_EQ(w.workOsc2Offset, 0x20000100u); }},
        DestinationCase{"fmAmountHeldAtZero", 5, 128, -32768,
                        [](const WorkingValues& w) { EXPECT_EQ(w.workFmAmount, 0); }},
        DestinationCase{"fmAmount", 5, 64, 1000,
                        [](const WorkingValues& w) { EXPECT_EQ(w.workFmAmount, 40960 + 1000); }},
        DestinationCase{"mixHeldAt128", 6, 128, 32767,
                        [](const WorkingValues& w) {
                            // mix is held at 128, and the gains follow as (128 − mix)/128 and
                            // mix/128: 0 and 1.
                            EXPECT_EQ(w.mix, 128);
                            EXPECT_EQ(w.osc1Gain, 0.0f);
                            EXPECT_EQ(w.osc2Gain, 1.0f);
                        }},
        DestinationCase{"cutoff1", 7, 128, 32767,
                        [](const WorkingValues& w) {
                            // The cutoff goes past 1.0 and is left there; filter 2's cutoff is
                            // untouched.
                            EXPECT_NEAR(w.workCutoff1, 0.5 + fullScale, 1e-6);
                            EXPECT_EQ(w.workCutoff2, 0.75f);
                        }},
        DestinationCase{
            "resonance1", 8, 64, -32768,
            [](const WorkingValues& w) { EXPECT_NEAR(w.workResonance1, 0.25 - 64.0 / 127, 1e-6); }},
        DestinationCase{
            "envAmount1", 9, 128, 32767,
            [](const WorkingValues& w) { EXPECT_NEAR(w.workEnvAmount1, 0.125 + fullScale, 1e-6); }},
        DestinationCase{
            "cutoff2", 10, 128, -32768,
            [](const WorkingValues& w) { EXPECT_NEAR(w.workCutoff2, 0.75 - 128.0 / 127, 1e-6); }},
        DestinationCase{
            "resonance2", 11, 128, 32767,
            [](const WorkingValues& w) { EXPECT_NEAR(w.workResonance2, 0.375 + fullScale, 1e-6); }},
        DestinationCase{
            "envAmount2", 12, 128, 32767,
            [](const WorkingValues& w) { EXPECT_NEAR(w.workEnvAmount2, -0.5 + fullScale, 1e-6); }},
        DestinationCase{"amplitudeScalesBothGains", 13, 128, 32767,
                        [](const WorkingValues& w) {
                            // The amplitude factor multiplies both mix gains: with mix 100 they
                            // are 28/128 and 100/128 of 1 + fullScale.
                            EXPECT_NEAR(w.ampFactor, 1.0 + fullScale, 1e-6);
                            EXPECT_NEAR(w.osc1Gain, (1.0 + fullScale) * 28 / 128, 1e-6);
                            EXPECT_NEAR(w.osc2Gain, (1.0 + fullScale) * 100 / 128, 1e-6);
                        }},
        DestinationCase{"beyondTheTable", 14, 128, 32767,
                        [](const WorkingValues& w) {
                            // Target 14 matches no destination, so nothing changes, not even the
                            // mix.
                            EXPECT_EQ(w.ampFactor, 1.0f);
                            EXPECT_EQ(w.mix, 100);
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two LFOs on one destination multiply their pitch factors.
TEST(FungusLfo, TwoLfosOnOneDestinationCombine) {
    WorkingValues w;
    Lfo up, down;
    up.lfoTarget = down.lfoTarget = lfoTargetOsc1Pitch;
    up.lfoDepth = down.lfoDepth = 128;
    up.lfoOutput = 32767;
    down.lfoOutput = -32768;
    applyLfo(up, w);
    applyLfo(down, w);
    // The result is the product of the two table entries: 65535 is one step short of 4×, so the
    // product lands only near 1.
    EXPECT_EQ(w.osc1PitchFactor, pitchFactorTable()[65535] * pitchFactorTable()[0]);
    EXPECT_NEAR(w.osc1PitchFactor, 1.0, 1e-3);
}

// The oscillator loop of one copy, on the real bank.
class FungusCopy : public ::testing::Test {
  protected:
    // Both oscillators read the same sawtooth table and the sub reads a sine at half the
    // increment, an octave down; all pans are 0.5, so left and right are equal, and subGain stays
    // at its default, which the ring test shows is silent.
    CopySetup sawCopy(std::uint32_t inc) const {
        CopySetup s;
        s.table1 = s.table2 = bank.wave(WaveShape::sawtooth, 8);
        s.tableSub = bank.wave(WaveShape::sine, 8);
        s.inc1 = s.inc2 = inc;
        s.incSub = inc >> 1;
        s.gain1 = s.gain2 = 1.0;
        s.osc1Left = s.osc1Right = s.osc2Left = s.osc2Right = 0.5;
        s.subLeft = s.subRight = 0.5;
        return s;
    }
    // frames holds n interleaved stereo frames, zeroed before renderCopy runs.
    std::vector<float> render(const CopySetup& s, CopyPhases& phases, int n) {
        std::vector<float> frames(2 * n, 0.0f);
        renderCopy(s, phases, frames.data(), n, noise);
        return frames;
    }
    const WavetableBank& bank = wavetableBank();
    NoiseGenerator noise;
};

// Phases are 32-bit and wrap freely: after 37 samples each one is start + 37 × increment modulo
// 2^32, with no rounding or reset.
TEST_F(FungusCopy, PhasesAdvanceByWholeIncrements) {
    CopySetup s = sawCopy(0x12345678u);
    s.inc2 = 0x9ABCDEF1u;
    s.incSub = 0x0F0F0F0Fu;
    // Three different start phases, so a mix-up between the oscillators shows.
    CopyPhases phases{1, 2, 3};
    render(s, phases, 37);
    EXPECT_EQ(phases.osc1, 1u + 37u * 0x12345678u);
    EXPECT_EQ(phases.osc2, 2u + 37u * 0x9ABCDEF1u);
    EXPECT_EQ(phases.sub, 3u + 37u * 0x0F0F0F0Fu);
}

// Mode 1 subtracts the wave read at phase plus offset; at offset 0 both reads coincide and cancel
// even under phase modulation.
TEST_F(FungusCopy, DifferenceModeWithoutOffsetIsSilent) {
    CopySetup s = sawCopy(1u << 26);
    s.mode1 = 1;
    s.mode2 = 1;
    s.pm = 12345;
    CopyPhases phases;
    for (float v : render(s, phases, 64))
        EXPECT_EQ(v, 0.0f);
}

TEST_F(FungusCopy, DifferenceModeAtHalfACycleMakesASquare) {
    // 2^22 × 1024 = 2^32, so one cycle takes 1024 samples.
    CopySetup s = sawCopy(1u << 22);  // 1024 samples per cycle
    s.table1 = bank.wave(WaveShape::sawtooth, 0);
    s.mode1 = 1;
    // 64 << 25 = 2^31 is half a cycle: a saw minus the same saw half a cycle on is a square.
    s.offset1 = 64u << 25;
    // Oscillator 2 is muted, so only oscillator 1's square is counted.
    s.gain2 = 0;
    CopyPhases phases;
    const std::vector<float> f = render(s, phases, 1024);
    int positive = 0, negative = 0;
    for (int k = 0; k < 1024; ++k)
        (f[2 * k] > 0 ? positive : negative) += 1;
    EXPECT_NEAR(positive, 512, 8);
    EXPECT_NEAR(negative, 512, 8);
    // Frames 256 and 768 sit in the middle of the positive and negative halves.
    EXPECT_GT(f[2 * 256], 7000.0f);  // flat tops of about 16383 / 2
    EXPECT_LT(f[2 * 768], -7000.0f);
}

// Combine mode 2 with oscillator 2 at zero gain gives silence from the pair, while the sub still
// sounds.
TEST_F(FungusCopy, RingModulationWithASilentOscillatorIsSilentButTheSubSounds) {
    CopySetup s = sawCopy(1u << 26);
    s.combineMode = 2;
    s.gain2 = 0;
    CopyPhases phases;
    std::vector<float> f = render(s, phases, 64);
    for (float v : f)
        EXPECT_EQ(v, 0.0f);
    s.subGain = 1.0;
    // The phases are reset, so the sub starts again from 0.
    phases = {};
    f = render(s, phases, 64);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(f[2 * k],
                  static_cast<float>(0.5 * bank.wave(WaveShape::sine, 8)[(k * (1u << 25)) >> 21]));
}

// With sync, oscillator 2 restarts whenever oscillator 1 wraps.
TEST_F(FungusCopy, HardSyncKeepsEqualPhasesTogether) {
    CopySetup s = sawCopy(0x0BADF00Du);
    s.sync = true;
    CopyPhases phases{0, 0, 0};
    render(s, phases, 1000);
    // Equal increments and equal starts never part, even across wraps.
    EXPECT_EQ(phases.osc1, phases.osc2);
    // A faster oscillator 2 restarts from the fraction since oscillator 1 wrapped.
    s.inc2 = 3 * s.inc1;
    // Oscillator 1 starts 101 below the wrap; one sample takes it to t = inc1 − 101, modulo 2^32.
    phases = {0xFFFFFFFFu - 100, 12345, 0};
    render(s, phases, 1);
    const std::uint32_t t = 0xFFFFFFFFu - 100 + s.inc1;
    // Oscillator 2 drops its 12345 and restarts at t × inc2 / inc1, the time since the wrap at its
    // own speed.
    EXPECT_EQ(phases.osc2, static_cast<std::uint32_t>(std::uint64_t{t} * s.inc2 / s.inc1));
}

TEST_F(FungusCopy, NoiseOscillatorTwoDrawsFirstAndModulatesOne) {
    NoiseGenerator reference;
    reference.seed();
    noise.seed();
    // Increment 0 keeps every table read at phase 0.
    CopySetup s = sawCopy(0);
    s.noise2 = true;
    s.noise1 = true;
    s.gain2 = 0;  // only oscillator 1's draw is heard
    // All of oscillator 1 goes to the left channel, so the right must stay 0.
    s.osc1Left = 1.0;
    s.osc1Right = 0.0;
    CopyPhases phases;
    const std::vector<float> f = render(s, phases, 4);
    for (int k = 0; k < 4; ++k) {
        // In each sample oscillator 2 draws before oscillator 1, so the reference skips one draw.
        reference.next();  // oscillator 2's draw
        // With gain 1 and pan 1, the left sample is oscillator 1's raw draw.
        EXPECT_EQ(f[2 * k], reference.next());
        EXPECT_EQ(f[2 * k + 1], 0.0f);
    }
    // A noise oscillator 2 moves oscillator 1's phase by noise x pm.
    noise.seed();
    reference.seed();
    s.noise1 = false;
    s.pm = 1u << 10;
    phases = {};
    const std::vector<float> g = render(s, phases, 3);
    for (int k = 0; k < 3; ++k) {
        // Oscillator 1 stays at phase 0 and is pushed back by noise × 2^10 in unsigned arithmetic;
        // q is the phase it reads.
        const std::uint32_t q = 0u - static_cast<std::uint32_t>(reference.next()) * (1u << 10);
        // The output is the raw saw entry at q >> 21, since gain and pan are 1.
        EXPECT_EQ(g[2 * k], s.table1[q >> 21]);
    }
}

// The decimator's response to a sine at the oversampled rate, in dB.
double decimatorGainDb(double hertz) {
    // 16384 stereo input frames of a unit sine at 88200 Hz go in and 8192 frames at half rate come
    // out.
    HalfBandDecimator d;
    constexpr int frames = 8192;
    std::vector<float> in(4 * frames), out(2 * frames);
    for (int k = 0; k < 2 * frames; ++k) {
        const float x = static_cast<float>(std::sin(2 * std::numbers::pi * hertz * k / 88200.0));
        in[2 * k] = in[2 * k + 1] = x;
    }
    // Each call takes 256 input frames (4j floats in) and writes 128 output frames.
    for (int j = 0; j < frames; j += 128)
        d.process(&in[4 * j], &out[2 * j], 128);
    double sum = 0;
    // The first 512 output frames are skipped so the filter's start-up is not measured.
    for (int j = 512; j < frames; ++j)
        sum += out[2 * j] * out[2 * j];
    const double rms = std::sqrt(sum / (frames - 512));
    // A unit sine has an RMS of √0.5, so 0 dB means the level passed unchanged.
    return 20 * std::log10(rms / std::sqrt(0.5));
}

// Flat to 21200 Hz within 0.15 dB, −3 dB at 22050 Hz, half the output rate, and at least 53 dB
// down from 24700 Hz on.
TEST(FungusDecimator, PassesTheAudioBandAndStopsAboveIt) {
    for (double hz : {100.0, 1000.0, 10000.0, 18000.0, 21200.0})
        EXPECT_NEAR(decimatorGainDb(hz), 0.0, 0.15) << hz;
    EXPECT_NEAR(decimatorGainDb(22050.0), -3.0, 0.1);
    for (double hz : {24700.0, 26000.0, 30000.0, 40000.0, 44000.0})
        EXPECT_LT(decimatorGainDb(hz), -53.0) << hz;
}

TEST(FungusDecimator, DcSettlesToOneAndNyquistDiesAway) {
    HalfBandDecimator d;
    std::vector<float> ones(4 * 128, 1.0f), alternating(4 * 128), out(2 * 128);
    // +1, −1 on alternate input frames is the input Nyquist frequency.
    for (int k = 0; k < 256; ++k)
        alternating[2 * k] = alternating[2 * k + 1] = (k % 2 == 0) ? 1.0f : -1.0f;
    for (int i = 0; i < 8; ++i)
        d.process(ones.data(), out.data(), 128);
    // out[254] and out[255] are the left and right of the last output frame, after eight blocks
    // have settled.
    EXPECT_NEAR(out[254], 1.0f, 1e-6);
    EXPECT_NEAR(out[255], 1.0f, 1e-6);
    // clear resets the filter state, so the alternating input starts fresh.
    d.clear();
    for (int i = 0; i < 8; ++i)
        d.process(alternating.data(), out.data(), 128);
    EXPECT_NEAR(out[254], 0.0f, 1e-6);
    EXPECT_NEAR(out[255], 0.0f, 1e-6);
    // The first output frame sees only path 1's response to its first sample.
    d.clear();
    d.process(ones.data(), out.data(), 1);
    // The test requires an exact match, not a tolerance, with the product formed in double and
    // rounded once to float.
    EXPECT_EQ(out[0], static_cast<float>(0.5 * static_cast<double>(0.12073212f) *
                                         static_cast<double>(0.66320205f)));
}

}  // namespace
