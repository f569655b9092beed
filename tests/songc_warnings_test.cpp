// The song compiler's warnings and note names: songs that compile but cannot
// do what their author meant are pointed out where they were written, and
// notes are named in scientific pitch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "songtext/song_text.h"
#include "songtext/values.h"

using namespace lumbrisk::songc;

namespace {

// A small song that gives no warning; each case changes one part of it.
struct SongParts {
    std::string leadSettings = "  unisonCount 1\n";
    // Each point reads time, level, curve: CurveOfOne expects its curve warning at column 11, the
    // third value, and AmpEnvelopeAtZero gives level 0 as the second.
    std::string ampEnvelope = "    3ms 1 0.5\n    100ms 0 0.99\n";
    // Values follow the columns line note velocity, so A-4 is the note and 100 the velocity.
    std::string rows = "  A-4 100\n";
    std::string extraMachines;
    std::string output = "output lead\n";
    std::string extraPatterns;
    // Without this block lead is never sequenced and pattern a never played, which is what
    // NeverSequenced expects.
    std::string sequence = "sequence lead\n  1:1 play a\nend\n";

    std::string text() const {
        return "tempo 120 4\n"                                // 1
               "machine lead fungus tracks 1\n" +             // 2
               leadSettings +                                 // 3
               "  envelope amp\n" + ampEnvelope + "  end\n" + //
               "end\n" + extraMachines + output + "pattern lead a\n  columns note velocity\n" +
               rows + "end\n" + extraPatterns + sequence;
    }
};

// One table row: the gtest name, the edits to the clean song, and the warnings it must give.
struct WarningCase {
    const char* name;
    SongParts parts;
    // "line:column: part of the message", one per warning expected, in order.
    std::vector<std::string> expected;
};

// Builds the clean song and applies one edit; the captureless lambdas in the table convert to this
// function pointer.
SongParts with(void (*change)(SongParts&)) {
    SongParts p;
    change(p);
    return p;
}

class SongcWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SongcWarnings, AreGivenWhereTheMistakeWasWritten) {
    const WarningCase& c = GetParam();
    const std::string text = c.parts.text();
    const auto result = compileSongText(text, "w.song");
    // Every case here must still compile; if not, the first diagnostic and the whole song are
    // printed.
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text() << "\n" << text;
    // On a count mismatch the message shows the song and then every warning actually given, so a
    // location that moved is easy to spot.
    ASSERT_EQ(result.warnings.size(), c.expected.size()) << [&] {
        std::string all = text;
        for (const auto& w : result.warnings)
            all += w.text() + "\n";
        return all;
    }();
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const std::string got = result.warnings[i].text();
        const std::string& want = c.expected[i];
        // The expected text up to its first space is the location: for "13:11: 255 is ..." that is
        // "13:11:", which gives the required prefix "w.song:13:11: warning: ".
        const std::string location = "w.song:" + want.substr(0, want.find(' '));
        // rfind starting at position 0 returns 0 only when the warning begins with that prefix.
        EXPECT_EQ(got.rfind(location + " warning: ", 0), 0u) << got;
        // The part after the first space only has to occur somewhere in the warning, so the real
        // message may say more around it.
        EXPECT_NE(got.find(want.substr(want.find(' ') + 1)), std::string::npos) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SongcWarnings,
    ::testing::Values(
        WarningCase{"Clean", SongParts{}, {}},
        WarningCase{"MarkerAsRowValue",
                    with([](SongParts& p) {
                        p.rows = "  columns note velocity length\n  A-4 100 255\n";
                    }),
                    {"13:11: 255 is the no-change marker of length"}},
        WarningCase{"MarkerAsDefault",
                    with([](SongParts& p) { p.leadSettings += "  filter1Cutoff 0xFF\n"; }),
                    {"4:17: 255 is the no-change marker of filter1Cutoff"}},
        WarningCase{"ZeroMarker",
                    with([](SongParts& p) {
                        p.extraMachines = "machine room sreverb\n  roomSize 0 wet 64\n"
                                          "  input lead\nend\n";
                        p.output = "output room\n";
                    }),
                    {"10:12: 0 is the no-change marker of roomSize"}},
        WarningCase{"EffectLevelsNeverSet",
                    with([](SongParts& p) {
                        p.extraMachines = "machine room sreverb\n  roomSize 100\n"
                                          "  input lead\nend\n"
                                          "machine echo vardelay\n  wet 64 dry 0\n"
                                          "  input room\nend\n";
                        p.output = "output echo\n";
                    }),
                    {"9:9: room passes no sound: its wet and dry levels",
                     "13:9: echo passes no sound: its dry and wet levels"}},
        WarningCase{"EffectLevelSetByAPlayedRow",
                    with([](SongParts& p) {
                        // room sets no levels among its settings, yet no warning is expected
                        // because its sequenced pattern sets wet=40.
                        p.extraMachines = "machine room sreverb\n  input lead\nend\n";
                        p.output = "output room\n";
                        p.extraPatterns = "pattern room open\n  wet=40\nend\n";
                        // Appended after lead's sequence block, so the pattern holding wet=40 is
                        // actually played.
                        p.sequence += "sequence room\n  1:1 play open\nend\n";
                    }),
                    {}},
        WarningCase{"OscillatorsNeverMove",
                    with([](SongParts& p) { p.leadSettings = "  filter1Cutoff 64\n"; }),
                    {"2:9: its oscillators stand still until unisonCount"}},
        WarningCase{"UnisonSetByAPlayedRowIsEnough",
                    with([](SongParts& p) {
                        // With no settings at all, a played row giving unisonCount=2 is enough to
                        // avoid the warning that OscillatorsNeverMove expects.
                        p.leadSettings = "";
                        p.rows = "  A-4 100 unisonCount=2\n";
                    }),
                    {}},
        WarningCase{"EmptyAmpEnvelope", with([](SongParts& p) { p.ampEnvelope = ""; }),
                    {"2:9: its amp envelope is empty"}},
        WarningCase{"AmpEnvelopeAtZero",
                    with([](SongParts& p) { p.ampEnvelope = "    start 1\n    3ms 0 0.5\n"; }),
                    {"2:9: its amp envelope never leaves 0"}},
        WarningCase{"CurveOfOne",
                    with([](SongParts& p) { p.ampEnvelope = "    3ms 1 1\n    9ms 0 0.5\n"; }),
                    {"5:11: a curve of exactly 1"}},
        WarningCase{"EveryVelocityZero", with([](SongParts& p) { p.rows = "  A-4 0\n"; }),
                    {"2:9: every velocity it is given is 0"}},
        WarningCase{"NeverSequenced", with([](SongParts& p) { p.sequence = ""; }),
                    {"2:9: lead is never sequenced", "10:14: pattern 'a' of lead is never played"}},
        WarningCase{"PatternNeverPlayed",
                    with([](SongParts& p) { p.extraPatterns = "pattern lead b\n  C-4 1 . . .\nend\n"; }),
                    {"14:14: pattern 'b' of lead is never played"}},
        WarningCase{"PlayedOnlyAfterTheEnd",
                    with([](SongParts& p) {
                        p.extraPatterns = "pattern lead b\n  C-4 1 . . .\nend\n";
                        // b is placed at 9:1 but the song is two bars long, so that play falls
                        // after the end and b still counts as never played.
                        p.sequence = "sequence lead\n  1:1 play a\n  9:1 play b\nend\n"
                                     "length 2 bars\n";
                    }),
                    {"14:14: pattern 'b' of lead is never played"}},
        WarningCase{"NoNoteEver", with([](SongParts& p) { p.rows = "  . 100\n"; }),
                    {"2:9: lead never starts a note"}},
        WarningCase{"NotAnOutput",
                    with([](SongParts& p) {
                        p.extraMachines = "machine spare span\nend\n";
                    }),
                    {"9:9: spare never reaches the output"}},
        WarningCase{"OutputGainZero", with([](SongParts& p) { p.output = "output lead 0\n"; }),
                    {"2:9: lead reaches the output only through gains of 0"}},
        WarningCase{"InputGainZero",
                    with([](SongParts& p) {
                        // lead's only way to the output is through mix at input gain 0, so the
                        // warning lands on lead, not on mix.
                        p.extraMachines = "machine mix span\n  input lead 0\nend\n";
                        p.output = "output mix\n";
                    }),
                    {"2:9: lead reaches the output only through gains of 0"}},
        WarningCase{"InputGainRaisedByAPlayedRow",
                    with([](SongParts& p) {
                        // Same routing as InputGainZero, but a sequenced row of mix sets
                        // gain.lead=0.5, and no warning is expected.
                        p.extraMachines = "machine mix span\n  input lead 0\nend\n";
                        p.output = "output mix\n";
                        p.extraPatterns = "pattern mix up\n  gain.lead=0.5\nend\n";
                        p.sequence += "sequence mix\n  1:1 play up\nend\n";
                    }),
                    {}},
        WarningCase{"SampleProgramLeavesSlotZeroEmpty",
                    with([](SongParts& p) {
                        // The program generates only into slot 1; the expected warning says slot 0
                        // is left empty, so the drum cannot sound.
                        p.extraMachines = "machine drum samplegen tracks 1\n  program\n"
                                          "    Generate mode sine freq0 440 freq1 440 length 100 "
                                          "slot 1\n      sweepEnvelope\n        constant 1\n"
                                          "      end\n    end\n  end\nend\n";
                        // Both machines reach the output and drum gets its own sequenced pattern,
                        // so the slot warning is the only one expected.
                        p.output = "output lead\noutput drum\n";
                        p.extraPatterns = "pattern drum hit\n  1 100 .\nend\n";
                        p.sequence += "sequence drum\n  1:1 play hit\nend\n";
                    }),
                    {"9:9: drum cannot sound: its program leaves slot 0"}}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return info.param.name; });

