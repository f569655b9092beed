// The samplegen unit: its sample program (synthesis steps, checks, decoding
// of any bytes) and the playback of slot 0 by track-driven voices.
#include "units/samplegen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <variant>

#include "dsp/envelope.h"
#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

// The unit's type byte, in the form `singleMachineSong` takes.
constexpr std::uint8_t samplegenType = static_cast<std::uint8_t>(UnitType::samplegen);
using Bytes = std::vector<std::uint8_t>;

// ---- Building programs through the published layout

void putU16(Bytes& out, int v) {
    // Little-endian: 0x1234 is written as 0x34, then 0x12.
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// One envelope ramp in shorthand: duration in ms, the level it reaches, its curve and a marker.
struct Ramp {
    std::uint16_t ms;
    std::uint16_t level;
    double curve;
    std::int8_t marker = 0;
};

// Starts with a segment of no duration at `startLevel`, so the envelope begins there, then adds
// one segment per ramp with the ramp's level in both level fields. `writeEnvelope` produces the
// stream bytes.
Bytes envelope(std::uint16_t startLevel, const std::vector<Ramp>& ramps) {
    std::vector<EnvelopeSegment> segments = {{0, startLevel, 0, startLevel, 0.0, 0}};
    for (const Ramp& r : ramps)
        segments.push_back({r.ms, r.level, 0, r.level, r.curve, r.marker});
    Bytes out;
    writeEnvelope(out, segments);
    return out;
}

// Holds `level` for a minute, longer than any slot.
Bytes constantEnvelope(std::uint16_t level) {
    // A single 60000 ms ramp from `level` to the same level.
    return envelope(level, {{60000, level, 0.5}});
}

using Value = std::variant<int, Bytes>;

// One step, its fields written in the order and widths of `sampleProgramSteps()`;
// fields not given are 0 (envelopes: no segments), `waveLength` follows `wave`.
Bytes step(SampleOpcode opcode, const std::map<std::string_view, Value>& values) {
    // The step description gives the order, names and kinds of the fields written below.
    const ProgramStepInfo* info = sampleProgramStep(static_cast<std::int8_t>(opcode));
    EXPECT_NE(info, nullptr);
    Bytes out{static_cast<std::uint8_t>(opcode)};
    // Counts the given values that a field consumed. The check at the end uses it to catch a name
    // that matches no field.
    std::size_t used = 0;
    // A field with no given value is written as 0.
    auto number = [&](std::string_view name) {
        auto it = values.find(name);
        if (it == values.end()) return 0;
        ++used;
        return std::get<int>(it->second);
    };
    // A missing byte field is written as `fallback`.
    auto bytes = [&](std::string_view name, Bytes fallback) {
        auto it = values.find(name);
        if (it == values.end()) return fallback;
        ++used;
        return std::get<Bytes>(it->second);
    };
    for (const ProgramField& f : info->fields) {
        switch (f.kind) {
            case ProgramFieldKind::i8:
                out.push_back(static_cast<std::uint8_t>(number(f.name)));
                break;
            case ProgramFieldKind::u16:
                // Unless given, `waveLength` is the size of the `wave` bytes, so callers give only
                // the points. This lookup counts `wave` once more, which `extra` below corrects.
                if (f.name == "waveLength" && !values.contains("waveLength"))
                    putU16(out, static_cast<int>(bytes("wave", {}).size()));
                else
                    putU16(out, number(f.name));
                break;
            case ProgramFieldKind::envelope: {
                // The two zero bytes serve as an envelope with no segments, the same bytes the
                // tests pass as `{0, 0}`.
                const Bytes e = bytes(f.name, {0, 0});
                out.insert(out.end(), e.begin(), e.end());
                break;
            }
            case ProgramFieldKind::wavePoints: {
                const Bytes w = bytes(f.name, {});
                out.insert(out.end(), w.begin(), w.end());
                break;
            }
        }
    }
    // "wave" was looked up once more for `waveLength`.
    const std::size_t extra = values.contains("wave") && !values.contains("waveLength") ? 1 : 0;
    // Each given value must be used exactly once, or once more for `wave` when its length was
    // derived.
    EXPECT_EQ(used, values.size() + extra) << "a value names no field of " << info->name;
    return out;
}

// The count byte holds `steps.size()` cast to uint8, and the steps follow it back to back.
Bytes program(const std::vector<Bytes>& steps) {
    Bytes out{static_cast<std::uint8_t>(steps.size())};
    for (const Bytes& s : steps)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Mode 0 is a sine whose frequency moves from `freq0` to `freq1` as the sweep envelope rises.
Bytes sineStep(int freq0, int freq1, int length, Bytes sweep, int slot) {
    return step(SampleOpcode::generate, {{"freq0", freq0},
                                         {"freq1", freq1},
                                         {"length", length},
                                         {"mode", 0},
                                         {"sweepEnvelope", sweep},
                                         {"slot", slot}});
}

// Mode 1 is noise. `holdPeriod` sets how many samples repeat each noise value.
Bytes noiseStep(int length, int holdPeriod, int slot) {
    return step(SampleOpcode::generate,
                {{"length", length}, {"mode", 1}, {"holdPeriod", holdPeriod}, {"slot", slot}});
}

// Writes the envelope's values into the slot for `length` samples.
Bytes fillStep(int length, Bytes env, int slot) {
    return step(SampleOpcode::envelopeFill,
                {{"length", length}, {"envelope", env}, {"slot", slot}});
}

// Applies `operation` between two slots. The results below show 2 as copy, 1 as multiply and other
// values as add.
Bytes combineStep(int source, int operation, int destination) {
    return step(SampleOpcode::combine,
                {{"source", source}, {"operation", operation}, {"destination", destination}});
}

// The cutoff envelope is held full, so the cutoff is `cutoff1`; the filter test treats 11025 here
// as 11025 Hz.
Bytes filterStep(int type, int cutoff, Bytes resonance, int slot) {
    return step(SampleOpcode::filter, {{"cutoff0", 0},
                                       {"cutoff1", cutoff},
                                       {"filterType", type},
                                       {"cutoffEnvelope", constantEnvelope(65535)},
                                       {"resonanceEnvelope", resonance},
                                       {"slot", slot}});
}

using Slots = std::array<std::vector<float>, 4>;

// `slot()` returns a view into the unit, which is local here, so the four slots are copied out
// before it goes.
Slots synthesize(const Bytes& prog) {
    SampleGenUnit unit;
    unit.init(prog.data(), prog.size());
    Slots out;
    for (int i = 0; i < 4; ++i)
        out[i].assign(unit.slot(i).begin(), unit.slot(i).end());
    return out;
}

// ---- Synthesis

struct SineCase {
    int freq0, freq1;
    // Level 0 selects `freq0`, 65535 selects `freq1`.
    std::uint16_t sweepLevel;  // held by the sweep envelope
};

class SamplegenSine : public ::testing::TestWithParam<SineCase> {};

// 11025 Hz at 44100 samples a second advances the phase a quarter period per sample, giving sin 0,
// pi/2, pi and 3pi/2: 0, 1, 0, -1. Only slot 2 may be written.
TEST_P(SamplegenSine, QuarterPeriodPerSample) {
    const SineCase c = GetParam();
    const Slots s =
        synthesize(program({sineStep(c.freq0, c.freq1, 4, constantEnvelope(c.sweepLevel), 2)}));
    ASSERT_EQ(s[2].size(), 4u);
    const float expected[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(s[2][k], expected[k], 1e-6) << k;
    // Checked exactly as well: the first sample uses phase 0 with no rounding.
    EXPECT_EQ(s[2][0], 0.0f);  // sin 0 exactly
    for (int i : {0, 1, 3})
        EXPECT_TRUE(s[i].empty());
}

// The envelope at 0 selects freq0, at 1 freq1.
INSTANTIATE_TEST_SUITE_P(Sweep, SamplegenSine,
                         ::testing::Values(SineCase{11025, 11025, 0}, SineCase{11025, 0, 0},
                                           SineCase{0, 11025, 65535},
                                           SineCase{30000, 11025, 65535}));

// The expected values equal those of a steady 11025 Hz sine, so the 0 Hz start influences nothing
// after sample 0.
TEST(SamplegenSine, SweepEnvelopeSetsTheSecondSamplesFrequency) {
    // The envelope starts at 0 (freq0 = 0) and jumps to 1 at its first advance
    // (curve 0), so the phase stands still only before the first sample.
    const Bytes sweep = envelope(0, {{1000, 65535, 0.0}});
    const Slots s = synthesize(program({sineStep(0, 11025, 5, sweep, 0)}));
    const float expected[5] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(s[0][k], expected[k], 1e-6) << k;
}

// Each case's length is the size of its expected list. Holds of 0 and below repeat the first value
// for the whole slot.
TEST(SamplegenNoise, HoldsEachValueAndContinuesAcrossSteps) {
    // The generator's first outputs from its seed: 23680, 20886, 28697, -26518 (/32768).
    const float n[4] = {0.72265625f, 0.63739013671875f, 0.875762939453125f, -0.80926513671875f};
    struct Case {
        int holdPeriod;
        std::vector<float> values;
    };
    const Case cases[] = {
        {3, {n[0], n[0], n[0], n[1], n[1], n[1], n[2], n[2]}},
        {1, {n[0], n[1], n[2], n[3]}},
        {0, {n[0], n[0], n[0], n[0], n[0]}},
        {-4, {n[0], n[0], n[0]}},
    };
    for (const Case& c : cases) {
        const int length = static_cast<int>(c.values.size());
        const Slots s = synthesize(program({noiseStep(length, c.holdPeriod, 1)}));
        ASSERT_EQ(s[1].size(), c.values.size());
        for (int k = 0; k < length; ++k)
            EXPECT_EQ(s[1][k], c.values[k]) << "hold " << c.holdPeriod << " sample " << k;
    }
    // A second noise step goes on where the first left off.
    const Slots s = synthesize(program({noiseStep(2, 1, 0), noiseStep(2, 1, 3)}));
    // The noise generator's state lasts across steps within one `init`: slot 3 gets the third and
    // fourth outputs, not a restart.
    EXPECT_EQ(s[0], (std::vector<float>{n[0], n[1]}));
    EXPECT_EQ(s[3], (std::vector<float>{n[2], n[3]}));
}

// Points are signed bytes (-64 is stored as 192) read as value / 128. `rate` 1 gives half a point
// per sample and 2 gives one point per sample.
Bytes waveStep(const std::vector<int>& points, int rate, int loopStart, int loopEnd, int loopMode,
               int leadIn, int length) {
    Bytes wave;
    for (int p : points)
        wave.push_back(static_cast<std::uint8_t>(p));
    // freq0 441 x rateScale 50 / 44100 = 0.5 points per sample, rate 2: 1.
    return step(SampleOpcode::generate, {{"freq0", 441},
                                         {"freq1", 441},
                                         {"length", length},
                                         {"mode", 2},
                                         {"loopStart", loopStart},
                                         {"loopEnd", loopEnd},
                                         {"leadIn", leadIn},
                                         {"rateScale", 50 * rate},
                                         {"loopMode", loopMode},
                                         {"wave", wave},
                                         {"slot", 0}});
}

struct WaveCase {
    const char* name;
    Bytes step;
    std::vector<float> expected;
};

class SamplegenWave : public ::testing::TestWithParam<WaveCase> {};

// Tolerance 1e-6, because interpolated values come from floating-point arithmetic.
TEST_P(SamplegenWave, InterpolatesAndLoops) {
    const WaveCase& c = GetParam();
    const Slots s = synthesize(program({c.step}));
    ASSERT_EQ(s[0].size(), c.expected.size());
    for (std::size_t k = 0; k < c.expected.size(); ++k)
        EXPECT_NEAR(s[0][k], c.expected[k], 1e-6) << "sample " << k;
}

// As levels: 0, 0.5, -0.5, 0.9921875.
const std::vector<int> fourPoints{0, 64, -64, 127};

// "forward": positions 0, 0.5, ... 2.5 read up to point 3 (2.5 lies between -0.5 and 0.992, giving
// 0.24609375), then 3 wraps to 1. A lead-in gives that many zeros before position 0, and a lead-in
// longer than the slot leaves it all silent. In "pingPong", position 4 reflects to 2 and runs
// down, and position 0 reflects to 2 again.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplegenWave,
    ::testing::Values(
        // Half a point per sample, forward loop over points 1 to 3.
        WaveCase{"forward",
                 waveStep(fourPoints, 1, 1, 3, 0, 0, 9),
                 {0.0f, 0.25f, 0.5f, 0.0f, -0.5f, 0.24609375f, 0.5f, 0.0f, -0.5f}},
        WaveCase{"leadIn", waveStep(fourPoints, 1, 1, 3, 0, 2, 5), {0.0f, 0.0f, 0.0f, 0.25f, 0.5f}},
        WaveCase{"leadInPastLength", waveStep(fourPoints, 1, 1, 3, 0, 7, 5), std::vector<float>(5)},
        // One point per sample, ping-pong between 1 and 3: lands on 3 exactly.
        WaveCase{"pingPong",
                 waveStep({0, 32, 64, 96, 127}, 2, 1, 3, 1, 0, 9),
                 {0.0f, 0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 0.5f, 0.75f, 0.5f}},
        // A loop that ends on the last point interpolates towards the last point
        // itself, which is what reads past the wave give.
        WaveCase{"pastTheEnd",
                 waveStep({100, 50}, 1, 0, 2, 0, 0, 5),
                 {100 / 128.0f, 75 / 128.0f, 50 / 128.0f, 50 / 128.0f, 100 / 128.0f}},
        WaveCase{"noWavePointsIsSilence", waveStep({}, 1, 0, 0, 0, 0, 3), std::vector<float>(3)}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop adjustments as literally repeated single steps.
double literalForward(double pos, double loopStart, double loopEnd) {
    // The reference: subtracts one loop length at a time. It ends only for loops of positive
    // length, which is all the random test draws.
    while (pos >= loopEnd)
        pos -= loopEnd - loopStart;
    return pos;
}

// Reflects about the end whenever the position is at or past it, but about the start only after a
// first bounce, so a position below the start before any bounce stays there.
void literalPingPong(double& pos, double& dir, bool& bounced, double loopStart, double loopEnd) {
    for (;;) {
        if (pos >= loopEnd) {
            const double reflected = 2 * loopEnd - pos;
            dir = -1;
            bounced = true;
            if (reflected == pos) break;  // on the end itself: nothing more changes
            pos = reflected;
        } else if (bounced && pos < loopStart) {
            // The reflection about the start turns the direction forward again, and the loop goes
            // on until the position is inside.
            pos = 2 * loopStart - pos;
            dir = 1;
        } else {
            break;
        }
    }
}

// Exact double equality is required, so the bounded versions must round just as the repeated steps
// do. Positions stay within a few hundred loop lengths so the literal loops end quickly.
TEST(SamplegenWaveLoop, BoundedAdjustmentMatchesRepeatedStepsBitForBit) {
    std::mt19937_64 rng(1234);
    std::uniform_int_distribution<int> startDist(0, 300), lengthDist(1, 60), modeDist(0, 3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int n = 0; n < 20000; ++n) {
        const double loopStart = startDist(rng);
        const double loopEnd = loopStart + lengthDist(rng);
        const double length = loopEnd - loopStart;
        double pos = 0;
        switch (modeDist(rng)) {
            case 0:  // anywhere up to a few hundred loop lengths past the end
                pos = loopEnd + unit(rng) * 300 * length;
                break;
            case 1:  // exactly a whole number of half loops past the end
                // Whole numbers of half loops land exactly on the ends after reflection, the case
                // where `reflected == pos` decides.
                pos = loopEnd + std::floor(unit(rng) * 40) * length / 2;
                break;
            case 2:  // below the start, possibly negative
                pos = loopStart - unit(rng) * 50 * length;
                break;
            default:  // inside the loop
                pos = loopStart + unit(rng) * length;
                break;
        }
        EXPECT_EQ(wrapForwardLoop(pos, loopStart, loopEnd), literalForward(pos, loopStart, loopEnd))
            << pos << " in [" << loopStart << ", " << loopEnd << ")";
        // Both starting states matter: before a bounce a position below the start is left as it
        // is.
        for (const bool bounced : {false, true}) {
            // Both copies start with the same direction and bounce flag, so only the adjustment
            // differs.
            double p1 = pos, d1 = -1;
            bool b1 = bounced;
            double p2 = pos, d2 = -1;
            bool b2 = bounced;
            wrapPingPongLoop(p1, d1, b1, loopStart, loopEnd);
            literalPingPong(p2, d2, b2, loopStart, loopEnd);
            EXPECT_EQ(p1, p2) << pos << " in [" << loopStart << ", " << loopEnd << "]";
            EXPECT_EQ(d1, d2);
            EXPECT_EQ(b1, b2);
        }
    }
}

TEST(SamplegenWaveLoop, EdgePositionsEndInTheLoop) {
    // On the end itself a ping-pong reflection changes nothing: it turns and stays.
    for (const double at : {20.0, 40.0}) {  // 40: after reflections at both ends
        double p = at, dir = 1;
        bool bounced = false;
        wrapPingPongLoop(p, dir, bounced, 10, 20);
        EXPECT_EQ(p, 20.0);
        EXPECT_EQ(dir, -1.0);
        EXPECT_TRUE(bounced);
    }
    // The forward loop is half-open, so its end maps to its start.
    EXPECT_EQ(wrapForwardLoop(20.0, 10, 20), 10.0);
    // Positions the single steps would never bring back.
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity and 1e300 are not changed by subtracting 10, so the literal steps never finish on
    // them. Only the range is checked: [10, 20) forward and [10, 20] ping-pong.
    for (const double pos : {inf, 1e300, 9.1e15}) {
        const double f = wrapForwardLoop(pos, 10, 20);
        EXPECT_TRUE(f >= 10 && f < 20) << pos;
        double p = pos, dir = 1;
        bool bounced = false;
        wrapPingPongLoop(p, dir, bounced, 10, 20);
        EXPECT_TRUE(p >= 10 && p <= 20) << pos;
    }
    // Before a bounce a low position stays, so `bounced` is set to force the reflection about the
    // start.
    double p = -inf, dir = -1;
    bool bounced = true;
    wrapPingPongLoop(p, dir, bounced, 10, 20);
    EXPECT_TRUE(p >= 10 && p <= 20);
    // A loop of no length holds its end.
    EXPECT_EQ(wrapForwardLoop(25.5, 20, 20), 20.0);
    // A start past the end also counts as a loop of no length.
    EXPECT_EQ(wrapForwardLoop(25.5, 30, 20), 20.0);
    p = 21.5;
    wrapPingPongLoop(p, dir, bounced, 20, 20);
    EXPECT_EQ(p, 20.0);
}

// About 97389 points per sample over a one-point loop for 65535 samples. Every point is 10, so
// each read gives 10/128. The run must end, and every value shows the position stayed inside the
// wave.
TEST(SamplegenWave, HugeRateOverATinyLoopFinishes) {
    // 65535 x 65535 / 44100 points per sample over a loop of one point.
    Bytes wave(4, 10);
    for (int loopMode : {0, 1}) {
        const Slots s = synthesize(program({step(SampleOpcode::generate, {{"freq0", 65535},
                                                                          {"freq1", 65535},
                                                                          {"length", 65535},
                                                                          {"mode", 2},
                                                                          {"loopStart", 1},
                                                                          {"loopEnd", 2},
                                                                          {"rateScale", 65535},
                                                                          {"loopMode", loopMode},
                                                                          {"wave", wave},
                                                                          {"slot", 0}})}));
        ASSERT_EQ(s[0].size(), 65535u);
        for (float v : s[0])
            ASSERT_EQ(v, 10 / 128.0f);
    }
}

// 1 ms at 44100 is 44 samples. Because the first output is already one advance in, samples 0 to 42
// lie in the segment at full level, and from 43 on the envelope has ended and gives 0.
TEST(SamplegenEnvelopeFill, FirstValueIsOneAdvancePastTheStart) {
    // Curve 0 reaches the target at the first step; the 1 ms segment lasts 44
    // samples and the step in which it ends gives 0.
    const Slots s = synthesize(program({fillStep(50, envelope(0, {{1, 65535, 0.0}}), 3)}));
    ASSERT_EQ(s[3].size(), 50u);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(s[3][k], k < 43 ? 1.0f : 0.0f) << k;
}

struct CombineCase {
    int operation;
    int source, destination;
};

class SamplegenCombine : public ::testing::TestWithParam<CombineCase> {};

// Expected values come from a run of the same setup without the combine. The destination keeps its
// length. The source must stay unchanged, and when both are the same slot that comparison holds
// trivially.
TEST_P(SamplegenCombine, WorksOnTheShorterLengthAndKeepsTheTail) {
    const CombineCase c = GetParam();
    // Slot 1: 100 noise values; slot 2: 50 sine values.
    const std::vector<Bytes> setup{noiseStep(100, 1, 1), sineStep(1000, 1000, 50, {0, 0}, 2)};
    const Slots before = synthesize(program(setup));
    std::vector<Bytes> steps = setup;
    steps.push_back(combineStep(c.source, c.operation, c.destination));
    const Slots after = synthesize(program(steps));

    const std::vector<float>& src = before[c.source];
    const std::vector<float>& dst = before[c.destination];
    ASSERT_EQ(after[c.destination].size(), dst.size());
    EXPECT_EQ(after[c.source], c.source == c.destination ? after[c.source] : src);
    for (std::size_t k = 0; k < dst.size(); ++k) {
        float expected = dst[k];
        // Only the first min(source, destination) values change. With destination slot 1 (100
        // values) and source slot 2 (50), values 50 to 99 keep their noise.
        if (k < std::min(src.size(), dst.size())) {
            if (c.operation == 2)
                expected = src[k];
            else if (c.operation == 1)
                expected = src[k] * dst[k];
            else
                expected = src[k] + dst[k];
        }
        EXPECT_EQ(after[c.destination][k], expected) << k;
    }
}

// Both directions between the two lengths, a slot with itself, and an operation of -7 that the
// expected values treat as add.
INSTANTIATE_TEST_SUITE_P(Operations, SamplegenCombine,
                         ::testing::Values(CombineCase{2, 1, 2}, CombineCase{1, 1, 2},
                                           CombineCase{0, 1, 2}, CombineCase{2, 2, 1},
                                           CombineCase{1, 2, 1}, CombineCase{-7, 2, 1},
                                           CombineCase{0, 1, 1}, CombineCase{1, 2, 2}));

struct FilterCase {
    int type;
    double y0, y1;  // by hand at w = pi/2 (cs = 0, sn = 1) and q = 0.1
};

class SamplegenFilter : public ::testing::TestWithParam<FilterCase> {};

// A held 1.0 is filtered in place in slot 0. The first two outputs, worked by hand, are compared
// at 2e-6.
TEST_P(SamplegenFilter, FirstOutputsOfAStepInput) {
    const FilterCase c = GetParam();
    // Input 1.0 held; cutoff 11025 Hz (a quarter of the rate); resonance 0.
    const Slots s = synthesize(program({fillStep(2, constantEnvelope(65535), 0),
                                        filterStep(c.type, 11025, constantEnvelope(0), 0)}));
    ASSERT_EQ(s[0].size(), 2u);
    EXPECT_NEAR(s[0][0], c.y0, 2e-6);
    EXPECT_NEAR(s[0][1], c.y1, 2e-6);
}

// Low and high pass: alpha = sn / q = 10, b0 = 1/2, so B0 = 1/22; band pass and
// notch: alpha = sinh(0.1 x pi/2) = 0.1577264.
INSTANTIATE_TEST_SUITE_P(Types, SamplegenFilter,
                         ::testing::Values(FilterCase{0, 1.0 / 22, 3.0 / 22},
                                           FilterCase{1, 1.0 / 22, -1.0 / 22},
                                           FilterCase{2, 0.1362365, 0.1362365},
                                           FilterCase{3, 0.8637635, 0.8637635}));

// RMS of the values from `from` on. Callers keep `from` below the size, so the division has a
// nonzero count.
double rmsOf(const std::vector<float>& v, std::size_t from) {
    double sum = 0;
    for (std::size_t k = from; k < v.size(); ++k)
        sum += double(v[k]) * v[k];
    return std::sqrt(sum / double(v.size() - from));
}

TEST(SamplegenFilter, ResponsesShapeASine) {
    // A 1 kHz sine through each type, after settling. Resonance 0.25 makes the
    // low and high pass about Butterworth (q = 0.725); 0 makes the band shapes
    // narrow (q = 0.1), 1 wide (q = 4.1); 1 makes the low pass ring (q = 160.1).
    struct Case {
        int type, cutoff;
        std::uint16_t resonance;
        double low, high;  // bounds of the output's RMS (the input's is 0.7071)
    };
    const Case cases[] = {
        {0, 8000, 16384, 0.67, 0.72},   // low pass above the tone: passes
        {0, 100, 16384, 0.0, 0.01},     // far below: blocks
        {0, 1000, 65535, 50.0, 200.0},  // resonant on the tone: rings up
        {1, 100, 16384, 0.67, 0.72},    // high pass below the tone: passes
        {1, 8000, 16384, 0.0, 0.02},    // far above: blocks
        {2, 1000, 0, 0.69, 0.72},       // band pass on the tone: 0 dB peak
        {2, 8000, 0, 0.0, 0.15},       {2, 8000, 65535, 0.5, 0.72},  // a wide band reaches further
        {3, 1000, 0, 0.0, 0.001},                                    // notch on the tone: removed
        {3, 8000, 0, 0.69, 0.72},
    };
    for (const Case& c : cases) {
        // 8820 samples of a 1 kHz sine. Only the second half is measured, after the filter has
        // settled.
        const Slots s =
            synthesize(program({sineStep(1000, 1000, 8820, {0, 0}, 1),
                                filterStep(c.type, c.cutoff, constantEnvelope(c.resonance), 1)}));
        const double rms = rmsOf(s[1], 4410);
        EXPECT_GE(rms, c.low) << c.type << " at " << c.cutoff;
        EXPECT_LE(rms, c.high) << c.type << " at " << c.cutoff;
    }
}

// Appends bytes to a program, to build ones with a bad count or trailing steps.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes withoutLastByte(Bytes b) {
    b.pop_back();
    return b;
}

Bytes firstBytes(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// Slots 1 to 3 must stay empty in every case. Slot 0 must hold the four-sample sine only where a
// case says so.
TEST(SamplegenProgram, WhatRunsAndWhatIsSkipped) {
    const Bytes sine = sineStep(11025, 11025, 4, {0, 0}, 0);
    const Bytes noise = noiseStep(8, 1, 1);
    const Bytes resonance = envelope(0, {{10, 65535, 0.5}});
    struct Case {
        const char* name;
        Bytes program;
        bool sineInSlot0;
    };
    // A count of 0 runs nothing, and 0x80 is -128 as a signed byte, which also runs nothing.
    // Opcodes 4 and 0xFF are each read as a one-byte step and count towards the three steps. The
    // filter over empty slot 3 must still skip its envelope bytes, or the sine after it would be
    // misread. A noise step missing its last byte does not run, while the sine before it does.
    const Case cases[] = {
        {"no steps", Bytes{0} + sine, false},
        {"negative count", Bytes{0x80} + sine, false},
        {"no bytes", {}, false},
        {"unknown opcodes take one byte", program({{4}, {0xFF}, sine}), true},
        {"filter over an empty slot skips its envelopes",
         program({filterStep(0, 500, resonance, 3), sine}), true},
        {"steps beyond the count are not run", program({sine}) + noise, true},
        {"a step cut short is not run", withoutLastByte(program({sine, noise})), true},
    };
    for (const Case& c : cases) {
        const Slots s = synthesize(c.program);
        EXPECT_TRUE(s[1].empty() && s[2].empty() && s[3].empty()) << c.name;
        if (!c.sineInSlot0) {
            EXPECT_TRUE(s[0].empty()) << c.name;
            continue;
        }
        ASSERT_EQ(s[0].size(), 4u) << c.name;
        EXPECT_NEAR(s[0][1], 1.0f, 1e-6) << c.name;
        EXPECT_NEAR(s[0][3], -1.0f, 1e-6) << c.name;
    }
}

// ---- Checks

Bytes waveWithLoop(int loopStart, int loopEnd, int waveLength, int mode = 2) {
    // 100 samples from `waveLength` points, each 5. Other modes show that the loop fields are
    // checked only for wave playback.
    return step(SampleOpcode::generate, {{"length", 100},
                                         {"mode", mode},
                                         {"loopStart", loopStart},
                                         {"loopEnd", loopEnd},
                                         {"rateScale", 1000},
                                         {"freq0", 441},
                                         {"wave", Bytes(waveLength, 5)},
                                         {"slot", 0}});
}

struct Refusal {
    const char* name;
    Bytes program;
    // The offset is a byte position in the whole program, with the count byte at 0.
    const char* message;  // a part of the expected message
    std::size_t offset;
};

class SamplegenCheckRefuses : public ::testing::TestWithParam<Refusal> {};

// After the check refuses it, the same program still runs to its end in `synthesize`.
TEST_P(SamplegenCheckRefuses, WithMessageAndOffset) {
    const Refusal& r = GetParam();
    const auto problem = checkSampleProgram(r.program);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->message.find(r.message), std::string::npos) << problem->message;
    EXPECT_EQ(problem->offset, r.offset) << problem->message;
    // Whatever is refused still runs in bounded time without reading outside it.
    synthesize(r.program);
}

// 201 default segments, a count the check refuses.
Bytes tooManySegments() {
    Bytes e;
    writeEnvelope(e, std::vector<EnvelopeSegment>(201));
    return e;
}

// Refusals of a field's value point at the step's opcode: offset 1 for a first step, and 2 after
// the one-byte unknown step 9. In {1, 2, 1}, offset 3 is where the missing operation byte would
// be. In {2, 4}, opcode 4 is a one-byte step and step 2 has no opcode at offset 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SamplegenCheckRefuses,
    ::testing::Values(
        Refusal{"empty", {}, "step count is missing", 0},
        Refusal{"cutInAField", {1, 2, 1}, "ends inside step 1 of 1, in its field operation", 3},
        Refusal{"cutInAWave", firstBytes(program({waveWithLoop(0, 4, 5)}), 25), "field wave", 23},
        Refusal{"cutInAnEnvelope", firstBytes(program({fillStep(5, constantEnvelope(1), 0)}), 20),
                "field envelope", 6},
        Refusal{"missingStep", {2, 4}, "ends inside step 2 of 2, in its field opcode", 2},
        Refusal{"generateSlot", program({sineStep(1, 1, 1, {0, 0}, 4)}), "slot 4 is not a slot", 1},
        Refusal{"fillSlot", program({{9}, fillStep(1, {0, 0}, -1)}), "step 2 (EnvelopeFill)", 2},
        Refusal{"combineSource", program({combineStep(7, 2, 0)}), "source 7 is not a slot", 1},
        Refusal{"combineDestination", program({combineStep(0, 2, 4)}),
                "destination 4 is not a slot", 1},
        Refusal{"filterSlot", program({filterStep(0, 1, {0, 0}, 5)}), "slot 5", 1},
        Refusal{"filterType", program({filterStep(4, 1, {0, 0}, 0)}),
                "filterType 4 is not a filter type", 1},
        Refusal{"loopEndAtStart", program({waveWithLoop(3, 3, 8)}),
                "loopEnd 3 is not greater than loopStart 3", 1},
        Refusal{"pingPongLoopBackwards", program({waveWithLoop(5, 2, 8, -3)}),
                "loopEnd 2 is not greater than loopStart 5", 1},
        Refusal{"tooManySegments", program({fillStep(5, tooManySegments(), 0)}),
                "envelope: envelope has 201 segments", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SamplegenCheck, AcceptsWhatRunsToItsEnd) {
    // {1, 99, 1, 2, 3}: one step, the unknown opcode 99, and the three bytes after it lie past the
    // program. A filter and a combine over an empty slot are accepted too.
    const Bytes accepted[] = {
        {0},
        {0xF0},            // a negative count: no steps
        {1, 99, 1, 2, 3},  // an unknown opcode, then bytes after the program
        program({sineStep(100, 200, 1000, envelope(0, {{5, 100, 0.5}, {5, 0, 2.0}}), 0)}),
        program({waveWithLoop(0, 0, 0)}),     // no wave: the loop is never used
        program({waveWithLoop(0, 0, 8, 0)}),  // sine and noise steps leave
        program({waveWithLoop(0, 0, 8, 1)}),  // the loop fields unused
        program({filterStep(3, 100, {0, 0}, 3), combineStep(3, 1, 0)}),
        // A loop of segments of no duration holds its level.
        program({fillStep(100, envelope(0, {{0, 5, 0.5, 1}, {0, 9, 0.5, 2}}), 0)}),
    };
    for (const Bytes& p : accepted) {
        const auto problem = checkSampleProgram(p);
        EXPECT_FALSE(problem.has_value()) << problem->message;
    }
}

// Every prefix, the empty one included, must be refused. Each one must still run in `synthesize`
// without failing.
TEST(SamplegenCheck, EveryCutOfAProgramIsRefusedAndStillRuns) {
    const Bytes full = program(
        {sineStep(100, 50, 300, envelope(65535, {{3, 0, 0.2}}), 1), noiseStep(200, 2, 2),
         combineStep(2, 0, 1), filterStep(2, 3000, envelope(0, {{2, 40000, 0.5}}), 1),
         waveWithLoop(2, 6, 8), fillStep(300, constantEnvelope(30000), 3), combineStep(3, 1, 0)});
    ASSERT_FALSE(checkSampleProgram(full).has_value());
    for (std::size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + n);
        EXPECT_TRUE(checkSampleProgram(cut).has_value()) << n;
        synthesize(cut);
    }
}

// The sine in slot 0 must come through a generate to slot 9, a combine to -1 and a filter of type
// 9 unchanged.
TEST(SamplegenCheck, RefusedStepsRunWithADefinedMeaning) {
    // A step naming no slot does nothing; an unknown filter type leaves the slot.
    const Bytes sine = sineStep(11025, 11025, 4, {0, 0}, 0);
    Slots s = synthesize(program({sine, sineStep(1, 1, 3, {0, 0}, 9), combineStep(0, 2, -1),
                                  filterStep(9, 100, {0, 0}, 0)}));
    ASSERT_EQ(s[0].size(), 4u);
    EXPECT_NEAR(s[0][1], 1.0f, 1e-6);
    EXPECT_NEAR(s[0][3], -1.0f, 1e-6);
    // A degenerate loop holds its end point: loopEnd 2 reads point 2 from then on.
    s = synthesize(program({step(SampleOpcode::generate, {{"freq0", 441},
                                                          {"length", 8},
                                                          {"mode", 2},
                                                          {"loopStart", 2},
                                                          {"loopEnd", 2},
                                                          {"rateScale", 100},
                                                          {"wave", Bytes{0, 64, 128, 32}},
                                                          {"slot", 0}})}));
    // 441 x 100 / 44100 is one point per sample, so samples 0 and 1 read 0 and 64/128. From sample
    // 2 the position holds at 2, and byte 128 read as signed is -128, giving -1.0.
    ASSERT_EQ(s[0].size(), 8u);
    EXPECT_NEAR(s[0][1], 0.5f, 1e-6);
    for (int k = 2; k < 8; ++k)
        EXPECT_EQ(s[0][k], -1.0f) << k;
}

// Validating a whole image runs the program check on the machine's static data and passes its
// message on.
TEST(SamplegenCheck, TheValidatorAsksTheProgram) {
    SongData data = singleMachineSong(samplegenType, 1, 4);
    data.machines[0].staticData = program({combineStep(0, 2, 6)});
    const auto error = validateImage(writeImage(data));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("destination 6 is not a slot"), std::string::npos)
        << error->message;
    EXPECT_EQ(samplegenDescriptor.staticForm, StaticForm::sampleProgram);
}

TEST(SamplegenLayout, TrackParametersAndStepKinds) {
    const auto params = samplegenDescriptor.trackParams;
    ASSERT_EQ(params.size(), 3u);
    // Trigger's no-change value is 0; volume's and delay's is 255.
    const std::tuple<std::string_view, int, int> expected[] = {
        {"trigger", 0, 0}, {"volume", 1, 255}, {"delay", 2, 255}};
    for (std::size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(params[i].offset, std::get<1>(expected[i]));
        EXPECT_EQ(params[i].width, 1);
        EXPECT_EQ(params[i].noChange, std::get<2>(expected[i]));
    }
    EXPECT_EQ(samplegenDescriptor.maxTracks, 16);
    // The stream sizes of the fixed-size steps, opcode included.
    EXPECT_EQ(combineStep(0, 0, 0).size(), 4u);
    // These sizes count an empty envelope as two bytes and an empty wave as none.
    EXPECT_EQ(step(SampleOpcode::envelopeFill, {}).size(), 1u + 2 + 2 + 1);
    EXPECT_EQ(step(SampleOpcode::filter, {}).size(), 1u + 6 + 2 + 2 + 1);
    EXPECT_EQ(step(SampleOpcode::generate, {}).size(), 1u + 6 + 2 + 2 + 8 + 1 + 2 + 1);
    // Opcodes with no description are read as one-byte steps when a program runs.
    EXPECT_EQ(sampleProgramStep(4), nullptr);
    EXPECT_EQ(sampleProgramStep(-1), nullptr);
}

// ---- Playback

// slot 0: 300 noise values, a new one every sample, so each position shows.
const Bytes noiseSample = program({noiseStep(300, 1, 0)});

// Before any processing, the setup attaches the tick length, runs the program, sets the track
// count and applies the first row.
struct Player {
    explicit Player(const Bytes& prog, int tracks, Bytes defaults, std::int32_t tick = 1000)
        : tickLength(tick) {
        unit.attachTickLength(&tickLength);
        unit.init(prog.data(), prog.size());
        unit.setTrackCount(tracks);
        row(std::move(defaults));
    }
    // The row bytes are kept in `params`, so the pointer given to the unit stays valid until the
    // next row.
    void row(Bytes bytes) {
        params = std::move(bytes);
        unit.trackParams = params.data();
        unit.update();
    }
    // One call over `frames` frames of a buffer that holds leftovers.
    bool call(int frames) {
        // Filled with 777 first, so any frame the unit fails to overwrite shows up in the
        // comparisons. Output is interleaved stereo.
        out.assign(2 * frames, 777.0f);
        return unit.process(out.data(), frames, true);
    }
    float left(int j) const { return out[2 * j]; }

    std::int32_t tickLength;
    SampleGenUnit unit;
    Bytes params;
    std::vector<float> out;
};

// Volume 128 gives gain 32768: gain is 256 x volume, which also gives 16384 for 64 and 25600 for
// 100 below. Both channels carry the same value.
TEST(SamplegenPlayback, PlaysSlot0OnceAtItsGainAndTellsWhenSilenceStarts) {
    Player p(noiseSample, 1, {1, 128, 0});
    const std::span<const float> sample = p.unit.slot(0);
    int position = 0;
    // The third call still reports sound because the sample ends inside it. After that the calls
    // report silence and write zeros.
    const bool expected[] = {true, true, true, false, false};  // 300 = 128 + 128 + 44
    for (bool sounding : expected) {
        ASSERT_EQ(p.call(128), sounding);
        for (int j = 0; j < 128; ++j, ++position) {
            const float want = position < 300 ? 32768.0f * sample[position] : 0.0f;
            ASSERT_EQ(p.out[2 * j], want) << position;
            ASSERT_EQ(p.out[2 * j + 1], want) << position;
        }
    }
    EXPECT_EQ(p.unit.voice(0).state, SampleVoice::idle);
}

TEST(SamplegenPlayback, DefaultsThatStopOrChangeNothingPlayNothing) {
    // Trigger 255 stops, and trigger 0 changes nothing. A volume or delay without a trigger starts
    // nothing.
    for (const Bytes& defaults : {Bytes{255, 255, 255}, Bytes{0, 255, 255}, Bytes{0, 20, 9}}) {
        Player p(noiseSample, 1, defaults);
        for (int n = 0; n < 3; ++n) {
            EXPECT_FALSE(p.call(128));
            EXPECT_EQ(p.out, std::vector<float>(256, 0.0f));
        }
    }
}

struct DelayCase {
    std::int32_t tick;
    int delay;
    int frames;     // per call
    int startCall;  // the call whose first frame starts the sample
};

class SamplegenDelay : public ::testing::TestWithParam<DelayCase> {};

// The voice starts on the first frame of the call that holds the delayed frame, so frame 1 of that
// call is sample value 1.
TEST_P(SamplegenDelay, StartsAtTheChunkHoldingTheDelayedFrame) {
    const DelayCase c = GetParam();
    Player p(noiseSample, 1, {1, 128, static_cast<std::uint8_t>(c.delay)}, c.tick);
    for (int n = 0; n < c.startCall; ++n)
        ASSERT_FALSE(p.call(c.frames)) << n;
    ASSERT_TRUE(p.call(c.frames));
    EXPECT_EQ(p.left(1), 32768.0f * p.unit.slot(0)[1]);
}

// The delayed frame is delay x tick / 128, truncated: 64 x 1000 / 128 = 500, which lies in call 3
// of 128 frames and call 13 of 37. For tick 5512, delay 254 gives frame 10937, in call 109 of 100
// frames. Delay 128 is a whole tick, 5512, in call 43.
INSTANTIATE_TEST_SUITE_P(Cases, SamplegenDelay,
                         ::testing::Values(DelayCase{1000, 0, 128, 0},
                                           DelayCase{1000, 255, 128, 0},  // 255 counts as 0
                                           DelayCase{1000, 64, 128, 3},   // frame 500
                                           DelayCase{1000, 64, 37, 13},
                                           DelayCase{100, 1, 128, 0},      // frame 0
                                           DelayCase{5512, 128, 128, 43},  // the next tick
                                           DelayCase{5512, 254, 100, 109}));

// Delay 255 counts as 0, so the retrigger restarts at position 0 at once, at the new gain 16384.
TEST(SamplegenPlayback, RetriggerRestartsWithThePendingGain) {
    Player p(noiseSample, 1, {1, 128, 0});
    const std::span<const float> sample = p.unit.slot(0);
    ASSERT_TRUE(p.call(100));
    p.row({1, 64, 255});
    ASSERT_TRUE(p.call(10));
    for (int j = 0; j < 10; ++j)
        EXPECT_EQ(p.left(j), 16384.0f * sample[j]) << j;
}

// Without a trigger, the new volume leaves the playing voice alone: the next frame continues at
// position 10 with gain 32768.
TEST(SamplegenPlayback, VolumeChangesReachOnlyTheNextStart) {
    Player p(noiseSample, 1, {1, 128, 0});
    const std::span<const float> sample = p.unit.slot(0);
    ASSERT_TRUE(p.call(10));
    p.row({0, 64, 255});  // while playing: no effect on the sound
    ASSERT_TRUE(p.call(10));
    EXPECT_EQ(p.left(0), 32768.0f * sample[10]);

    // While a start is pending it takes the new volume.
    Player q(noiseSample, 1, {1, 128, 64});  // 500 frames
    ASSERT_FALSE(q.call(128));
    q.row({0, 64, 255});
    ASSERT_FALSE(q.call(128));
    ASSERT_FALSE(q.call(128));
    ASSERT_TRUE(q.call(128));
    EXPECT_EQ(q.left(5), 16384.0f * sample[5]);
}

TEST(SamplegenPlayback, DelayedStopCutsThePlayingSample) {
    Player p(noiseSample, 1, {1, 128, 0});
    ASSERT_TRUE(p.call(10));
    // 32 x 1000 / 128 is 250 frames, counted from this row. The 250 frames of the next two calls
    // still sound, and the call that holds frame 250 is all silent.
    p.row({255, 255, 32});  // stop at frame 250 of the tick
    ASSERT_TRUE(p.call(128));
    ASSERT_TRUE(p.call(122));
    EXPECT_FALSE(p.call(10));
    EXPECT_EQ(p.out, std::vector<float>(20, 0.0f));
}

TEST(SamplegenPlayback, EmptySampleSoundsForOneCall) {
    // A program with no steps leaves slot 0 empty. The triggered voice reports sound for one call
    // of zeros and then stops.
    Player p(program({}), 2, {1, 128, 0, 0, 255, 255});
    EXPECT_TRUE(p.call(64));
    EXPECT_EQ(p.out, std::vector<float>(128, 0.0f));
    EXPECT_FALSE(p.call(64));
}

// With no tracks, `process` only writes zeros and reports silence.
TEST(SamplegenPlayback, NoTracksOnlyClears) {
    Player p(noiseSample, 0, {});
    EXPECT_FALSE(p.call(50));
    EXPECT_EQ(p.out, std::vector<float>(100, 0.0f));
}

TEST(SamplegenPlayback, VoicesAddUpOnBothChannels) {
    // The third voice starts at frame 32 x 1000 / 128 = 250, after this call, so only the first
    // two are heard.
    Player p(noiseSample, 3, {1, 128, 0, 1, 64, 0, 1, 2, 32});  // the third starts at 250
    const std::span<const float> sample = p.unit.slot(0);
    ASSERT_TRUE(p.call(128));
    for (int j = 0; j < 128; ++j) {
        // Built with the same rounding steps as the expected sum, since the comparison is exact.
        const float two =
            static_cast<float>(static_cast<float>(32768.0 * sample[j]) + 16384.0 * sample[j]);
        EXPECT_EQ(p.out[2 * j], two) << j;
        EXPECT_EQ(p.out[2 * j + 1], two) << j;
    }
    // More tracks than voices: only the first 16 play.
    Player many(noiseSample, 40, Bytes(120, 0));
    EXPECT_EQ(many.unit.voiceCount(), 16);
}

// ---- Through an image

// A kick drum: a sine swept from 300 Hz down to 45 Hz, times a decaying envelope.
Bytes kickProgram() {
    // The sweep envelope falls from full (300 Hz) to 0 (45 Hz) over 150 ms. The fill gives an
    // amplitude that falls over 450 ms, and operation 1 multiplies slot 1 into slot 0. Both are
    // 22050 samples, half a second.
    return program({sineStep(45, 300, 22050, envelope(65535, {{150, 0, 0.999}}), 0),
                    fillStep(22050, envelope(65535, {{450, 0, 0.996}}), 1), combineStep(1, 1, 0)});
}

struct Rendered {
    std::vector<std::int16_t> left;
    bool channelsEqual = true;
};

// One pattern row per given track row on one machine whose default row changes nothing. The
// rendered interleaved samples are split into the left channel and a check that both channels
// match.
Rendered renderKick(const std::vector<Bytes>& rows, std::uint32_t ticks) {
    SongData data = singleMachineSong(samplegenType, 1, ticks);  // 5512 frames a tick
    MachineData& m = data.machines[0];
    m.staticData = kickProgram();
    m.defaultTrack = {0, 255, 255};
    PatternData pattern;
    for (const Bytes& track : rows) {
        RowData row = newRow(m);
        row.track = track;
        pattern.rows.push_back(row);
    }
    m.patterns.push_back(pattern);
    data.tracks = {{1, {{0, 16}}}};
    auto song = loadData(data);
    const std::vector<std::int16_t> pcm = renderSong(*song);
    Rendered r;
    // `k + 1 < size` stops before an unpaired last value.
    for (std::size_t k = 0; k + 1 < pcm.size(); k += 2) {
        r.left.push_back(pcm[k]);
        if (pcm[k] != pcm[k + 1]) r.channelsEqual = false;
    }
    return r;
}

TEST(SamplegenRender, KickSoundsSweepsAndDecays) {
    const Slots kick = synthesize(kickProgram());
    ASSERT_EQ(kick[0].size(), 22050u);
    for (float v : kick[0])
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;

    const Rendered r = renderKick({{1, 100, 0}}, 8);
    // The render yields whole 128-frame blocks: 8 x 5512 = 44096 frames, cut to 344 blocks, 44032.
    ASSERT_EQ(r.left.size(), 8u * 5512 / 128 * 128);
    EXPECT_TRUE(r.channelsEqual);
    EXPECT_EQ(r.left[0], 0);  // sin 0
    int peak = 0;
    for (std::int16_t v : r.left)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 15000);
    EXPECT_LT(peak, 25600);  // volume 100: gain 25600 at most, so no clipping
    // After the 22050-sample kick has ended, the output must be silent.
    for (std::size_t k = 22050; k < r.left.size(); ++k)
        ASSERT_EQ(r.left[k], 0) << k;

    auto energy = [&](std::size_t from, std::size_t to) {
        double e = 0;
        for (std::size_t k = from; k < to; ++k)
            e += double(r.left[k]) * r.left[k];
        return e;
    };
    auto crossings = [&](std::size_t from, std::size_t to) {
        int n = 0;
        for (std::size_t k = from + 1; k < to; ++k)
            n += (r.left[k - 1] < 0) != (r.left[k] < 0);
        return n;
    };
    // Energy in the first 0.1 s against 0.2 to 0.3 s.
    EXPECT_GT(energy(0, 4410), 4 * energy(8820, 13230));         // decays
    // Zero crossings track pitch: the first 50 ms must have at least twice those of 250 to 300 ms.
    EXPECT_GE(crossings(0, 2205), 2 * crossings(11025, 13230));  // pitch falls
}

TEST(SamplegenRender, DelayedRetriggerRestartsTheKickAtItsChunk) {
    // Tick 4 starts at frame 22048; delay 64 is frame 2756 of it, inside the
    // 128-frame block that starts at frame 24704.
    const Bytes hold{0, 255, 255};
    const Rendered r = renderKick({{1, 100, 0}, hold, hold, hold, {1, 100, 64}, hold}, 10);
    // The retriggered kick must fit within the render.
    ASSERT_GT(r.left.size(), 24704u + 22050);
    for (std::size_t k = 22050; k < 24704; ++k)
        ASSERT_EQ(r.left[k], 0) << k;
    // The restarted kick must match the first one value for value, so a retrigger starts from
    // position 0 with the same gain.
    for (std::size_t k = 0; k < 22050; ++k)
        ASSERT_EQ(r.left[24704 + k], r.left[k]) << k;
}

}  // namespace
