/*
 * Tests reading, checking and playing envelopes. Each definition is built as bytes by
 * writeEnvelope and read back with readEnvelope into a fixed-capacity EnvelopeDefinition. It is
 * then played by trigger, advance and release on an EnvelopeRuntime. Segment 0 only feeds the
 * start level, so most definitions open with ramp(0, 0). Expected levels use unit for the 0..1
 * scale and closedForm for the exponential, at 44.1 samples per millisecond truncated (1 ms is 44
 * samples, 10 ms is 441). Marker 1 sets the loop-back point and marker 2 the release point that
 * release() acts on.
 */
#include "dsp/envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace lumbrisk;

namespace {

// Matches EnvelopeSegment field for field, in the order stream() passes them to its initialiser;
// the field sizes 2+2+2+2+8+1 add up to the 17 bytes of a record.
struct Seg {
    std::uint16_t timeA = 0;
    std::uint16_t levelA = 0;
    std::int16_t timeDelta = 0;
    std::uint16_t levelB = 0;
    double curve = 0.0;
    // 1 marks the loop-back segment and 2 the release point, as loopingSix and the loop tests
    // show.
    std::int8_t marker = 0;
};

// The stream form of a definition: a count, then 17-byte records. `count`
// overrides the stored count.
constexpr int countOfRecords = 1 << 20;

// Serialises through writeEnvelope; only when a count is passed are the first two bytes
// overwritten, low byte first, with its low 16 bits, so -4 becomes 0xFC, 0xFF. The default 1 << 20
// does not fit in 16 bits, so it cannot be confused with a real count.
std::vector<std::uint8_t> stream(const std::vector<Seg>& segs, int count = countOfRecords) {
    std::vector<EnvelopeSegment> segments;
    for (const Seg& s : segs)
        segments.push_back({s.timeA, s.levelA, s.timeDelta, s.levelB, s.curve, s.marker});
    std::vector<std::uint8_t> out;
    writeEnvelope(out, segments);
    if (count != countOfRecords) {
        out[0] = static_cast<std::uint8_t>(count);
        out[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(count) >> 8);
    }
    return out;
}

// Reads from offset 0 of a fresh stream and drops the offset the read leaves.
EnvelopeDefinition define(const std::vector<Seg>& segs) {
    const std::vector<std::uint8_t> bytes = stream(segs);
    EnvelopeDefinition d;
    std::size_t offset = 0;
    readEnvelope(bytes, offset, d);
    return d;
}

// A segment of `ms` A-set milliseconds to `level` (of 65535).
Seg ramp(std::uint16_t ms, std::uint16_t level, double curve = 0.5, std::int8_t marker = 0) {
    // A timeDelta of 0 and a levelB equal to levelA make the segment the same whatever the morph
    // value.
    return Seg{ms, level, 0, level, curve, marker};
}

// Turns 0..65535 level codes into the 0..1 levels the runtime reports; 50000 * unit is about
// 0.763.
constexpr double unit = 1.0 / 65535.0;

// The level t samples into a segment of S samples from L to T, as the closed
// form of the exponential.
double closedForm(double from, double to, double curve, int t, int length) {
    // m^length equals curve^1000 for any length, so the curve fixes the overall decay and the
    // length only spreads it; curve 0.5 over 441 samples gives m = 0.5^(1000/441), about 0.21.
    const double m = std::pow(curve, 1000.0 / length);
    // At t = 0 the fraction is 1 and the result is from; at t = length it is 0 and the result is
    // to. Curve 1 makes it 0/0, which is why the straight-line test compares against a line
    // instead.
    return to + (from - to) * (std::pow(m, t) - std::pow(m, length)) / (1.0 - std::pow(m, length));
}

// The second record holds 65535 and a negative timeDelta to exercise full width and sign; the
// offset must stop at 2 + 2·17 = 36, before the trailing byte, and the read must zero segments[5]
// left from earlier.
TEST(EnvelopeRead, ReadsEveryFieldAndStopsAfterTheRecords) {
    std::vector<std::uint8_t> bytes =
        stream({Seg{1, 2, 3, 4, 0.0, 0}, Seg{65535, 40000, -300, 12, 0.875, 2}});
    bytes.push_back(0xAB);  // the next thing in the static data
    EnvelopeDefinition d;
    d.segments[5].timeA = 99;  // left over from before: cleared
    std::size_t offset = 0;
    readEnvelope(bytes, offset, d);
    EXPECT_EQ(offset, 2u + 2 * 17);
    ASSERT_EQ(d.segmentCount, 2);
    EXPECT_EQ(d.segments[0].levelB, 4);
    const EnvelopeSegment& s = d.segments[1];
    EXPECT_EQ(s.timeA, 65535);
    EXPECT_EQ(s.levelA, 40000);
    EXPECT_EQ(s.timeDelta, -300);
    EXPECT_EQ(s.levelB, 12);
    EXPECT_EQ(s.curve, 0.875);
    EXPECT_EQ(s.marker, 2);
    EXPECT_EQ(d.segments[5].timeA, 0);
}

// Input bytes, the segmentCount expected after readEnvelope, and the offset it must leave.
struct ReadCase {
    std::vector<std::uint8_t> bytes;
    std::int32_t count;
    std::size_t offsetAfter;
};

class EnvelopeReadLimits : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EnvelopeReadLimits, NeverReadsPastDataOrCapacity) {
    const ReadCase& c = GetParam();
    EnvelopeDefinition d;
    std::size_t offset = 0;
    readEnvelope(c.bytes, offset, d);
    EXPECT_EQ(d.segmentCount, c.count);
    EXPECT_EQ(offset, c.offsetAfter);
}

