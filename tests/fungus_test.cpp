// The fungus unit as a whole: parameter bytes, note timing, glide, safety
// with bytes outside the data model, and rendered songs.
#include "units/fungus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "dsp/envelope.h"
#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

// The type byte used to look up the descriptor and to build songs.
constexpr std::uint8_t fungusType = static_cast<std::uint8_t>(UnitType::fungus);

// The fields are in EnvelopeSegment order: appendEnvelope copies them across one for one.
struct Segment {
    std::uint16_t timeA;
    std::uint16_t levelA;
    std::int16_t timeDelta;
    std::uint16_t levelB;
    double curve;
    std::int8_t marker;
};

// An envelope in the static data stream format.
void appendEnvelope(std::vector<std::uint8_t>& out, const std::vector<Segment>& segments) {
    // Segments are converted and written together, so writeEnvelope emits the count along with the
    // records.
    std::vector<EnvelopeSegment> records;
    for (const Segment& s : segments)
        records.push_back({s.timeA, s.levelA, s.timeDelta, s.levelB, s.curve, s.marker});
    writeEnvelope(out, records);
}

// A fast attack to full level, a sustain loop until release, a 5 ms release.
const std::vector<Segment> sustainEnvelope{
    {0, 0, 0, 0, 0.0, 0},
    {2, 65535, 0, 65535, 0.01, 1},
    {10, 65535, 0, 65535, 0.5, 2},
    {5, 0, 0, 0, 0.01, 0},
};

// The amplitude envelope given, the other four empty (finished at once).
std::vector<std::uint8_t> staticWithAmp(const std::vector<Segment>& amp) {
    // The amplitude envelope must come first: the descriptor names envelope 0 "amp". Five
    // envelopes in all, as staticEnvelopeCount requires.
    std::vector<std::uint8_t> data;
    appendEnvelope(data, amp);
    for (int i = 0; i < 4; ++i)
        appendEnvelope(data, {});
    return data;
}

using ByteList = std::initializer_list<std::pair<int, std::uint8_t>>;

// The block is taken by value, so the caller's copy is left alone; later pairs overwrite earlier
// ones at the same index.
std::vector<std::uint8_t> withBytes(std::vector<std::uint8_t> block, ByteList bytes) {
    for (auto [index, value] : bytes)
        block[index] = value;
    return block;
}

// A plain sine on oscillator 1, one unison copy, centred, filters off.
std::vector<std::uint8_t> sineGlobals(ByteList extra = {}) {
    // Every byte starts at 255, the no-change value of every global parameter, and only the listed
    // ones are set: wave 0 is the sine, 45 = 1 is one copy and 46 = 0 no detune.
    std::vector<std::uint8_t> g(48, 255);
    g = withBytes(g, {{0, 0},
                      {3, 0},
                      {6, 64},
                      {7, 64},
                      {12, 64},
                      {14, 0},
                      {16, 0},
                      {17, 0},
                      {23, 0},
                      {28, 0},
                      {33, 0},
                      {45, 1},
                      {46, 0},
                      {47, 64}});
    // extra is applied last, so a caller's bytes override these defaults.
    return withBytes(g, extra);
}

// Argument order differs from byte order: the block is note, velocity, delay, length, pan,
// matching the five track parameters.
std::vector<std::uint8_t> trackBytes(std::uint8_t note, std::uint8_t delay = 0,
                                     std::uint8_t length = 0, std::uint8_t velocity = 255,
                                     std::uint8_t pan = 255) {
    return {note, velocity, delay, length, pan};
}

// Drives a unit directly, as the engine would, with a tick length of our own.
class Driver {
  public:
    // The unit keeps the address of spt, so the Driver must outlive it; tick length, static data
    // and track count are all set before any update.
    explicit Driver(std::int32_t samplesPerTick, int tracks = 1,
                    std::vector<std::uint8_t> statics = staticWithAmp(sustainEnvelope))
        : spt(samplesPerTick), statics_(std::move(statics)), unit(std::make_unique<FungusUnit>()) {
        unit->attachTickLength(&spt);
        unit->init(statics_.data(), statics_.size());
        unit->setTrackCount(tracks);
    }
    // Blocks are kept alive: the unit may hold on to the pointers.
    void update(std::vector<std::uint8_t> global, std::vector<std::uint8_t> track) {
        // Moving a vector keeps its heap buffer, so the data() pointers handed out earlier stay
        // valid when blocks_ grows.
        blocks_.push_back(std::move(global));
        unit->globalParams = blocks_.back().data();
        blocks_.push_back(std::move(track));
        unit->trackParams = blocks_.back().data();
        unit->update();
    }
    // The buffer is zeroed first; the return value tells whether the unit sounded in this call.
    bool process(std::vector<float>& out, int frames) {
        out.assign(2 * frames, 0.0f);
        return unit->process(out.data(), frames, false);
    }

    // Public so tests can read the tick length the unit sees.
    std::int32_t spt;

  private:
    std::vector<std::uint8_t> statics_;
    std::vector<std::vector<std::uint8_t>> blocks_;

  public:
    // Declared after statics_ and blocks_, so it is built after them and destroyed before them,
    // while its pointers still point at live buffers.
    std::unique_ptr<FungusUnit> unit;
};

// A global block in which no byte changes anything.
const std::vector<std::uint8_t> allNoChange(48, 255);

struct ByteCase {
    const char* name;
    int index;
    std::uint8_t value;
    std::function<void(const FungusUnit&)> check;
};

class FungusGlobalByte : public ::testing::TestWithParam<ByteCase> {};

// The byte under test goes on top of an all-no-change block, with a track that plays no note.
TEST_P(FungusGlobalByte, StoresItsValue) {
    const ByteCase& c = GetParam();
    Driver d(5512);
    d.update(withBytes(allNoChange, {{c.index, c.value}}), trackBytes(0));
    c.check(*d.unit);
}

