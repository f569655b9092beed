// Arrangement shortcuts (`play A B`, brackets, `xN`, `transpose N`), pattern
// names kept through the decompiler, one error per mistake, and every song in
// the documentation compiling as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "songtext/song_text.h"

using namespace lumbrisk::songc;

namespace {

// Binary mode keeps the bytes as stored, so the byte offsets used in block names below match the
// file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A lead with two patterns of 4 and 2 rows; `arrangement` is its sequence
// body, `extra` more pattern lines.
std::string leadSong(const std::string& arrangement, const std::string& extra = "") {
    return "tempo 120 4\n"
           "machine lead fungus tracks 1\n  unisonCount 1\n"
           "  envelope amp\n    3ms 1 0.5\n    100ms 0 0.99\n  end\nend\n"
           "output lead\n"
           "pattern lead a\n  columns note\n  A-4\n  .\n  C-5\n  .\nend\n"
           "pattern lead b\n  columns note\n  E-4\n  off\nend\n" +
           extra + "sequence lead\n" + arrangement + "end\n";
}

// gtest evaluates a streamed message only when its check fails, so front() is reached only when
// there is a diagnostic or warning to show. The image is returned even when compilation failed.
std::vector<std::uint8_t> imageOf(const std::string& text) {
    const auto r = compileSongText(text, "s.song");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.diagnostics.front().text()) << "\n" << text;
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front().text();
    return r.image;
}

struct ShortcutCase {
    const char* name;
    std::string shortcut;  // sequence body
    std::string longhand;  // the same, one play per line
    std::string longhandPatterns = "";
};

class SongcPlayShortcuts : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(SongcPlayShortcuts, CompileToTheSameBytesAsTheLonghand) {
    const ShortcutCase& c = GetParam();
    // Comparing whole images means a shortcut must expand to exactly the same plays and patterns,
    // not merely to the same sound.
    EXPECT_EQ(imageOf(leadSong(c.shortcut)), imageOf(leadSong(c.longhand, c.longhandPatterns)));
}