// n identical 1 ms records with their true count, used to go past the 200-segment capacity.
std::vector<std::uint8_t> manySegments(int n) {
    return stream(std::vector<Seg>(n, ramp(1, 1)));
}

// A negative count reads no segments but still consumes the two count bytes; an empty stream
// leaves offset at 0, and a lone byte moves it to 1. A short stream keeps the records present, and
// 230 records fill only 200 slots while the offset passes all 230, so whatever follows stays
// aligned.
INSTANTIATE_TEST_SUITE_P(
    Streams, EnvelopeReadLimits,
    ::testing::Values(ReadCase{stream({}, 0), 0, 2}, ReadCase{stream({ramp(1, 1)}, -4), 0, 2},
                      ReadCase{{}, 0, 0}, ReadCase{{7}, 0, 1},
                      // Three records announced, two present.
                      ReadCase{stream({ramp(1, 1), ramp(1, 1)}, 3), 2, 2 + 2 * 17},
                      ReadCase{manySegments(200), 200, 2 + 200 * 17},
                      ReadCase{manySegments(230), 200, 2 + 230 * 17}));

// On success checkEnvelope returns an empty optional and moves offset past the definition, so
// consecutive definitions can be checked in turn; at the end of the data it reports an error.
TEST(EnvelopeCheck, AcceptsBackToBackDefinitions) {
    std::vector<std::uint8_t> bytes = stream({ramp(1, 1), ramp(2, 2)});
    const std::vector<std::uint8_t> second = stream({}, 0);
    bytes.insert(bytes.end(), second.begin(), second.end());
    std::size_t offset = 0;
    EXPECT_FALSE(checkEnvelope(bytes, offset).has_value());
    EXPECT_EQ(offset, 2u + 2 * 17);
    EXPECT_FALSE(checkEnvelope(bytes, offset).has_value());
    EXPECT_EQ(offset, bytes.size());
    EXPECT_TRUE(checkEnvelope(bytes, offset).has_value());  // nothing left for a third
}

// Each bad stream must give an error whose offset is where checking began, with a non-empty
// message, and must leave offset unchanged. 201 records are refused here although readEnvelope
// truncates them, and the prefixed case expects offset 3, not 0.
TEST(EnvelopeCheck, RefusesCutShortAndOversizedDefinitions) {
    struct Bad {
        std::vector<std::uint8_t> bytes;
        std::size_t at;
    };
    std::vector<std::uint8_t> prefixed = {1, 2, 3};
    const std::vector<std::uint8_t> tooMany = manySegments(201);
    prefixed.insert(prefixed.end(), tooMany.begin(), tooMany.end());
    const Bad cases[] = {
        {{5}, 0}, {stream({ramp(1, 1), ramp(1, 1)}, 3), 0}, {manySegments(201), 0}, {prefixed, 3}};
    for (const Bad& b : cases) {
        std::size_t offset = b.at;
        const auto error = checkEnvelope(b.bytes, offset);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->offset, b.at);
        EXPECT_FALSE(error->message.empty());
        EXPECT_EQ(offset, b.at);
    }
}

