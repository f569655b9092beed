// Named sections: read from song text, written to and read from the sections
// file beside the image, and kept by the decompiler when that file is given.
#include <gtest/gtest.h>

#include <string>

#include "songtext/sections.h"
#include "songtext/song_text.h"

namespace {

using namespace lumbrisk::songc;

// Three bars of 3/4 at 4 ticks a beat: a bar is 12 ticks.
const std::string songHead = R"(
tempo 120 4
beatsPerBar 3
machine beep samplegen tracks 1
end
output beep
pattern beep hit
  columns trigger volume
  1 100
end
sequence beep
  1:1 play hit
end
length 3 bars
)";

// Positions are bar:beat or bar:beat:tick, with bar and beat counted from 1 and the tick added as
// written, or else a plain tick count. At 3 beats of 4 ticks, 2:1:2 is 12 + 0 + 2 = 14 and 3:2:1
// is 24 + 4 + 1 = 29. The two sections at tick 14 keep the order they were written in.
TEST(SongSections, AreReadInAnyOrderAndSortedByWhereTheyStart) {
    // Written before the tempo on purpose: positions wait for the bar.
    const auto result = compileSongText("section outro 3:2:1\nsection intro 1:1\n" + songHead +
                                            "section middle 14\nsection also_middle 2:1:2\n",
                                        "s.song");
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text();
    EXPECT_EQ(result.sections.beatsPerBar, 3);
    const std::vector<SongSection> expected{
        {"intro", 0}, {"middle", 14}, {"also_middle", 14}, {"outro", 24 + 4 + 1}};
    EXPECT_EQ(result.sections.sections, expected);

    const SongSections& s = result.sections;
    EXPECT_EQ(s.at(0)->name, "intro");
    EXPECT_EQ(s.at(13)->name, "intro");
    // at(t) gives the section in force at tick t. Where two sections share a start, that is the
    // last of them in sorted order.
    EXPECT_EQ(s.at(14)->name, "also_middle");  // the later of two at one tick
    EXPECT_EQ(s.at(100)->name, "outro");
    // endOf gives the start of the following section, or the length passed in for the last one; 36
    // is three bars of 12 ticks.
    EXPECT_EQ(s.endOf(*s.named("intro"), 36), 14u);
    EXPECT_EQ(s.endOf(*s.named("outro"), 36), 36u);
    EXPECT_EQ(s.named("nowhere"), nullptr);
}

TEST(SongSections, ASongWithoutSectionsHasOnlyItsBar) {
    const auto result = compileSongText(songHead, "s.song");
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.sections.sections.empty());
    // With no sections nothing is in force, even inside the song. The file still records the bar,
    // so that beat positions can be read back.
    EXPECT_EQ(result.sections.at(5), nullptr);
    EXPECT_EQ(writeSectionsFile(result.sections), "beatsPerBar 3\n");
}

struct Mistake {
    std::string line;
    int column;
    std::string says;
    friend void PrintTo(const Mistake& m, std::ostream* os) { *os << m.line; }
};

class SongSectionMistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(SongSectionMistakes, AreReportedAtTheirColumn) {
    const Mistake& m = GetParam();
    const auto result = compileSongText(songHead + "section first 1:1\n" + m.line + "\n", "s.song");
    ASSERT_EQ(result.diagnostics.size(), 1u) << m.line;
    const Diagnostic& d = result.diagnostics.front();
    EXPECT_EQ(d.line, 16) << d.text();
    EXPECT_EQ(d.column, m.column) << d.text();
    EXPECT_NE(d.message.find(m.says), std::string::npos) << d.text();
    EXPECT_TRUE(result.image.empty());
}

// 2:4 is refused because this song's bar has three beats. A misspelt keyword is reported at column
// 1, with a suggestion.
INSTANTIATE_TEST_SUITE_P(
    Lines, SongSectionMistakes,
    ::testing::Values(Mistake{"section", 9, "expected a section name"},
                      Mistake{"section 2nd 1:1", 9, "expected a section name"},
                      Mistake{"section first 2:1", 9, "already a section called 'first'"},
                      Mistake{"section second", 16, "expected where the section starts"},
                      Mistake{"section second 2:4", 16, "a beat within the bar (1 ... 3)"},
                      Mistake{"section second 2:1 loud", 20, "unexpected 'loud'"},
                      Mistake{"section second -5", 16, "cannot start before the song"},
                      Mistake{"sektion second 2:1", 1, "did you mean 'section'?"}));

TEST(SongSections, TheSectionsFileReadsBackWhatWasWritten) {
    SongSections s;
    s.beatsPerBar = 7;
    // A start near the top of the unsigned 32-bit range must come through the text round trip
    // unchanged; 4294967296 (2^32) is refused in the next test.
    s.sections = {{"a", 0}, {"b-2", 70}, {"c", 4000000000u}};
    std::string why;
    const auto back = readSectionsFile(writeSectionsFile(s), why);
    ASSERT_TRUE(back.has_value()) << why;
    EXPECT_EQ(*back, s);
    // Comments and blank lines are allowed; the order need not be sorted.
    const auto loose = readSectionsFile("# made by hand\n\nsection late 9\nsection early 1\n", why);
    ASSERT_TRUE(loose.has_value()) << why;
    // A file without a beatsPerBar line falls back to 4 beats, and sections read out of order come
    // back sorted by start.
    EXPECT_EQ(loose->beatsPerBar, 4);
    EXPECT_EQ(loose->sections.front().name, "early");
}

TEST(SongSections, FilesThatAreNotSectionsFilesAreRefusedWithTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"beatsPerBar 0\n", "line 1: expected beatsPerBar 1 ... 255"},
        {"beatsPerBar\n", "line 1: expected beatsPerBar"},
        {"section a 1\nsection a 2\n", "line 2: there is already a section called 'a'"},
        {"section a 4294967296\n", "line 1: a section cannot start before the song"},
        {"section a 1 2\n", "line 1: unexpected '2'"},
        {"\x7f" "ELF\n", "line 1: expected 'beatsPerBar' or 'section'"},
    };
    for (const auto& [text, says] : cases) {
        std::string why;
        EXPECT_FALSE(readSectionsFile(text, why).has_value()) << text;
        // Only the start of the reason is compared, so the reader may add detail after the line
        // number and message.
        EXPECT_EQ(why.substr(0, says.size()), says) << text;
    }
}

TEST(SongSections, TheDecompilerKeepsThemWhenGivenTheFile) {
    const auto first = compileSongText(songHead + "section intro 1:1\nsection drop 2:3:1\n", "s.song");
    ASSERT_TRUE(first.ok());
    std::string why;
    const auto file = readSectionsFile(writeSectionsFile(first.sections), why);
    ASSERT_TRUE(file.has_value()) << why;

    const auto text = decompileImage(first.image, first.machineNames, &*file);
    ASSERT_TRUE(text.ok()) << text.error;
    EXPECT_NE(text.text.find("beatsPerBar 3\n"), std::string::npos);
    EXPECT_NE(text.text.find("section drop 2:3:1\n"), std::string::npos) << text.text;
    const auto again = compileSongText(text.text, "back.song");
    ASSERT_TRUE(again.ok()) << again.diagnostics.front().text();
    EXPECT_EQ(again.image, first.image);
    EXPECT_EQ(again.sections, first.sections);

    // Without the file there is nothing to keep, and the bar is the default.
    const auto plain = decompileImage(first.image, first.machineNames);
    EXPECT_EQ(plain.text.find("section"), std::string::npos);
    EXPECT_NE(plain.text.find("beatsPerBar 4\n"), std::string::npos);
}

}  // namespace
