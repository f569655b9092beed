// The song compiler: the documented example against the song it describes,
// diagnostics for the usual mistakes, and bounded behaviour on any input.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/image_writer.h"
#include "engine/song.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "songtext/song_text.h"

using namespace lumbrisk;
using lumbrisk::songc::compileSongText;

namespace {

// Reads the whole file in binary mode so line endings reach the compiler unchanged; a file that
// cannot be opened yields an empty string rather than an exception.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first ```song block of the format documentation.
std::string documentedExample() {
    // Takes the documentation itself as test input, so the documented example and these
    // expectations cannot drift apart unnoticed.
    const std::string doc = readText(std::string(LUMBRISK_DOCS_DIR) + "/song-format.md");
    const std::size_t start = doc.find("```song\n");
    // 8 is the length of "```song\n"; the search for the closing fence begins after it so the
    // opening backticks are not matched. When start is npos, start + 8 wraps round to 7; that
    // search is harmless because the check below returns empty.
    const std::size_t end = doc.find("```\n", start + 8);
    if (start == std::string::npos || end == std::string::npos) return {};
    // Keeps everything between the fences, including the last newline: for "```song\nab\n```\n",
    // start is 0, end is 11 and the body is substr(8, 3) == "ab\n".
    return doc.substr(start + 8, end - start - 8);
}

// Builds expected static data as little-endian bytes; each writer returns *this so calls chain,
// and .v hands over the finished vector.
struct Bytes {
    std::vector<std::uint8_t> v;
    Bytes& u8(int x) {
        v.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    // Low byte first: 440 (0x1B8) becomes 0xB8 then 0x01.
    Bytes& u16(int x) { return u8(x & 0xFF).u8((x >> 8) & 0xFF); }
    Bytes& f64(double x) {
        // Writes the IEEE bits of the double, again lowest byte first, so a curve is compared
        // exactly rather than by value.
        const auto bits = std::bit_cast<std::uint64_t>(x);
        for (int i = 0; i < 8; ++i)
            u8(static_cast<int>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    // timeA, levelA, timeDelta, levelB, curve, marker
    Bytes& segment(int t, int level, double curve) {
        // Every segment is 17 bytes (four u16, one f64, one u8). This helper always writes
        // timeDelta 0 and repeats level as levelB, so it can only describe segments of that shape.
        return u16(t).u16(level).u16(0).u16(level).f64(curve).u8(0);
    }
};

// Compares the compiled image byte for byte with writeImage of a hand-built SongData, so any
// change in the example, the compiler or the writer shows up here.
TEST(SongcCompiler, DocumentedExampleCompilesToTheSongItDescribes) {
    const std::string text = documentedExample();
    ASSERT_FALSE(text.empty());
    const auto result = compileSongText(text, "example.song");
    // The streamed message is only evaluated when the assertion fails, so front() is never called
    // on an empty diagnostics list.
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text();

    SongData expected;
    expected.master.beatsPerMinute = 120;
    expected.master.ticksPerBeat = 4;
    // Index 2 is pan in the name order checked at the end (master 0, beep 1, pan 2), so pan feeds
    // the master.
    expected.master.outputs.push_back({2, 1.0f, 0.75f});
    // The master's only pattern holds one tempo row setting 150 and leaving its second field at
    // 0xFF.
    expected.master.patterns.push_back({0, {newTempoRow(150, 0xFF)}});

    MachineData beep;
    // samplegen with two tracks: defaultTrack and each row's track bytes are six long, three per
    // track.
    beep.type = static_cast<std::uint8_t>(UnitType::samplegen);
    beep.trackCount = 2;
    // Two steps: a swept sine into slot 0 (440 Hz at envelope 0, 880 Hz at
    // 1; the sweep starts at 1 and falls to 0 in 5 ms), then a copy 0 -> 1.
    beep.staticData = Bytes{}
                          .u8(2)
                          .u8(0)
                          .u16(440)
                          .u16(880)
                          .u16(400)
                          .u8(0)
                          .u8(0)
                          .u16(2)
                          .segment(0, 65535, 0.0)
                          .segment(5, 0, 0.9)
                          .u16(0)
                          .u16(0)
                          .u16(0)
                          .u16(0)
                          .u8(0)
                          .u16(0)
                          .u8(0)
                          .u8(2)
                          .u8(0)
                          .u8(2)
                          .u8(1)
                          .v;
    // An empty trigger cell is 0 (no change), not 255 (stop).
    beep.defaultTrack = {0, 0xFF, 0xFF, 0, 64, 0xFF};
    // Two rows, one per note: the first row starts track 0 with volume 100 and leaves track 1 at
    // 0; the second row starts only track 1.
    beep.patterns.push_back(
        {0, {{{}, {}, {1, 100, 0xFF, 0, 0xFF, 0xFF}}, {{}, {}, {0, 0xFF, 0xFF, 1, 0xFF, 0xFF}}}});

    // Starts from the unit's own defaults, so only the global default, the input and the pattern
    // differ from a fresh span.
    MachineData pan = newMachine(static_cast<std::uint8_t>(UnitType::span));
    pan.defaultGlobal = {40};
    // pan's single input is machine 1 (beep) at gain 0.5.
    pan.inputs.push_back({1, 0.5f, 0});
    pan.patterns.push_back({0, {{{16384}, {90}, {}}}});

    expected.machines = {beep, pan};
    expected.songLength = 32;  // two bars of four beats of four ticks
    expected.tracks.push_back({1, {{0, 16}, {2, 16}, {4, 16}, {6, 16}}});  // x4, two rows each
    expected.tracks.push_back({2, {{5, 16}}});                             // bar 1, beat 2, tick 1
    expected.tracks.push_back({0, {{16, 16}}});                            // bar 2

    // Whole-image equality also covers the header, the master and the order of blocks, not just
    // the machines.
    EXPECT_EQ(result.image, writeImage(expected));
    // Names come back in index order, with the master first even though the song text never
    // declares it.
    EXPECT_EQ(result.machineNames, (std::vector<std::string>{"master", "beep", "pan"}));
}

// The same empty cell must become 0 in one field and 255 in another, so a single shared marker
// would fail here.
TEST(SongcCompiler, EmptyCellsWriteEachFieldsOwnNoChangeMarker) {
    // sreverb's room size and damping use 0 as their marker, wet uses 255.
    const auto result = compileSongText(
        "tempo 100 4\nmachine r sreverb\n  wet 10\nend\npattern r p\n  dry=3\nend\n", "t.song");
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text();
    SongData song;
    // readImage returns a problem on failure, so an empty optional means the image parsed.
    ASSERT_FALSE(readImage(result.image, &song).has_value());
    // Only wet was given (10); room size and damping default to their marker 0, and the last two
    // fields to 255.
    EXPECT_EQ(song.machines[0].defaultGlobal, (std::vector<std::uint8_t>{0, 0, 10, 0xFF, 0xFF}));
    // The row sets only dry, the fourth field, to 3; every other cell takes that field's own
    // marker.
    EXPECT_EQ(song.machines[0].patterns[0].rows[0].global,
              (std::vector<std::uint8_t>{0, 0, 0xFF, 3, 0xFF}));
    EXPECT_EQ(song.songLength, 0u);
}

// Settings are applied in the order written: a `use` replays the preset at that point, so anything
// later overrides it and anything earlier is overridden by it.
TEST(SongcCompiler, PresetsReplayInPlaceAndLaterSettingsWin) {
    const auto result = compileSongText(
        "tempo 120 4\n"
        "preset base fungus\n  filter1Cutoff 30 osc1Wave square\n  track * pan 10\nend\n"
        "preset brighter fungus\n  use base\n  filter1Cutoff 90\nend\n"
        "machine a fungus tracks 2\n  osc1Wave sine\n  use brighter\n  track 1 pan 20\nend\n"
        "machine b fungus tracks 2\n  input a\n  use a\n  filter1Resonance 5\nend\n",
        "p.song");
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text();
    SongData song;
    ASSERT_FALSE(readImage(result.image, &song).has_value());
    for (const MachineData& m : song.machines) {
        // brighter first replays base (30), then sets 90.
        EXPECT_EQ(m.defaultGlobal[24], 90);  // filter1Cutoff: brighter over base
        EXPECT_EQ(m.defaultGlobal[0], 2);    // osc1Wave: the preset came after "sine"
        // Track bytes are five per track, so index 4 is track 0's pan and 9 (5 + 4) is track 1's.
        // `track * pan 10` from base sets both; a's later `track 1 pan 20` overrides only track 1.
        EXPECT_EQ(m.defaultTrack[4], 10);    // track 0 pan from base
        EXPECT_EQ(m.defaultTrack[9], 20);    // track 1 pan from a
    }
    // No preset sets filter1Resonance, so a keeps the no-change marker while b's own later line
    // sets 5.
    EXPECT_EQ(song.machines[0].defaultGlobal[25], 0xFF);
    EXPECT_EQ(song.machines[1].defaultGlobal[25], 5);
    // `use a` copies a's settings but not its inputs, so b has only the one it declares.
    EXPECT_EQ(song.machines[1].inputs.size(), 1u);  // its own input only
}

struct MistakeCase {
    const char* text;      // appended to a small valid song of 12 lines
    const char* location;  // "line:column"
    const char* message;   // part of the message
};

constexpr const char* baseSong =
    "tempo 120 4\n"
    "machine lead fungus tracks 2\n"
    "  filter1Cutoff 64\n"
    "end\n"
    "machine mix span\n"
    "  input lead 0.5\n"
    "end\n"
    "output mix\n"
    "pattern lead a\n"
    "  columns note velocity\n"
    "  C-3 100 | E-3 90\n"
    "end\n";

// Each table row appends a mistake to baseSong and checks that the first diagnostic's location and
// message are exact.
class SongcMistakes : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(SongcMistakes, AreReportedWithLineColumnAndExpectation) {
    const MistakeCase& c = GetParam();
    const auto result = compileSongText(std::string(baseSong) + c.text, "lead.song");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.image.empty());
    const std::string first = result.diagnostics.front().text();
    // rfind with position 0 can only match at the start, so this is a starts-with test on
    // "lead.song:line:column: ".
    EXPECT_EQ(first.rfind(std::string("lead.song:") + c.location + ": ", 0), 0u) << first;
    EXPECT_NE(first.find(c.message), std::string::npos) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SongcMistakes,
    ::testing::Values(
        MistakeCase{"machine x fungus\n  filterCutof 3\nend\n", "14:3",
                    "unknown parameter 'filterCutof' for fungus (did you mean 'filter1Cutoff'?)"},
        MistakeCase{"machine x fungus\n  osc1Wave sawtooth\nend\n", "14:12",
                    "bad value 'sawtooth' for osc1Wave: expected one of sine, saw"},
        MistakeCase{"machine x fungus\n  filter1Cutoff 256\nend\n", "14:17",
                    "expected a number 0 ... 254 (255 means no change)"},
        MistakeCase{"machine x fungos\nend\n", "13:11", "did you mean 'fungus'?"},
        MistakeCase{"machine x fungus tracks 17\nend\n", "13:25", "(0 ... 16)"},
        MistakeCase{"machine lead span\nend\n", "13:9", "'lead' is already defined on line 2"},
        MistakeCase{"machine y span\n  input laed\nend\n", "14:9",
                    "no machine is called 'laed' (did you mean 'lead'?)"},
        MistakeCase{"machine y span\n  input y\nend\n", "14:9", "closes a loop"},
        MistakeCase{"pattern lead b\n  columns note velocity\n  C-3 100 E-3\nend\n", "15:3",
                    "track 0 has 3 cells, expected 2 (note velocity)"},
        MistakeCase{"pattern lead b\n  columns note velocity\n  H-4 100\nend\n", "15:3",
                    "a note such as C-4, A#3 or Bb3, 'off'"},
        MistakeCase{"pattern lead b\n  C-3 1 | C-3 1 | C-3 1\nend\n", "14:19",
                    "more than 2 tracks"},
        MistakeCase{"pattern mix b\n  gain.leed=0.5\nend\n", "14:3",
                    "mix has no input 'leed' (did you mean 'gain.lead'?)"},
        MistakeCase{"pattern mix b\n  gain.lead=3\nend\n", "14:13", "expected a gain from -2 to 2"},
        MistakeCase{"pattern mix b\n  C-3\nend\n", "14:3", "mix has no tracks"},
        MistakeCase{"pattern lead b\n  C-3 100\n", "13:1", "missing 'end' for 'pattern'"},
        MistakeCase{"sequence lead\n  1:1 play b\nend\n", "14:12",
                    "'lead' has no pattern 'b' (did you mean 'a'?)"},
        MistakeCase{"sequence lead\n  1:5 play a\nend\n", "14:3",
                    "a beat within the bar (1 ... 4)"},
        MistakeCase{"sequence lead\n  1:1 play a x0\nend\n", "14:15", "a repeat count"},
        MistakeCase{"sequence lead\n  1:1 jump a\nend\n", "14:7",
                    "expected play, stop, mute or event"},
        MistakeCase{
            "sequence lead\nend\nsequence lead\nend\nsequence lead\nend\nsequence lead\nend\n"
            "sequence lead\nend\nsequence lead\nend\nsequence lead\nend\nsequence lead\nend\n"
            "sequence lead\nend\n",
            "29:10", "already has 8 sequences"},
        MistakeCase{"machine e fungus\n  envelope amp\n    start 0\n    10ms 1.5 0.9\n  end\nend\n",
                    "16:10", "expected a level from 0 to 1"},
        MistakeCase{"machine e fungus\n  envelope ampp\n  end\nend\n", "14:12",
                    "did you mean 'amp'?"},
        MistakeCase{"machine e span\n  envelope amp\n  end\nend\n", "14:3",
                    "span has no envelopes"},
        MistakeCase{
            "machine s samplegen\n  program\n    combine source 1 operaton copy\n  end\nend\n",
            "15:22", "unknown field 'operaton' of the Combine step (did you mean 'operation'?)"},
        MistakeCase{"machine s samplegen\n  program\n    genrate\n  end\nend\n", "15:5",
                    "did you mean 'Generate'?"},
        MistakeCase{
            "machine s samplegen\n  program\n    combine source 7 operation copy destination 0\n  "
            "end\nend\n",
            "14:3",
            "samplegen static data: sample program step 1 (Combine): source 7 is not a slot"},
        MistakeCase{"pattern master t\n  beatsPerMinute=0\nend\n", "13:1", "outside 1 ... 2646000"},
        MistakeCase{"temp 120 4\n", "13:1", "did you mean 'tempo'?"}));

TEST(SongcCompiler, MissingTempoIsReported) {
    const auto result = compileSongText("machine a span\nend\n", "x.song");
    ASSERT_FALSE(result.ok());
    // Only the message is checked; no location is asserted for a song-wide mistake.
    EXPECT_NE(result.diagnostics.front().message.find("sets no tempo"), std::string::npos);
}

// Each bad line is reported on its own until the cap, and the error-count note is appended as a
// final diagnostic.
TEST(SongcCompiler, ManyMistakesAreAllReportedUpToALimit) {
    std::string text = "tempo 120 4\n";
    for (int i = 0; i < 500; ++i)
        text += "bogus\n";
    const auto result = compileSongText(text, "x.song");
    ASSERT_FALSE(result.ok());
    // Twenty errors plus the closing "too many errors" note.
    EXPECT_EQ(result.diagnostics.size(), 21u);
    EXPECT_EQ(result.diagnostics[1].line, 3);
    EXPECT_EQ(result.diagnostics.back().message, "too many errors; stopping after 20");
}

TEST(SongcCompiler, HugeNumbersAreRefusedNotAllocated) {
    // Each of these would ask for far more memory than a song may have.
    const std::string heavyPatterns = [] {
        // 40 patterns of 65535 rows on a 16-track fungus: each pattern alone is legal, only the
        // total is too large.
        std::string s = "tempo 120 4\nmachine f fungus tracks 16\nend\n";
        for (int i = 0; i < 40; ++i)
            s += "pattern f p" + std::to_string(i) + "\n  rows 65535\nend\n";
        return s;
    }();
    const std::string heavyEvents = [] {
        // One tiny pattern repeated 65535 times by each of 40 play lines: the cost is in expanded
        // events, not in text size.
        std::string s = "tempo 120 4\nmachine a span\nend\npattern a p\n  .\nend\nsequence a\n";
        for (int i = 0; i < 40; ++i)
            s += "  1 play p x65535\n";
        return s + "end\n";
    }();
    for (const std::string& text :
         {heavyPatterns, heavyEvents,
          std::string("tempo 120 4\nmachine a span\nend\npattern a p\n  65534: .\n"
                      "end\nsequence a\n  2147483000 play p x65535\nend\n")}) {
        const auto result = compileSongText(text, "x.song");
        // Only refusal is required; the test also relies on the call returning instead of running
        // out of memory.
        EXPECT_FALSE(result.ok());
    }
}

TEST(SongcCompiler, EveryPrefixOfTheExampleCompilesOrIsRefusedCleanly) {
    const std::string text = documentedExample();
    ASSERT_FALSE(text.empty());
    std::size_t accepted = 0;
    // n runs from 0 to the full size inclusive, so both the empty text and the whole example are
    // tried.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const auto result = compileSongText(std::string_view(text).substr(0, n), "cut.song");
        if (result.ok()) {
            ++accepted;
            // An accepted prefix must also pass the validator, so the compiler may never emit an
            // image the engine would reject.
            EXPECT_FALSE(validateImage(result.image).has_value()) << n;
        } else {
            // A refused text never leaves a partial image, and each diagnostic carries a message.
            EXPECT_TRUE(result.image.empty());
            for (const auto& d : result.diagnostics)
                EXPECT_FALSE(d.message.empty());
        }
    }
    EXPECT_GT(accepted, 0u);  // the whole text, at least
    // Byte noise: anything at all must come back as diagnostics.
    std::uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string noise;
        for (int i = 0; i < 300; ++i) {
            // Linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition.
            state = state * 1664525u + 1013904223u;
            // The top byte is used because the high bits of this generator vary most; it covers
            // every byte value, NUL and non-ASCII included.
            noise.push_back(static_cast<char>(state >> 24));
        }
        const auto result =
            compileSongText(text.substr(0, state % text.size()) + noise, "noise.song");
        // Either outcome is acceptable as long as a refusal says why; the call must also return
        // normally.
        EXPECT_TRUE(result.ok() || !result.diagnostics.empty());
    }
}

}  // namespace