// Without trigger the runtime is idle: advance zeroes the chunk and returns 0, and release keeps
// envelopeIdleSegment with finished set.
TEST(Envelope, NeverTriggeredYieldsZero) {
    EnvelopeRuntime rt;
    rt.chunk.fill(5.0f);
    EXPECT_EQ(advance(rt, 64, true), 0.0f);
    EXPECT_EQ(rt.chunk[0], 0.0f);
    EXPECT_EQ(rt.chunk[63], 0.0f);
    release(rt);
    EXPECT_EQ(rt.segment, envelopeIdleSegment);
    EXPECT_TRUE(rt.finished);
}

// Neither an empty definition nor one holding only segment 0 has a ramp; trigger clears finished,
// and the first advance sets it and drops the leftover 0.5 level to 0.
TEST(Envelope, NoRampsFinishAtTheFirstAdvance) {
    for (const std::vector<Seg>& segs : {std::vector<Seg>{}, std::vector<Seg>{ramp(0, 30000)}}) {
        const EnvelopeDefinition d = define(segs);
        EnvelopeRuntime rt;
        rt.level = 0.5f;
        trigger(d, rt, 0.0, false, 1);
        EXPECT_FALSE(rt.finished);
        EXPECT_EQ(advance(rt, 10, false), 0.0f);
        EXPECT_TRUE(rt.finished);
        EXPECT_EQ(rt.level, 0.0f);
    }
}

// Without the morph flag trigger keeps the current level; with it the level is segment 0's levelA
// moved toward levelB by the morph, here 10000 + 20000·0.25 = 15000 in 65535ths.
TEST(Envelope, StartLevelIsMorphedWhenAsked) {
    const EnvelopeDefinition d = define({Seg{0, 10000, 0, 30000, 0.0, 0}, ramp(10, 0)});
    EnvelopeRuntime rt;
    rt.level = 0.25f;
    trigger(d, rt, 0.25, false, 1);
    EXPECT_EQ(rt.level, 0.25f);
    trigger(d, rt, 0.25, true, 1);
    EXPECT_EQ(rt.level, static_cast<float>(10000 * unit + (30000 * unit - 10000 * unit) * 0.25));
}

// samples lists the expected sample count of each segment from segment 1 on, compared with
// rt.samples[1...].
struct LengthCase {
    std::vector<Seg> segs;
    double morph;
    int timeScale;
    std::vector<std::int32_t> samples;
};

class EnvelopeLengths : public ::testing::TestWithParam<LengthCase> {};

// A segment lasts timeA + timeDelta·morph ms, times timeScale; milliseconds accumulate and each
// segment gets the samples between truncated running positions, so fractions carry into later
// segments.
TEST_P(EnvelopeLengths, InterpolateRunningSums) {
    const LengthCase& c = GetParam();
    EnvelopeRuntime rt;
    trigger(define(c.segs), rt, c.morph, false, c.timeScale);
    for (std::size_t i = 0; i < c.samples.size(); ++i)
        EXPECT_EQ(rt.samples[i + 1], c.samples[i]) << "segment " << i + 1;
}

// 1 ms plus 1 ms of timeDelta, so 1.5 ms at morph 0.5.
const Seg oneMsPlusOne{1, 0, 1, 0, 0.5, 0};

// Running sums 1.5, 3 and 4.5 ms truncate to 1, 3 and 4 ms, i.e. 44, 132 and 176 samples, handed
// out as 44, 88 and 44. 10 ms at timeScale 2 gives 882, and 10 + 20·1 = 30 ms gives 1323. In the
// last case the sum runs 0, -10, 0 ms, so the second segment's 10 ms only makes up the deficit.
INSTANTIATE_TEST_SUITE_P(
    Segments, EnvelopeLengths,
    ::testing::Values(
        // 1.5, 3 and 4.5 ms cumulative: 1, 2 and 1 ms handed out.
        LengthCase{{ramp(0, 0), oneMsPlusOne, oneMsPlusOne, oneMsPlusOne}, 0.5, 1, {44, 88, 44}},
        LengthCase{{ramp(0, 0), ramp(10, 0)}, 0.0, 2, {882}},
        LengthCase{{ramp(0, 0), ramp(1, 0)}, 0.0, 1, {44}},
        LengthCase{{ramp(0, 0), Seg{10, 0, 20, 0, 0.5, 0}}, 1.0, 1, {1323}},
        // A negative B duration that would make the sum fall hands out 0 ms.
        LengthCase{
            {ramp(0, 0), Seg{10, 0, -10, 0, 0.5, 0}, Seg{10, 0, -10, 0, 0.5, 0}}, 1.0, 1, {0, 0}},
        LengthCase{
            {ramp(0, 0), Seg{10, 0, -20, 0, 0.5, 0}, Seg{10, 0, 0, 0, 0.5, 0}}, 1.0, 1, {0, 0}}));