// Plain numbers are rows, 1:1 is row 0, and each play starts where the previous one ends. In the
// nested case, starting from 3, (b) x2 gives 3 and 5, a gives 7, and the second round gives 11, 13
// and 15. A transpose makes a derived pattern. The last case shows that only one derived pattern
// is made per source and shift, and both plays of a at -12 reuse it.
INSTANTIATE_TEST_SUITE_P(
    Table, SongcPlayShortcuts,
    ::testing::Values(
        ShortcutCase{"Chain", "  1:1 play a b a\n", "  1:1 play a\n  4 play b\n  6 play a\n"},
        ShortcutCase{"Repeats", "  1:1 play a x2 b\n",
                     "  1:1 play a\n  4 play a\n  8 play b\n"},
        ShortcutCase{"Group", "  1:1 play (a b) x2\n",
                     "  1:1 play a\n  4 play b\n  6 play a\n  10 play b\n"},
        ShortcutCase{"NestedGroups", "  3 play ((b) x2 a) x2\n",
                     "  3 play b\n  5 play b\n  7 play a\n  11 play b\n  13 play b\n  15 play a\n"},
        ShortcutCase{"Transpose", "  1:1 play a transpose 5 x2 b\n",
                     "  1:1 play up\n  4 play up\n  8 play b\n",
                     "pattern lead up from a transpose 5\n"},
        ShortcutCase{"TransposedGroupMadeOnce", "  1:1 play (a b) transpose -12 a transpose -12\n",
                     "  1:1 play a0\n  4 play b0\n  6 play a0\n",
                     "pattern lead a0 from a transpose -12\n"
                     "pattern lead b0 from b transpose -12\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SongcPlayShortcuts, MistakesPointAtTheWord) {
    struct Bad {
        const char* arrangement;
        const char* where;
    };
    for (const Bad& bad : {Bad{"  1:1 play a (b x2\n", "s.song:23:14: this '(' is never closed"},
                           Bad{"  1:1 play a c\n", "s.song:23:14: 'lead' has no pattern 'c'"},
                           Bad{"  1:1 play a transpose 200\n",
                               "s.song:23:14: row 0, track 0: A-4 moved by 200"},
                           Bad{"  1:1 play a x0\n", "s.song:23:15: expected a repeat count"}}) {
        const auto r = compileSongText(leadSong(bad.arrangement), "s.song");
        ASSERT_EQ(r.diagnostics.size(), 1u) << bad.arrangement;
        EXPECT_EQ(r.diagnostics[0].text().rfind(bad.where, 0), 0u) << r.diagnostics[0].text();
    }
}

// b transpose 7 is named b+7, after its source and shift. b stays in the list even though it is
// only played through b+7.
TEST(SongcPatternNames, SurviveTheDecompilerGivenTheNamesFile) {
    const std::string text = leadSong("  1:1 play a b transpose 7 a x3\n");
    const auto compiled = compileSongText(text, "s.song");
    ASSERT_TRUE(compiled.ok());
    ASSERT_EQ(compiled.patternNames.size(), 2u);
    EXPECT_EQ(compiled.patternNames[1], (std::vector<std::string>{"a", "b", "b+7"}));

    const auto names = readPatternNamesFile(writePatternNamesFile(compiled.patternNames));
    EXPECT_EQ(names, compiled.patternNames);
    const auto named = decompileImage(compiled.image, compiled.machineNames, nullptr, names);
    ASSERT_TRUE(named.ok());
    EXPECT_NE(named.text.find("\npattern lead a\n"), std::string::npos) << named.text;
    EXPECT_NE(named.text.find("\npattern lead b\n"), std::string::npos);
    // A name no pattern line could hold stays as a comment.
    EXPECT_NE(named.text.find("\npattern lead p2  # b+7\n"), std::string::npos);
    // The number in a fallback name is the pattern's index in the list: 2 for b+7 here.
    EXPECT_NE(named.text.find("play a p2 a x3\n"), std::string::npos) << named.text;
    EXPECT_EQ(compileSongText(named.text, "again").image, compiled.image);

    // Without names the patterns are numbered, and the bytes are the same.
    const auto plain = decompileImage(compiled.image);
    ASSERT_TRUE(plain.ok());
    // Without names, each pattern is called p plus its index, so a and b+7 become p0 and p2; p1
    // (b) is defined but not played. Both texts must compile back to the original image.
    EXPECT_NE(plain.text.find("play p0 p2 p0 x3\n"), std::string::npos) << plain.text;
    EXPECT_EQ(compileSongText(plain.text, "again").image, compiled.image);
}

struct RecoveryCase {
    const char* name;
    std::string text;
    std::string error;  // the one error: "line:column: start of the message"
};

// One valid samplegen machine. Each recovery case below damages a single word of it, so any second
// error would come from the compiler's recovery, not from the text.
const std::string goodSamplegen = "machine hat samplegen tracks 1\n"
                                  "  program\n"
                                  "    Generate mode noise holdPeriod 1 length 100 slot 0\n"
                                  "      sweepEnvelope\n"
                                  "        start 1\n"
                                  "        5ms 0 0.5\n"
                                  "      end\n"
                                  "    end\n"
                                  "  end\n"
                                  "end\n";

// Replaces only the first occurrence of from.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

class SongcErrorRecovery : public ::testing::TestWithParam<RecoveryCase> {};

// One mistake must give exactly one diagnostic. The compiler has to resume after a bad value,
// step, envelope, preset or statement without reporting what follows as errors too. The check is
// on the prefix 'e.song:line:column: message'.
TEST_P(SongcErrorRecovery, OneMistakeGivesOneError) {
    const RecoveryCase& c = GetParam();
    const auto r = compileSongText(c.text, "e.song");
    std::string all;
    for (const auto& d : r.diagnostics)
        all += d.text() + "\n";
    ASSERT_EQ(r.diagnostics.size(), 1u) << all << c.text;
    EXPECT_EQ(all.rfind("e.song:" + c.error, 0), 0u) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SongcErrorRecovery,
    ::testing::Values(
        RecoveryCase{"BadStepField",
                     "tempo 120 4\n" + replaced(goodSamplegen, "length 100", "length abc"),
                     "4:45: bad value 'abc' for length"},
        RecoveryCase{"MisspeltStep",
                     "tempo 120 4\n" + replaced(goodSamplegen, "Generate", "Generat"),
                     "4:5: unknown step 'Generat'"},
        RecoveryCase{"MisspeltEnvelopeName",
                     "tempo 120 4\nmachine lead fungus tracks 1\n  envelope ampp\n    start 0\n"
                     "    3ms 1 0.5\n  end\n  unisonCount 1\nend\n",
                     "3:12: unknown envelope 'ampp'"},
        RecoveryCase{"BrokenPresetUsedTwice",
                     "tempo 120 4\npreset p fungsu\n  unisonCount 1\nend\n"
                     "machine a fungus\n  use p\nend\nmachine b fungus\n  use p\nend\n",
                     "2:10: unknown unit type 'fungsu'"},
        RecoveryCase{"MisspeltBlockKeyword",
                     "tempo 120 4\nmachine lead fungus tracks 1\nend\n"
                     "pattren lead a\n  C-4\n  D-4\nend\n",
                     "4:1: unknown statement 'pattren'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Forty bad values would give forty errors. The compiler stops after 20 and adds one last
// diagnostic without a line, which makes 21.
TEST(SongcErrorRecovery, StopsAfterTwentyErrors) {
    std::string text = "tempo 120 4\nmachine lead fungus tracks 1\n";
    for (int i = 0; i < 40; ++i)
        text += "  osc1Wave bad" + std::to_string(i) + "\n";
    text += "end\n";
    const auto r = compileSongText(text, "e.song");
    ASSERT_EQ(r.diagnostics.size(), 21u);
    EXPECT_EQ(r.diagnostics.back().text(), "e.song: too many errors; stopping after 20");
}

// Every ```song block of the documentation is a whole song that compiles
// without an error or a warning.
TEST(DocumentedSongs, EveryOneCompilesCleanly) {
    // Each fenced block starts after the 8 characters of the opening '```song' line and runs to
    // the next '```' line. An unclosed block stops the test.
    int songs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LUMBRISK_DOCS_DIR)) {
        if (entry.path().extension() != ".md") continue;
        const std::string doc = readText(entry.path().string());
        // Searching again from at + 1 moves past the current opening fence. A closing '```' line
        // never matches the '```song' search.
        for (std::size_t at = doc.find("```song\n"); at != std::string::npos;
             at = doc.find("```song\n", at + 1)) {
            const std::size_t end = doc.find("```\n", at + 8);
            ASSERT_NE(end, std::string::npos);
            const std::string text = doc.substr(at + 8, end - at - 8);
            // The file name and byte offset are passed as the source name, so every diagnostic
            // says which block failed.
            const std::string where = entry.path().filename().string() + " block at byte " +
                                      std::to_string(at);
            const auto r = compileSongText(text, where);
            for (const auto& d : r.diagnostics)
                ADD_FAILURE() << d.text();
            for (const auto& w : r.warnings)
                ADD_FAILURE() << w.text();
            ++songs;
        }
    }
    // song-format.md's example and the tutorial's four stages at least.
    EXPECT_GE(songs, 5);
}

}  // namespace