TEST(SongcWarnings, ComeOnlyWithASongThatCompiled) {
    SongParts p;
    // filter1Cutoff 255 alone would warn, as MarkerAsDefault shows with 0xFF, but the unknown
    // setting bogus makes compilation fail and then no warnings are reported at all.
    p.leadSettings = "  filter1Cutoff 255\n  bogus 1\n";
    const auto result = compileSongText(p.text(), "w.song");
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.warnings.empty());
}

struct NoteCase {
    const char* name;
    int byte;
};

class SongcNoteNames : public ::testing::TestWithParam<NoteCase> {};

// The note byte's pitch is 8.1758 Hz x 2^(s/12) with s = octave nibble x 12 +
// semitone - 1, so byte 0x5A is 440 Hz: that is A-4.
TEST_P(SongcNoteNames, FollowScientificPitch) {
    const NoteCase& c = GetParam();
    // Both directions: the name parses to the byte, and the byte formats back to the same name.
    EXPECT_EQ(parseNoteName(c.name), std::optional<std::uint8_t>(c.byte));
    EXPECT_EQ(formatNote(static_cast<std::uint8_t>(c.byte)), c.name);
}

// The high nibble is the octave plus 1 and the low nibble the semitone from C = 1 to B = 12: C-4
// is (4 + 1) x 16 + 1 = 0x51, B-9 is 10 x 16 + 12 = 0xAC, and 255 is named off.
INSTANTIATE_TEST_SUITE_P(Table, SongcNoteNames,
                         ::testing::Values(NoteCase{"A-4", 0x5A}, NoteCase{"A-3", 0x4A},
                                           NoteCase{"C-4", 0x51}, NoteCase{"A#3", 0x4B},
                                           NoteCase{"C--1", 0x01}, NoteCase{"B--1", 0x0C},
                                           NoteCase{"C-0", 0x11}, NoteCase{"B-9", 0xAC},
                                           NoteCase{"off", 255}));