// The checks pin the scalings: offset byte × 2^25, transpose and pitch-envelope bytes in semitones
// about 64, fine steps of 2^(1/756), FM byte × 4096 and FM envelope (byte − 64) × 2048.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FungusGlobalByte,
    ::testing::Values(
        ByteCase{"offsetIsAFractionOfACycle", 1, 64,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.osc1Offset, 0x80000000u); }},
        ByteCase{"transposeOctave", 6, 76,
                 [](const FungusUnit& u) { EXPECT_NEAR(u.params.osc2Transpose, 2.0, 1e-5); }},
        ByteCase{"transposeDown", 6, 52,
                 [](const FungusUnit& u) { EXPECT_NEAR(u.params.osc2Transpose, 0.5, 1e-6); }},
        ByteCase{"fineCentre", 7, 64,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.osc2Fine, 1.0f); }},
        ByteCase{"fineStep", 7, 65,
                 [](const FungusUnit& u) {
                     // One fine step above the centre is 2^(1/756), the same ratio as the
                     // oscillators' slight sharpness.
                     EXPECT_NEAR(u.params.osc2Fine, std::pow(2.0, 1.0 / 756), 1e-7);
                 }},
        ByteCase{"fmAmount", 10, 3,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.fmAmount, 3 * 4096); }},
        ByteCase{"fmEnvAmount", 12, 0,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.fmEnvAmount, -64 * 2048); }},
        ByteCase{"spreadFullRight", 13, 128,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.oscSpread, 1.0f); }},
        ByteCase{"pitchEnvOctaveUp", 19, 76,
                 [](const FungusUnit& u) { EXPECT_NEAR(u.params.pitchEnvAmount, 1.0, 1e-6); }},
        ByteCase{"pitchEnvOctaveDown", 19, 52,
                 [](const FungusUnit& u) { EXPECT_NEAR(u.params.pitchEnvAmount, -0.5, 1e-6); }},
        ByteCase{"glideTime", 21, 10,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.glideTime, 4400); }},
        ByteCase{"cutoffGlidesOverHalfATick", 24, 127,
                 [](const FungusUnit& u) {
                     // The cutoff parameter takes 1.0 at once, while the glide spreads the change
                     // over 5512 samples, half of a tick of 2 × 5512 oversampled samples.
                     EXPECT_EQ(u.params.filter1Cutoff, 1.0f);
                     EXPECT_EQ(u.cutoffGlides[0].remaining, 5512.0f);
                     // step is the per-sample change: the whole distance to 1.0 over the 5512
                     // remaining samples.
                     EXPECT_EQ(u.cutoffGlides[0].step, static_cast<float>(1.0 / 5512));
                 }},
        ByteCase{"resonanceIndexOneBelow", 30, 64,
                 [](const FungusUnit& u) {
                     // A byte x 1/127 in single precision truncates one index low.
                     EXPECT_EQ(static_cast<int>(u.params.filter2Resonance * 127.0), 63);
                 }},
        ByteCase{"envAmount", 32, 0,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.filter2EnvAmount, -1.0f); }},
        ByteCase{"lfoPhaseHalfCycle", 37, 64,
                 [](const FungusUnit& u) { EXPECT_EQ(u.lfos[0].lfoPhase, 0x80000000u); }},
        ByteCase{"lfoRateOnePerTick", 41, 121,
                 [](const FungusUnit& u) {
                     // Byte 121 makes one cycle per tick: 2^32 over 2 × 5512 = 11024 oversampled
                     // samples, rounded down.
                     EXPECT_EQ(u.lfos[1].lfoIncrement,
                               static_cast<std::uint32_t>(4294967296.0 / 11024));
                 }},
        ByteCase{"lfoShapeRamps", 40, 5,
                 [](const FungusUnit& u) { EXPECT_EQ(u.lfos[1].lfoShape, 5); }},
        ByteCase{"unisonFourHalvesTheGain", 45, 4,
                 [](const FungusUnit& u) {
                     // Four copies set the gain to 0.5.
                     EXPECT_EQ(u.params.unisonCount, 4);
                     EXPECT_EQ(u.params.unisonGain, 0.5f);
                 }},
        ByteCase{"unisonSpread", 47, 112,
                 [](const FungusUnit& u) { EXPECT_EQ(u.params.unisonSpread, 0.375f); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Before any update the voices have velocity 1 and frequency −1, which marks a voice that has
// never played.
TEST(FungusUnit, InitialStateAndABlockOfNoChanges) {
    Driver d(5512);
    const FungusUnit& u = *d.unit;
    const WavetableBank& bank = wavetableBank();
    EXPECT_EQ(u.params.osc1Shape, bank.shapeStart(WaveShape::sawtooth));
    EXPECT_EQ(u.voices[3].subWaveform, bank.shapeStart(WaveShape::sawtooth));
    EXPECT_EQ(u.lfos[1].lfoWaveform, bank.shapeStart(WaveShape::sine));
    EXPECT_EQ(u.voices[0].velocity, 1.0f);
    EXPECT_EQ(u.voices[0].frequency, -1.0f);
    d.update(allNoChange, trackBytes(0));
    EXPECT_EQ(u.params.unisonCount, 1);
    EXPECT_EQ(u.params.unisonRatio[0], 0.0f);  // not computed until a unison byte arrives
    // Note byte 0 plays nothing, so the unit stays inactive.
    EXPECT_FALSE(u.active);
    // A unison byte on its own computes the table for the stored count of 1: ratio 1, pan 0.
    d.update(withBytes(allNoChange, {{46, 0}}), trackBytes(0));
    EXPECT_EQ(u.params.unisonRatio[0], 1.0f);
    EXPECT_EQ(u.params.unisonPan[0], 0.0f);
}

// Wave bytes 0–4 are sine, sawtooth, square, triangle and noise; the parameters change at once,
// but a voice takes its shapes only when a note starts.
TEST(FungusUnit, NoisePickedAtOnceShapesAtTheNextNote) {
    Driver d(5512);
    const FungusUnit& u = *d.unit;
    const WavetableBank& bank = wavetableBank();
    d.update(withBytes(sineGlobals(), {{3, 2}}), trackBytes(0x40));
    EXPECT_EQ(u.voices[0].osc2Waveform, bank.shapeStart(WaveShape::square));
    // No note here, so voice 0 keeps the sine although byte 0 now selects the triangle.
    d.update(withBytes(allNoChange, {{3, 4}, {0, 3}}), trackBytes(0));
    EXPECT_TRUE(u.params.osc2Noise);
    EXPECT_EQ(u.voices[0].osc1Waveform, bank.shapeStart(WaveShape::sine));
    // At the next note the voice takes both stored shapes: the triangle from the last update and
    // the saw from this one.
    d.update(withBytes(allNoChange, {{3, 1}}), trackBytes(0x41));
    EXPECT_FALSE(u.params.osc2Noise);
    EXPECT_EQ(u.voices[0].osc1Waveform, bank.shapeStart(WaveShape::triangle));
    EXPECT_EQ(u.voices[0].osc2Waveform, bank.shapeStart(WaveShape::sawtooth));
}

// Bytes outside the data model leave their parameter as it was.
struct OutOfRangeCase {
    const char* name;
    int index;
    std::uint8_t valid;
    std::uint8_t invalid;
    std::function<double(const FungusUnit&)> read;
};

class FungusOutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};

// read folds the fields into one double, so a pointer and a flag are compared in one check.
TEST_P(FungusOutOfRange, IsIgnored) {
    const OutOfRangeCase& c = GetParam();
    Driver d(5512);
    d.update(withBytes(allNoChange, {{c.index, c.valid}}), trackBytes(0));
    const double before = c.read(*d.unit);
    d.update(withBytes(allNoChange, {{c.index, c.invalid}}), trackBytes(0));
    EXPECT_EQ(c.read(*d.unit), before);
}

// Turns a pointer into a number, so shape pointers fit the double that read returns.
double address(const void* p) {
    return static_cast<double>(reinterpret_cast<std::uintptr_t>(p));
}

// The valid and invalid bytes bound each range: osc1 wave 4 is noise and 5 is rejected, sub 3/4,
// combine 2/3, rates and depths 128/129, unison counts 1–16 with 0 and 17 rejected.
INSTANTIATE_TEST_SUITE_P(
    Bytes, FungusOutOfRange,
    ::testing::Values(
        OutOfRangeCase{
            "osc1Wave", 0, 2, 5,
            [](const FungusUnit& u) { return address(u.params.osc1Shape) + u.params.osc1Noise; }},
        OutOfRangeCase{
            "osc2WaveNoiseStays", 3, 4, 200,
            [](const FungusUnit& u) { return address(u.params.osc2Shape) + u.params.osc2Noise; }},
        OutOfRangeCase{"subWave", 16, 3, 4,
                       [](const FungusUnit& u) { return address(u.params.subShape); }},
        OutOfRangeCase{"combineMode", 15, 2, 3,
                       [](const FungusUnit& u) { return double(u.params.combineMode); }},
        OutOfRangeCase{"filter1Type", 23, 5, 9,
                       [](const FungusUnit& u) { return double(u.params.filter1Type); }},
        OutOfRangeCase{"filter2Type", 28, 8, 254,
                       [](const FungusUnit& u) { return double(u.params.filter2Type); }},
        OutOfRangeCase{"lfo1Shape", 35, 1, 6,
                       [](const FungusUnit& u) {
                           return u.lfos[0].lfoShape + address(u.lfos[0].lfoWaveform);
                       }},
        OutOfRangeCase{"lfo2Rate", 41, 128, 129,
                       [](const FungusUnit& u) { return double(u.lfos[1].lfoIncrement); }},
        OutOfRangeCase{"lfo1Depth", 38, 128, 129,
                       [](const FungusUnit& u) { return double(u.lfos[0].lfoDepth); }},
        OutOfRangeCase{
            "unisonCountZero", 45, 16, 0,
            [](const FungusUnit& u) { return u.params.unisonCount + u.params.unisonGain; }},
        OutOfRangeCase{
            "unisonCountSeventeen", 45, 3, 17,
            [](const FungusUnit& u) { return u.params.unisonCount + u.params.unisonGain; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FungusUnit, ExtremeBytesRenderFiniteSound) {
    // The descriptor allows at most 16 tracks, so the unit keeps 16 voices for 40 tracks.
    Driver d(5512, 40);  // more tracks than voices: only 16 play
    EXPECT_EQ(d.unit->voiceCount, 16);
    std::vector<std::uint8_t> tracks;
    for (int i = 0; i < 40; ++i) {
        // Alternate tracks play 0x0D and 0xFE, with velocity and pan 254.
        const std::vector<std::uint8_t> t = trackBytes(i % 2 ? 0xFE : 0x0D, 0, 0, 254, 254);
        tracks.insert(tracks.end(), t.begin(), t.end());
    }
    // Every enumeration at its last valid value or beyond, LFO 1 pitching oscillator 1 up,
    // LFO 2 on the amplitude, extreme pitch envelope, unison 16 and parallel filters.
    std::vector<std::uint8_t> g(48, 254);
    g = withBytes(g, {{0, 4},
                      {3, 2},
                      {8, 2},
                      {15, 2},
                      {16, 3},
                      {23, 5},
                      {28, 8},
                      {35, 5},
                      {36, 1},
                      {38, 128},
                      {39, 1},
                      {40, 0},
                      {41, 128},
                      {43, 128},
                      {44, 13},
                      {45, 16},
                      {21, 0},
                      {2, 2},
                      {5, 1}});
    d.update(g, tracks);
    std::vector<float> out;
    bool anySound = false;
    for (int call = 0; call < 40; ++call) {
        // process is called before the ||, so every call renders even after sound has been found.
        anySound = d.process(out, 128) || anySound;
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << call;
    }
    EXPECT_TRUE(anySound);
    for (int i = 0; i < 16; ++i) {
        // A note that far up has no 32-bit increment: the truncation gives INT32_MIN.
        if (i % 2) {
            // 0xFE is ten octaves and four semitones above 0x5A: 440 × 2^10 × 2^(4/12) ≈ 567700
            // Hz.
            EXPECT_GT(d.unit->voices[i].targetFrequency, 500000.0f);
        }
    }
}

TEST(FungusUnit, ArbitraryBytesStayInsideTheTables) {
    // Every byte value, in or out of the data model, in random blocks; the
    // sanitizer builds catch any read outside a table.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255), frames(1, 128);
    Driver d(3675, 16);
    std::vector<float> out;
    for (int round = 0; round < 60; ++round) {
        std::vector<std::uint8_t> g(48), t(16 * 5);
        for (auto& b : g)
            b = static_cast<std::uint8_t>(byte(random));
        for (auto& b : t)
            b = static_cast<std::uint8_t>(byte(random) < 128 ? 0 : byte(random));
        d.update(g, t);
        for (int call = 0; call < 4; ++call) {
            // Block lengths from 1 to 128 frames, so chunk boundaries fall anywhere.
            d.process(out, frames(random));
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v)) << round;
        }
    }
}

TEST(FungusVoice, GlideFromAToTheOctaveAbove) {
    Driver d(5512);
    const FungusVoice& v = d.unit->voices[0];
    // Byte 21 = 10 gives a glide time of 4400, and byte 22 = 1 retriggers the envelopes at each
    // note.
    d.update(sineGlobals({{21, 10}, {22, 1}}), trackBytes(0x4A));
    EXPECT_EQ(v.glideSteps, 0);  // the first note never glides
    EXPECT_NEAR(v.frequency, 220.00006, 5e-6);
    d.update(allNoChange, trackBytes(0x5A));
    // One octave over 4400 samples: a per-sample factor of 2^(1/4400) ≈ 1.00015759, stored as a
    // float.
    EXPECT_EQ(v.glideFactor, 1.0001575946807861f);
    EXPECT_EQ(v.glideSteps, 4398);
    EXPECT_NEAR(v.frequency, 220.00006, 5e-6);  // the glide starts from here
    EXPECT_NEAR(v.targetFrequency, 440.00012, 5e-6);
    // The glide runs while the voice sounds, 4398 samples: 69 chunks.
    std::vector<float> out;
    // 17 calls of 128 frames are 17 × 256 = 4352 oversampled samples, 68 chunks of 64.
    for (int call = 0; call < 17; ++call)
        d.process(out, 128);
    EXPECT_EQ(v.glideSteps, 4398 - 68 * 64);
    EXPECT_NEAR(v.glideProduct, std::pow(2.0, 68 * 64 / 4400.0), 1e-3);
    // The 69th chunk uses the last 46 steps, and the frequency is then set to the target exactly.
    d.process(out, 128);
    EXPECT_EQ(v.glideSteps, 0);
    EXPECT_EQ(v.frequency, v.targetFrequency);
}

// With byte 22 at 0, a new note keeps the envelopes where they are.
TEST(FungusVoice, LegatoGlideKeepsTheEnvelopesRunning) {
    Driver d(5512);
    const FungusVoice& v = d.unit->voices[0];
    d.update(sineGlobals({{21, 10}, {22, 1}}), trackBytes(0x4A));
    std::vector<float> out;
    d.process(out, 128);
    const std::int32_t segment = v.ampEnv.segment;
    const std::int32_t remaining = v.ampEnv.remaining;
    EXPECT_GT(segment, 0);
    // No processing runs between these updates, so a kept envelope must show the same segment and
    // remaining count.
    d.update(withBytes(allNoChange, {{22, 0}}), trackBytes(0x5A));
    EXPECT_EQ(v.ampEnv.segment, segment);
    EXPECT_EQ(v.ampEnv.remaining, remaining);
    d.update(withBytes(allNoChange, {{22, 1}}), trackBytes(0x4A));
    EXPECT_EQ(v.ampEnv.segment, 0);  // retriggered
}

TEST(FungusVoice, PhaseModesAtANote) {
    Driver d(5512);
    FungusVoice& v = d.unit->voices[0];
    // Every one of the 16 unison phases gets its own value, so a copy or a reset shows in each
    // slot.
    for (int j = 0; j < 16; ++j) {
        v.osc1Phase[j] = 1000u + j;
        v.osc2Phase[j] = 2000u + j;
        v.subPhase[j] = 3000u + j;
    }
    // Phase mode 1 copies oscillator 1's phases to oscillator 2 at the note and leaves the sub
    // alone.
    d.update(sineGlobals({{8, 1}}), trackBytes(0x40));
    EXPECT_EQ(v.osc2Phase, v.osc1Phase);
    EXPECT_EQ(v.subPhase[5], 3005u);
    // Phase mode 3 sets all three to 0.
    d.update(withBytes(allNoChange, {{8, 3}}), trackBytes(0x40));
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(v.osc1Phase[j] | v.osc2Phase[j] | v.subPhase[j], 0u);
}

TEST(FungusVoice, WithoutUnisonBytesTheOscillatorsStandStill) {
    Driver d(5512);
    // With no unison byte ever sent, unisonRatio stays at 0, so every increment is 0 and the
    // phases do not move.
    d.update(withBytes(sineGlobals(), {{45, 255}, {46, 255}, {47, 255}}), trackBytes(0x5A));
    std::vector<float> out;
    d.process(out, 128);
    EXPECT_EQ(d.unit->voices[0].osc1Phase[0], 0u);
    EXPECT_EQ(d.unit->voices[0].subPhase[0], 0u);
}

// A first note at morph 0 holds the amplitude at 0 in a loop, so the voice
// stays active and silent; a second note at morph 1 rises to full level.
const std::vector<Segment> morphEnvelope{
    {0, 0, 0, 0, 0.0, 0},
    {1, 0, 0, 65535, 0.01, 1},
    {10, 0, 0, 65535, 0.5, 2},
};

TEST(FungusVoice, DelaysAreQuantisedToChunks) {
    Driver d(5512, 1, staticWithAmp(morphEnvelope));
    // Byte 34 = 0 picks morph 0, where the amplitude loops at 0.
    d.update(sineGlobals({{34, 0}}), trackBytes(0x5A));
    std::vector<float> out;
    // The held level is 0, so nothing sounds, yet the voice stays active.
    for (int call = 0; call < 4; ++call)
        EXPECT_FALSE(d.process(out, 128));
    EXPECT_TRUE(d.unit->voices[0].active);

    // Delay 64: 5512 oversampled samples, below zero at the start of the 87th
    // chunk, so the note sounds from oversampled sample 5504, frame 2752.
    d.update(withBytes(allNoChange, {{34, 128}}), trackBytes(0x4A, 64));
    // The countdown is (delay × spt) >> 6 oversampled samples: (64 × 5512) >> 6 = 5512.
    EXPECT_EQ(d.unit->voices[0].startCountdown, 5512);
    int firstSound = -1;
    for (int call = 0; call < 24; ++call) {
        const bool sounding = d.process(out, 128);
        // Frame 2752 falls in call 21, 2752 / 128 = 21.5, so that call is the first to sound.
        EXPECT_EQ(sounding, call >= 21) << call;
        for (int j = 0; j < 128 && firstSound < 0 && sounding; ++j)
            if (out[2 * j] != 0.0f) firstSound = 128 * call + j;
    }
    // The envelope's first sample is its old level, 0; the decimator adds one frame.
    EXPECT_EQ(firstSound, 2753);
}

TEST(FungusVoice, ADelayedNoteOnADeadVoiceIsNotHeard) {
    Driver d(5512);
    // Delay 10 holds the note back (10 × 5512) >> 6 = 861 oversampled samples, but the voice has
    // never been active.
    d.update(sineGlobals(), trackBytes(0x5A, 10));
    std::vector<float> out;
    EXPECT_FALSE(d.process(out, 128));
    EXPECT_FALSE(d.unit->voices[0].active);  // switched off before the start came due
    EXPECT_FALSE(d.unit->active);
    for (int call = 0; call < 10; ++call)
        EXPECT_FALSE(d.process(out, 128));
    // Frequency −1 shows the pending note never started.
    EXPECT_EQ(d.unit->voices[0].frequency, -1.0f);
}

TEST(FungusVoice, LengthsAndNoteOffs) {
    Driver d(5512);
    const FungusVoice& v = d.unit->voices[0];
    d.update(sineGlobals(), trackBytes(0x5A, 0, 64));
    // Length uses the same scaling as delay: (64 × 5512) >> 6 = 5512.
    EXPECT_EQ(v.releaseCountdown, 5512);
    std::vector<float> out;
    d.process(out, 100);  // chunks of 64, 64, 64, 8
    // 100 frames are 200 oversampled samples off the countdown.
    EXPECT_EQ(v.releaseCountdown, 5512 - 200);
    d.update(allNoChange, trackBytes(0x5A, 0, 255));  // keeps the running countdown
    EXPECT_EQ(v.releaseCountdown, 5312);
    EXPECT_EQ(v.ampEnv.segment, 0);  // the new note retriggered
    for (int call = 0; call < 20; ++call)
        d.process(out, 128);
    // 20 calls of 256 oversampled samples take 5120 off, leaving 192.
    EXPECT_EQ(v.releaseCountdown, 5312 - 20 * 256);
    d.process(out, 128);
    // The next call passes zero; −1 marks a release already triggered.
    EXPECT_EQ(v.releaseCountdown, -1);
    EXPECT_GT(v.ampEnv.segment, v.ampEnv.releasePoint);  // playing the release

    d.update(allNoChange, trackBytes(0x5A, 0, 0));  // length 0 never releases
    // A countdown of 0 means no length.
    EXPECT_EQ(v.releaseCountdown, 0);
    for (int call = 0; call < 30; ++call)
        d.process(out, 128);
    // After 30 more calls the envelope is still in its sustain loop.
    EXPECT_LT(v.ampEnv.segment, v.ampEnv.releasePoint);

    // A delayed note off applies its velocity and pan with the release.
    d.update(allNoChange, trackBytes(255, 32, 255, 64, 128));
    EXPECT_EQ(v.velocity, 1.0f);
    EXPECT_EQ(v.startCountdown, 2756);
    // Ten calls are 2560 samples, short of 2756; the eleventh reaches the start.
    for (int call = 0; call < 10; ++call)
        d.process(out, 128);
    EXPECT_EQ(v.velocity, 1.0f);
    d.process(out, 128);
    EXPECT_EQ(v.velocity, 0.5f);
    EXPECT_EQ(v.pan, 1.0f);
    EXPECT_EQ(v.releaseCountdown, -1);
    // Once the delayed event has fired, the pending start is cleared.
    EXPECT_EQ(v.startCountdown, noPendingStart);
}

TEST(FungusVoice, ASecondUpdateReplacesThePendingValues) {
    Driver d(5512);
    d.update(sineGlobals(), trackBytes(0x5A));
    d.update(allNoChange, trackBytes(0x4A, 100, 255, 32));
    d.update(allNoChange, trackBytes(0x6A, 20, 255, 255));
    const FungusVoice& v = d.unit->voices[0];
    // Only the last update counts: its delay of 20 gives (20 × 5512) >> 6, and its note and
    // velocity replace the earlier ones.
    EXPECT_EQ(v.startCountdown, (20 * 5512) >> 6);
    EXPECT_EQ(v.pendingNote, 0x6A);
    EXPECT_EQ(v.pendingVelocity, 255);

    // Without a note byte the other values still apply, and no note starts.
    const float frequency = v.frequency;
    // Note byte 0 with velocity 64 and pan 0 applies both at once (0.5 and −1), cancels the
    // pending start and leaves the frequency alone.
    d.update(allNoChange, trackBytes(0, 0, 255, 64, 0));
    EXPECT_EQ(v.velocity, 0.5f);
    EXPECT_EQ(v.pan, -1.0f);
    EXPECT_EQ(v.frequency, frequency);
    EXPECT_EQ(v.startCountdown, noPendingStart);
}

TEST(FungusStaticData, FiveEnvelopesWithinCapacity) {
    const UnitDescriptor* d = unitDescriptor(fungusType);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->checkStatic, nullptr);
    std::vector<std::uint8_t> good = staticWithAmp(sustainEnvelope);
    // No value means the data is accepted.
    EXPECT_FALSE(d->checkStatic(good).has_value());

    std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
    cut.pop_back();  // the last envelope's count is gone
    auto problem = d->checkStatic(cut);
    ASSERT_TRUE(problem.has_value());
    // The problem is reported at the end of the cut data, where the missing count should be.
    EXPECT_EQ(problem->offset, cut.size() - 0);
    EXPECT_NE(problem->message.find("mod"), std::string::npos);

    std::vector<std::uint8_t> large;
    appendEnvelope(large, sustainEnvelope);
    // The second envelope has 201 segments, one more than the 200 that the last check accepts.
    appendEnvelope(large, std::vector<Segment>(201, Segment{1, 0, 0, 0, 0.5, 0}));
    for (int i = 0; i < 3; ++i)
        appendEnvelope(large, {});
    problem = d->checkStatic(large);
    ASSERT_TRUE(problem.has_value());
    // A segment's fields add to 17 bytes (four 16-bit values, a double and a byte), so 2 + 4 × 17
    // is just past the first envelope, where the too-long one begins.
    EXPECT_EQ(problem->offset, 2 + 4 * 17u);
    // The message names the envelope at fault, the second one here.
    EXPECT_NE(problem->message.find("pitch"), std::string::npos);

    std::vector<std::uint8_t> full;
    for (int i = 0; i < 5; ++i)
        appendEnvelope(full, std::vector<Segment>(200, Segment{1, 0, 0, 0, 0.5, 0}));
    // Five envelopes of 200 segments each are within capacity.
    EXPECT_FALSE(d->checkStatic(full).has_value());
}

TEST(FungusDescriptor, NamesOffsetsAndMarkers) {
    const UnitDescriptor* d = unitDescriptor(fungusType);
    ASSERT_NE(d->create, nullptr);
    EXPECT_EQ(d->globalSize, 48);
    EXPECT_EQ(d->trackSize, 5);
    EXPECT_EQ(d->maxTracks, 16);
    EXPECT_EQ(d->staticForm, StaticForm::envelopes);
    EXPECT_EQ(d->staticEnvelopeCount, 5);
    ASSERT_EQ(d->envelopeNames.size(), 5u);
    EXPECT_EQ(d->envelopeNames[0], "amp");
    ASSERT_EQ(d->globalParams.size(), 48u);
    // Each global parameter's offset equals its index, and 255 means no change for every one of
    // them.
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(d->globalParams[i].offset, i);
        EXPECT_EQ(d->globalParams[i].noChange, 255);
    }
    const std::pair<std::string_view, int> named[] = {
        {"osc1Wave", 0},  {"osc2Transpose", 6}, {"filter1Cutoff", 24}, {"filterRouting", 33},
        {"lfo1Rate", 36}, {"lfo2Target", 44},   {"unisonDetune", 46}};
    for (auto [name, offset] : named)
        EXPECT_EQ(d->globalParams[offset].name, name);
    EXPECT_EQ(d->globalParams[0].valueNames[4], "noise");
    EXPECT_EQ(d->globalParams[35].valueNames.size(), 6u);
    ASSERT_EQ(d->trackParams.size(), 5u);
    EXPECT_EQ(d->trackParams[0].name, "note");
    // The note parameter alone uses 0 for no change.
    EXPECT_EQ(d->trackParams[0].noChange, 0);
    EXPECT_EQ(d->trackParams[0].form, ValueForm::note);
    EXPECT_EQ(d->trackParams[4].name, "pan");
    EXPECT_EQ(d->trackParams[4].offset, 4);
}