// The steps 1+63+64+100+113+100 add up to exactly the 441 samples of the 10 ms ramp, so the last
// check falls on the segment end; curves above 1 are covered as well as those below.
TEST(Envelope, FollowsTheExponentialAndEndsOnTarget) {
    for (double curve : {0.01, 0.5, 0.99, 1.5, 2.0}) {
        const EnvelopeDefinition d = define({ramp(0, 0), ramp(10, 50000, curve), ramp(10, 0)});
        EnvelopeRuntime rt;
        rt.level = 0.125f;
        trigger(d, rt, 0.0, false, 1);
        double from = 0.125;
        int t = 0;
        for (int step : {1, 63, 64, 100, 113, 100}) {
            t += step;
            const float level = advance(rt, step, false);
            EXPECT_NEAR(level, closedForm(from, 50000 * unit, curve, t, 441), 2e-6)
                << "curve " << curve << " t " << t;
        }
        // After the full length the level must equal the target, not merely approach it.
        EXPECT_NEAR(rt.level, 50000 * unit, 1e-6) << curve;
    }
}

// With curve 0, m is 0, so the closed form reaches the target after a single sample.
TEST(Envelope, CurveZeroReachesTargetAfterTheFirstStep) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(10, 40000, 0.0), ramp(10, 0)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    EXPECT_EQ(advance(rt, 1, false), static_cast<float>(40000 * unit));
}