// Every byte round-trips: formatNote gives either a name, which must parse back to the byte, or
// plain decimal digits, which must read back as the number.
TEST(SongcNoteNames, EveryByteReadsBackAndOnlyNamesOutsideTheRangeFail) {
    for (int b = 0; b < 256; ++b) {
        const std::string text = formatNote(static_cast<std::uint8_t>(b));
        // Any character other than a digit marks the text as a name.
        const bool named = text.find_first_not_of("0123456789") != std::string::npos;
        if (named) {
            EXPECT_EQ(parseNoteName(text), std::optional<std::uint8_t>(b)) << text;
        } else {
            EXPECT_EQ(std::stoi(text), b);
        }
    }
    // Refused are octaves outside -1 to 9, an unknown letter, a missing octave, flats spelled with
    // a dash, and trailing text.
    for (const char* bad : {"C-10", "H-4", "C--2", "C-", "C#-", "Cb--1", "Cb-1", "Bb-3", "A-4x"})
        EXPECT_FALSE(parseNoteName(bad).has_value()) << bad;
    // The note letter is also accepted in lower case.
    EXPECT_EQ(parseNoteName("a-4"), std::optional<std::uint8_t>(0x5A));
}

// A flat is the note a semitone below the natural, across the octave line
// for C; the decompiler writes the sharp (or natural) of the same byte.
TEST(SongcNoteNames, FlatsNameTheNoteASemitoneDown) {
    // Each flat must parse to the same byte as its partner and format as that partner; Cb4 lands
    // on B-3 in the octave below.
    const std::pair<const char*, const char*> same[] = {
        {"Bb3", "A#3"}, {"Db4", "C#4"}, {"Eb-1", "D#-1"}, {"Gb9", "F#9"},
        {"Cb4", "B-3"}, {"Fb2", "E-2"}, {"Bb-1", "A#-1"}, {"ab4", "G#4"}};
    for (const auto& [flat, other] : same) {
        EXPECT_EQ(parseNoteName(flat), parseNoteName(other)) << flat;
        ASSERT_TRUE(parseNoteName(flat).has_value()) << flat;
        EXPECT_EQ(formatNote(*parseNoteName(flat)), other);
    }
    // In a song, and the one spelling that looks right but is refused says how.
    const std::string song = "tempo 120 4\nmachine lead fungus tracks 1\n  unisonCount 1\n"
                             "  envelope amp\n    3ms 1 0.5\n  end\nend\noutput lead\n"
                             "pattern lead a\n  columns note\n  Bb-3\nend\n"
                             "sequence lead\n  1:1 play a\nend\n";
    // Bb-3 is written like the A-4 names but is refused with exactly one diagnostic, at 11:3,
    // which names the accepted spelling Bb3.
    const auto refused = compileSongText(song, "n.song");
    ASSERT_EQ(refused.diagnostics.size(), 1u);
    EXPECT_NE(refused.diagnostics[0].text().find("n.song:11:3: bad value 'Bb-3' for note: expected "
                                                 "a flat written Bb3"),
              std::string::npos)
        << refused.diagnostics[0].text();
    std::string fixed = song;
    // Four characters are replaced by four, so every column stays where it was.
    fixed.replace(fixed.find("Bb-3"), 4, "Bb3 ");
    const auto flat = compileSongText(fixed, "n.song");
    std::string sharp = song;
    sharp.replace(sharp.find("Bb-3"), 4, "A#3 ");
    ASSERT_TRUE(flat.ok());
    // The flat and the sharp spelling must compile to identical images.
    EXPECT_EQ(flat.image, compileSongText(sharp, "n.song").image);
}

}  // namespace