// Songs through the whole engine: 120 bpm and 4 ticks per beat, 5512 frames a tick.
SongData fungusSong(std::vector<std::uint8_t> global, std::vector<std::uint8_t> track,
                    std::uint32_t ticks) {
    // The static data and default blocks replace those of the single machine that
    // singleMachineSong builds.
    SongData data = singleMachineSong(fungusType, 1, ticks);
    MachineData& m = data.machines[0];
    m.staticData = staticWithAmp(sustainEnvelope);
    m.defaultGlobal = std::move(global);
    m.defaultTrack = std::move(track);
    return data;
}

// Frequency of the left channel from its rising zero crossings.
double measuredHertz(const std::vector<std::int16_t>& frames, std::size_t from, std::size_t to) {
    // Counts rising zero crossings on the left channel and times the first and last to a fraction
    // of a frame.
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t j = from + 1; j < to; ++j) {
        const double a = frames[2 * (j - 1)], b = frames[2 * j];
        if (a < 0 && b >= 0) {
            // Linear interpolation: a = −100 and b = 300 put the crossing a quarter of the way
            // from frame j − 1 to j.
            const double t = (j - 1) + a / (a - b);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // n crossings span n − 1 cycles; with fewer than two crossings the result is 0.
    return crossings > 1 ? (crossings - 1) * 44100.0 / (last - first) : 0.0;
}

struct PitchCase {
    const char* name;
    std::uint8_t note;
    std::vector<std::pair<int, std::uint8_t>> bytes;
    double nominalHertz;
};

class FungusPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(FungusPitch, SoundsAtItsNoteSlightlySharp) {
    const PitchCase& c = GetParam();
    std::vector<std::uint8_t> g = sineGlobals();
    for (auto [index, value] : c.bytes)
        g[index] = value;
    auto song = loadData(fungusSong(g, trackBytes(c.note), 12));
    const std::vector<std::int16_t> out = renderSong(*song);
    // Output comes in whole 128-frame blocks: 12 × 5512 = 66144 frames truncate to 516 blocks of
    // 128.
    ASSERT_EQ(out.size(), 2u * (12 * 5512 / 128) * 128);
    // Every oscillator sits 2^(1/756) (1.6 cents) above its nominal frequency.
    EXPECT_NEAR(measuredHertz(out, 4410, 48510), c.nominalHertz * std::pow(2.0, 1.0 / 756), 0.01);
}

// Byte 14 = 128 gives the mix to oscillator 2 alone, and transpose bytes 76 and 71 raise it 12 and
// 7 semitones.
INSTANTIATE_TEST_SUITE_P(
    Notes, FungusPitch,
    ::testing::Values(
        PitchCase{"a440", 0x5A, {}, 440.00012}, PitchCase{"a220", 0x4A, {}, 220.00006},
        PitchCase{"c", 0x41, {}, 130.8128},
        PitchCase{"osc2OctaveUp", 0x5A, {{14, 128}, {6, 76}}, 880.00024},
        PitchCase{"osc2FifthUp", 0x4A, {{14, 128}, {6, 71}}, 220.00006 * std::pow(2.0, 7.0 / 12)},
        // Oscillator 1 cancels itself (difference at offset 0), oscillator 2 is
        // muted by the mix: the sub-oscillator alone, an octave down.
        PitchCase{"subOctaveDown", 0x5A, {{2, 1}, {1, 0}, {17, 128}}, 220.00006}),
    [](const auto& info) { return std::string(info.param.name); });

// RMS of the left channel over frames from to to, exclusive.
double rms(const std::vector<std::int16_t>& frames, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t j = from; j < to; ++j)
        sum += double(frames[2 * j]) * frames[2 * j];
    return std::sqrt(sum / (to - from));
}