// The 0 ms segment must neither play nor change the level the following ramp starts from.
TEST(Envelope, ZeroLengthSegmentIsPassedOver) {
    const EnvelopeDefinition d =
        define({ramp(0, 0), ramp(1, 20000, 0.0), ramp(0, 65535, 0.0), ramp(1, 10000, 0.5)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    EXPECT_EQ(advance(rt, 44, false), static_cast<float>(20000 * unit));
    // The next ramp starts from 20000, not from the skipped 65535.
    EXPECT_NEAR(advance(rt, 20, false), closedForm(20000 * unit, 10000 * unit, 0.5, 20, 44), 1e-6);
}

// The 44th sample of the only ramp ends the definition: that advance returns 0 and sets level to 0
// and finished, and later advances keep returning 0.
TEST(Envelope, StepThatEndsTheLastSegmentReturnsZero) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(1, 30000, 0.5)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    EXPECT_GT(advance(rt, 43, false), 0.0f);
    EXPECT_FALSE(rt.finished);
    EXPECT_EQ(advance(rt, 1, false), 0.0f);
    EXPECT_EQ(rt.level, 0.0f);
    EXPECT_TRUE(rt.finished);
    EXPECT_EQ(advance(rt, 64, false), 0.0f);
}

// Six segments with marker 1 on segment 2 and marker 2 on segment 4; each ramp
// reaches its own level after 44 samples.
EnvelopeDefinition loopingSix() {
    // Curve 0 makes each ramp reach its target on its first sample, so after any whole segment k
    // the level is k·1000/65535, which after() gives.
    return define({ramp(0, 0), ramp(1, 1000, 0.0), ramp(1, 2000, 0.0, 1), ramp(1, 3000, 0.0),
                   ramp(1, 4000, 0.0, 2), ramp(1, 5000, 0.0)});
}

// Level expected once segment `segment` of loopingSix has played.
float after(int segment) {
    return static_cast<float>(segment * 1000 * unit);
}

// Segment 2's marker gives loopBack 2 and segment 4's gives releasePoint 4; after segment 4
// playback returns to segment 3, hence the order 1,2,3,4,3,4. Whichever repetition release
// interrupts, the next 43 samples bring segment 5 to its level and the 44th ends the envelope.
TEST(EnvelopeLoop, RepeatsBetweenMarkersUntilRelease) {
    for (int releaseAfter : {5, 6}) {  // during segment 3, then during segment 4
        EnvelopeRuntime rt;
        trigger(loopingSix(), rt, 0.0, false, 1);
        EXPECT_EQ(rt.loopBack, 2);
        EXPECT_EQ(rt.releasePoint, 4);
        const int order[] = {1, 2, 3, 4, 3, 4, 3, 4};
        for (int i = 0; i < releaseAfter; ++i)
            EXPECT_EQ(advance(rt, 44, false), after(order[i]));
        release(rt);
        EXPECT_EQ(advance(rt, 43, false), after(5));
        EXPECT_FALSE(rt.finished);
        EXPECT_EQ(advance(rt, 1, false), 0.0f);
        EXPECT_TRUE(rt.finished);
    }
}

// Releasing ten samples into the release-point segment starts segment 3 from the level held at
// that moment, not from segment 2's target, checked with the closed form from `held` over 44
// samples.
TEST(EnvelopeLoop, ReleaseContinuesFromTheCurrentLevel) {
    const EnvelopeDefinition d =
        define({ramp(0, 0), ramp(1, 60000, 0.3, 1), ramp(1, 20000, 0.3, 2), ramp(1, 0, 0.3)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    advance(rt, 44, false);
    const float held = advance(rt, 10, false);
    release(rt);
    EXPECT_NEAR(advance(rt, 5, false), closedForm(held, 0.0, 0.3, 5, 44), 1e-6);
}

// The second release comes after the first has moved playback past the release point and must
// change neither segment nor remaining. The plain definition has no markers, so release does
// nothing: 10 + 34 samples still finish segment 1, and the next 44 end segment 2 and the envelope.
TEST(EnvelopeLoop, ReleaseWithoutEffect) {
    // Past the release point, and without a release marker.
    EnvelopeRuntime rt;
    trigger(loopingSix(), rt, 0.0, false, 1);
    for (int i = 0; i < 2; ++i)
        advance(rt, 44, false);
    release(rt);
    for (int i = 0; i < 3; ++i)
        advance(rt, 44, false);
    const std::int32_t segment = rt.segment, remaining = rt.remaining;
    release(rt);
    EXPECT_EQ(rt.segment, segment);
    EXPECT_EQ(rt.remaining, remaining);
    EXPECT_EQ(advance(rt, 44, false), 0.0f);  // was already in segment 5

    const EnvelopeDefinition plain = define({ramp(0, 0), ramp(1, 1000, 0.0), ramp(1, 2000, 0.0)});
    EnvelopeRuntime once;
    trigger(plain, once, 0.0, false, 1);
    advance(once, 10, false);
    release(once);
    EXPECT_EQ(advance(once, 34, false), after(1));
    EXPECT_EQ(advance(once, 44, false), 0.0f);
}

// Segments 2 and 3 last 0 ms, so the repeating part between loopBack 1 and releasePoint 3 has no
// samples; the level holds at segment 1's 30000 through any number of chunks until release plays
// segment 4 down to 0.
TEST(EnvelopeLoop, EmptyRepeatingPartHoldsUntilRelease) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(1, 30000, 0.0, 1), ramp(0, 60000, 0.5),
                                         ramp(0, 50000, 0.5, 2), ramp(1, 0, 0.0)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    EXPECT_EQ(advance(rt, 44, false), static_cast<float>(30000 * unit));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(advance(rt, 64, true), static_cast<float>(30000 * unit));
    EXPECT_EQ(rt.chunk[63], static_cast<float>(30000 * unit));
    release(rt);
    EXPECT_EQ(advance(rt, 43, false), 0.0f);  // the last ramp reaches 0 ...
    EXPECT_FALSE(rt.finished);
    EXPECT_EQ(advance(rt, 1, false), 0.0f);  // ... and the envelope ends
    EXPECT_TRUE(rt.finished);
}

// With fill on, advance writes one linear piece per segment into the chunk: from start to 40000
// over the 30 samples left in segment 1, then from 40000 toward the level reached 34 samples into
// segment 2. step1 and step2 are rounded to float to mirror the stored step.
TEST(EnvelopeFill, WritesOneStraightPiecePerSegmentThenZeros) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(1, 40000, 0.2), ramp(1, 10000, 0.2)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    advance(rt, 14, false);  // 30 samples left in segment 1
    const float start = rt.level;
    const float end1 = static_cast<float>(40000 * unit);
    const float level = advance(rt, 64, true);
    EXPECT_EQ(rt.chunk[0], start);
    const double step1 = static_cast<float>((static_cast<double>(end1) - start) / 30);
    EXPECT_NEAR(rt.chunk[29], start + 29 * step1, 1e-6);
    EXPECT_EQ(rt.chunk[30], end1);
    const double step2 = static_cast<float>((static_cast<double>(level) - end1) / 34);
    for (int i = 31; i < 64; ++i)
        EXPECT_NEAR(rt.chunk[i] - rt.chunk[i - 1], step2, 1e-6) << i;
    EXPECT_GT(rt.chunk[63], level);  // a straight piece stops one step short of its end

    // Ten samples are left in segment 2; the rest of the step is silence.
    EXPECT_EQ(advance(rt, 64, true), 0.0f);
    // The 10 remaining samples still carry the ramp; the envelope ends after them and the rest of
    // the chunk is zero.
    EXPECT_GT(rt.chunk[9], 0.0f);
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ(rt.chunk[i], 0.0f) << i;
}

// A 128-sample step is longer than the chunk (indexed here up to 63); filling must not change the
// returned level, so the state advances the same either way.
TEST(EnvelopeFill, LongStepsWriteOnlyTheChunk) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(10, 40000, 0.2)});
    EnvelopeRuntime a, b;
    trigger(d, a, 0.0, false, 1);
    trigger(d, b, 0.0, false, 1);
    EXPECT_EQ(advance(a, 128, true), advance(b, 128, false));
}

// After finished is set, a new trigger restarts at segment 1, and curve 0 gives the target after
// one sample.
TEST(Envelope, RetriggerAfterFinishPlaysAgain) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(1, 30000, 0.0)});
    EnvelopeRuntime rt;
    trigger(d, rt, 0.0, false, 1);
    advance(rt, 100, false);
    ASSERT_TRUE(rt.finished);
    trigger(d, rt, 0.0, false, 1);
    EXPECT_FALSE(rt.finished);
    EXPECT_EQ(advance(rt, 1, false), static_cast<float>(30000 * unit));
}

// Curve 1 makes the closed form 0/0, so the player must draw a straight line from 1.0 to
// 44100/65535 over 441 samples; the steps again add up to 441.
TEST(EnvelopeCurve, CurveOneIsAStraightLine) {
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(10, 44100, 1.0), ramp(10, 0)});
    EnvelopeRuntime rt;
    rt.level = 1.0f;
    trigger(d, rt, 0.0, false, 1);
    int t = 0;
    for (int step : {1, 100, 200, 140}) {
        t += step;
        EXPECT_NEAR(advance(rt, step, false), 1.0 + (44100 * unit - 1.0) * t / 441, 1e-6) << t;
    }
}

// Curves above 1, huge, infinite, negative, NaN and next to 1 must keep every chunk value finite
// and each returned level between 0.25 and the target during six 64-sample steps; 6·64 + 57 = 441
// then ends the ramp within 1e-3 of the target.
TEST(EnvelopeCurve, EveryCurveStaysFiniteAndEndsOnTarget) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double curve :
         {3.0, 1e10, 1e308, inf, -inf, nan, -2.0, -0.5, 1.0 + 1e-16, std::nextafter(1.0, 0.0)}) {
        const EnvelopeDefinition d = define({ramp(0, 0), ramp(10, 50000, curve), ramp(10, 0)});
        EnvelopeRuntime rt;
        rt.level = 0.25f;
        trigger(d, rt, 0.0, false, 1);
        for (int i = 0; i < 6; ++i) {
            const float level = advance(rt, 64, true);
            EXPECT_TRUE(std::isfinite(level)) << curve;
            for (float v : rt.chunk)
                ASSERT_TRUE(std::isfinite(v)) << curve;
            // Between the start and the target.
            EXPECT_GE(level, 0.25f) << curve;
            EXPECT_LE(level, static_cast<float>(50000 * unit)) << curve;
        }
        // Next to 1 the written formula cancels digits, but stays finite.
        EXPECT_NEAR(advance(rt, 57, false), 50000 * unit, 1e-3) << curve;
    }
}

// 400 + 41 = 441 samples: the level stays within 1e-6 of 0.25 through sample 400 and equals the
// target exactly at the segment end.
TEST(EnvelopeCurve, SteepCurvesHoldThenJump) {
    // Far above 1 the written formula overflows; the level stays near the start
    // and moves to the target at the very end.
    const EnvelopeDefinition d = define({ramp(0, 0), ramp(10, 50000, 1e10), ramp(10, 0)});
    EnvelopeRuntime rt;
    rt.level = 0.25f;
    trigger(d, rt, 0.0, false, 1);
    EXPECT_NEAR(advance(rt, 400, false), 0.25, 1e-6);
    EXPECT_EQ(advance(rt, 41, false), static_cast<float>(50000 * unit));
}

}  // namespace