struct FilterCase {
    const char* name;
    std::vector<std::pair<int, std::uint8_t>> bytes;
    double minRatio, maxRatio;  // RMS against the unfiltered saw
};

class FungusFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FungusFilter, ShapesASaw) {
    const FilterCase& c = GetParam();
    // A saw on oscillator 1, rendered once plain and once with the case's bytes on top.
    std::vector<std::uint8_t> g = sineGlobals({{0, 1}});
    auto plain = loadData(fungusSong(g, trackBytes(0x5A), 4));
    for (auto [index, value] : c.bytes)
        g[index] = value;
    auto filtered = loadData(fungusSong(g, trackBytes(0x5A), 4));
    const std::vector<std::int16_t> a = renderSong(*plain), b = renderSong(*filtered);
    // Both are measured over frames 11024 to 22000, the last two of the four 5512-frame ticks.
    const double ratio = rms(b, 11024, 22000) / rms(a, 11024, 22000);
    EXPECT_GT(ratio, c.minRatio);
    EXPECT_LT(ratio, c.maxRatio);
}

// Byte 23 or 28 picks a filter type, 24 or 29 its cutoff and 25 its resonance; byte 33 = 64 runs
// the two filters in parallel at half each.
INSTANTIATE_TEST_SUITE_P(
    Types, FungusFilter,
    ::testing::Values(FilterCase{"lowPassClosed", {{23, 1}, {24, 0}}, 0.0, 0.01},
                      // Resonance bytes for a Q of about 0.7 at either end of the table.
                      FilterCase{"lowPassOpen", {{23, 1}, {24, 127}, {25, 11}}, 0.95, 1.05},
                      FilterCase{"highPassAtTheBottom", {{23, 2}, {24, 0}, {25, 33}}, 0.95, 1.05},
                      FilterCase{"cascadedLowPassIsSteeper", {{23, 5}, {24, 20}}, 0.0, 0.003},
                      FilterCase{"filterTwoInSeries", {{28, 1}, {29, 0}}, 0.0, 0.01},
                      // In parallel, half of the open filter 1 and half of the closed filter 2.
                      FilterCase{"parallelHalfAndHalf",
                                 {{23, 1}, {24, 127}, {28, 1}, {29, 0}, {33, 64}},
                                 0.45,
                                 0.55}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReleaseCase {
    const char* name;
    std::uint8_t length;        // in the default track block
    std::uint32_t noteOffTick;  // 0: none
    std::size_t releaseFrame;
};

class FungusRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(FungusRelease, VoiceDiesAwayAndTheUnitFallsSilent) {
    const ReleaseCase& c = GetParam();
    // Eight ticks, long enough for the release and the silence after it.
    SongData data = fungusSong(sineGlobals(), trackBytes(0x5A, 0, c.length), 8);
    if (c.noteOffTick != 0) {
        MachineData& m = data.machines[0];
        // A one-row pattern of all 0xFF bytes plays a note off as soon as its track reaches it.
        m.patterns.push_back({0, {newRow(m)}});  // all 0xFF: note off, at once
        data.tracks.push_back({1, {{static_cast<std::int32_t>(c.noteOffTick), 16}}});
    }
    auto song = loadData(data);
    const std::vector<std::int16_t> out = renderSong(*song);
    // The note must be loud over the 2000 frames before the release.
    EXPECT_GT(rms(out, c.releaseFrame - 2000, c.releaseFrame), 5000.0);
    // A 5 ms release: 220 frames, and a little for the chunk and the decimator.
    const std::size_t silentFrom = c.releaseFrame + 300;
    for (std::size_t j = silentFrom; j < out.size() / 2; ++j)
        ASSERT_EQ(out[2 * j], 0) << j;

    // The loaded song's fungus unit, checked directly once rendering ends.
    auto& unit = static_cast<FungusUnit&>(*song->machines[1]->unit);
    EXPECT_FALSE(unit.active);
    EXPECT_FALSE(unit.voices[0].active);
    // The buffer is filled with 7, so any write by an inactive unit would show.
    std::vector<float> buffer(2 * 128, 7.0f);
    EXPECT_FALSE(unit.process(buffer.data(), 128, false));
    EXPECT_EQ(buffer, std::vector<float>(2 * 128, 7.0f));  // left as it was
}

TEST(FungusRendering, SpreadPutsOscillatorOneOnOneSide) {
    auto centred = loadData(fungusSong(sineGlobals(), trackBytes(0x5A), 3));
    // Byte 13 = 128 sets the spread to 1.0, which puts oscillator 1, the only one the mix lets
    // through, fully on one side.
    auto spread = loadData(fungusSong(sineGlobals({{13, 128}}), trackBytes(0x5A), 3));
    const std::vector<std::int16_t> a = renderSong(*centred), b = renderSong(*spread);
    // Centred, both channels carry the same half.
    for (std::size_t j = 0; j < a.size() / 2; ++j)
        ASSERT_EQ(a[2 * j], a[2 * j + 1]) << j;
    std::vector<std::int16_t> right(b.size() / 2);
    for (std::size_t j = 0; j < right.size(); ++j)
        right[j] = b[2 * j + 1];
    EXPECT_EQ(right, std::vector<std::int16_t>(right.size(), 0));
    // Centred, each side carries half; spread, the left carries the whole signal, so its RMS
    // doubles.
    EXPECT_NEAR(rms(b, 2000, 16000) / rms(a, 2000, 16000), 2.0, 0.01);
}

TEST(FungusRendering, TwoSongsInOneProcessRenderAlike) {
    const SongData data = fungusSong(
        sineGlobals(
            {{0, 1}, {23, 3}, {24, 40}, {35, 4}, {36, 100}, {38, 128}, {39, 1}, {45, 3}, {46, 30}}),
        trackBytes(0x45), 6);
    // Two loads of the same data must render alike block by block; any state shared between them
    // would make the blocks drift apart.
    auto first = loadData(data);
    auto second = loadData(data);
    std::int16_t a[2 * 128], b[2 * 128];
    for (int block = 0; block < 200; ++block) {
        renderFrames(*first, a, 128);
        renderFrames(*second, b, 128);
        ASSERT_TRUE(std::equal(std::begin(a), std::end(a), std::begin(b))) << block;
    }
}

// The engine runs the fungus machines that no input feeds side by side before
// it pulls the graph: only those the outputs reach, and with the bits and the
// counts of the pull.
TEST(FungusRendering, MachinesWithoutInputsRunSideBySide) {
    // Outputs 1, 2 and 4; 3 is reached by nothing; 4 (a span) takes 5 and 6;
    // 6 takes 1 as its input.
    SongData data = fungusSong(sineGlobals({{0, 1}, {23, 1}, {24, 60}, {45, 4}, {46, 20}}),
                               trackBytes(0x45), 6);
    // A copy of the first machine, to clone for machines 2 to 6.
    const MachineData fungus = data.machines[0];
    data.master.outputs.push_back({2, 0.5f, 0.5f});
    data.master.outputs.push_back({4, 0.5f, 0.5f});
    for (int i = 2; i <= 6; ++i) {
        MachineData m = fungus;
        // Each clone plays its own note, 0x38 + 5i, so the outputs differ.
        m.defaultTrack = trackBytes(static_cast<std::uint8_t>(0x38 + 5 * i));
        data.machines.push_back(m);
    }
    // Data index i becomes machine i + 1 once loaded: data 0 keeps four copies, data 1 gets one
    // and data 4 gets sixteen.
    data.machines[1].defaultGlobal[45] = 1;   // one unison copy
    data.machines[4].defaultGlobal[45] = 16;  // sixteen
    // Data 3 becomes machine 4, the span, fed by machines 5 and 6.
    data.machines[3] = newMachine(spanType);
    data.machines[3].inputs = {{5, 1.0f, 0}, {6, 0.5f, 0}};
    data.machines[5].inputs = {{1, 1.0f, 0}};

    auto grouped = loadData(data);
    auto pulled = loadData(data);
    ASSERT_EQ(grouped->unitGroups.size(), 1u);
    // Machines 1 and 2 are outputs and 5 is reached through the span; 6 has an input and 3 is
    // reached by nothing, so neither is in the group.
    const std::vector<Machine*> expected{grouped->machines[1].get(), grouped->machines[2].get(),
                                         grouped->machines[5].get()};
    EXPECT_EQ(grouped->unitGroups[0], expected);
    // With the group cleared, the second song pulls every machine through the graph, and its
    // output must match.
    pulled->unitGroups.clear();

    const std::vector<std::int16_t> a = renderSong(*grouped);
    const std::vector<std::int16_t> b = renderSong(*pulled);
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](std::int16_t x) { return x != 0; }));
    EXPECT_EQ(a, b);
    // Both ways run every machine for the same number of samples.
    for (std::size_t i = 1; i < grouped->machines.size(); ++i)
        EXPECT_EQ(grouped->machines[i]->profileSamples, pulled->machines[i]->profileSamples) << i;
    EXPECT_EQ(grouped->machines[3]->profileSamples, 0.0);  // never evaluated
    // The group's time goes to its machines by their work: 16, 4 and 1 copies.
    const auto clocks = [&](int i) { return grouped->machines[i]->profileClocks; };
    // Machine 5 runs 16 copies, 1 runs four and 2 runs one, so their clock shares fall in that
    // order.
    EXPECT_GT(clocks(5), clocks(1));
    EXPECT_GT(clocks(1), clocks(2));
    EXPECT_GT(clocks(2), 0.0);
}

// Length byte 128 is (128 × 5512) >> 6 = 11024 oversampled samples, 5512 frames, one tick; 192 is
// a tick and a half, 8268 frames.
INSTANTIATE_TEST_SUITE_P(Ways, FungusRelease,
                         ::testing::Values(ReleaseCase{"noteOffRow", 0, 3, 3 * 5512},
                                           ReleaseCase{"lengthOfOneTick", 128, 0, 5512},
                                           ReleaseCase{"lengthOfATickAndAHalf", 192, 0, 8268}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
