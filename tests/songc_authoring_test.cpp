// What a song author works with besides the format: the unit reference kept
// in docs/units.md, time-like values in rows and milliseconds, patterns made
// from patterns, and songc's warning switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/unit_type.h"
#include "platform/process.h"
#include "songtext/reference.h"
#include "songtext/song_text.h"
#include "songtext/values.h"

using namespace lumbrisk;
using namespace lumbrisk::songc;

namespace {

// Binary mode makes the comparison with the generated reference byte for byte, line ends included.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The check is exact equality, so any change to the generated reference must be followed by
// regenerating docs/units.md.
TEST(UnitReference, DocsFileIsTheGeneratedText) {
    const std::string file = readText(std::string(LUMBRISK_DOCS_DIR) + "/units.md");
    EXPECT_TRUE(file == unitReference())
        << "docs/units.md is out of date; regenerate it with "
           "'build/songc --reference -o docs/units.md'";
}

// Walks every unit type index from 0 to unitTypeCount - 1. Each must have a descriptor and its own
// part of the reference. Every global and track parameter must carry a meaning, a mapping and a
// starting value, and must appear as a table row that begins with its name in backticks.
TEST(UnitReference, DescribesEveryParameterOfEveryUnitInItsOwnPart) {
    for (int k = 0; k < unitTypeCount; ++k) {
        const UnitDescriptor* d = unitDescriptor(static_cast<std::uint8_t>(k));
        ASSERT_NE(d, nullptr);
        const auto part = unitReference(d->name);
        ASSERT_TRUE(part.has_value()) << d->name;
        for (auto params : {d->globalParams, d->trackParams}) {
            for (const ParamInfo& p : params) {
                SCOPED_TRACE(std::string(d->name) + " " + std::string(p.name));
                EXPECT_FALSE(p.meaning.empty());
                EXPECT_FALSE(p.mapping.empty());
                EXPECT_FALSE(p.startsAs.empty());
                EXPECT_NE(part->find("| `" + std::string(p.name) + "` |"), std::string::npos);
            }
        }
    }
    // An unknown unit name has no part at all, rather than an empty one.
    EXPECT_FALSE(unitReference("fungos").has_value());
    // The rules every table relies on are in the whole reference.
    const std::string all = unitReference();
    for (const char* rule : {"A-4` is 440 Hz", "1/128 row", "no-change marker"})
        EXPECT_NE(all.find(rule), std::string::npos) << rule;
}

// value is the raw field the text should parse to, or -1 when parsing must refuse it.
struct TimeCase {
    const char* unit;
    const char* param;
    const char* text;
    int value;  // -1: refused
};

// Looks through the global parameters, then the track parameters, and returns the first with that
// name. It returns null for an unknown unit or name.
const ParamInfo* findParam(std::string_view unit, std::string_view name) {
    const UnitDescriptor* d = unitDescriptorByName(unit);
    if (d == nullptr) return nullptr;
    for (auto params : {d->globalParams, d->trackParams})
        for (const ParamInfo& p : params)
            if (p.name == name) return &p;
    return nullptr;
}

class TimeValues : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeValues, ConvertToTheFieldsSteps) {
    const TimeCase& c = GetParam();
    const ParamInfo* p = findParam(c.unit, c.param);
    ASSERT_NE(p, nullptr);
    std::string expected;
    // On refusal, parseParamValue leaves the reason in expected, which must be non-empty. On
    // success, expected is shown only if the value differs.
    const auto v = parseParamValue(*p, c.text, expected);
    if (c.value < 0) {
        EXPECT_FALSE(v.has_value()) << *v;
        EXPECT_FALSE(expected.empty());
    } else {
        EXPECT_EQ(v, std::optional<std::uint32_t>(c.value)) << expected;
    }
}

// Row times count 1/128 of a row: 0.5r is 64, 3/4r is 96, and 1/3r is 42.67, rounded to 43. The
// field is a byte, so 2r (256) is past it, and 1.99r rounds to 255, the no-change marker.
// Millisecond times count 0.1 ms, so 2.5ms is 25 and 10ms is 100; 0 and 65535 (6553.5ms) are
// markers and are refused. Each suffix is accepted only by parameters of the matching kind.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeValues,
    ::testing::Values(TimeCase{"fungus", "length", "1r", 128}, TimeCase{"fungus", "length", "0.5r", 64},
                      TimeCase{"fungus", "length", "3/4r", 96},
                      TimeCase{"fungus", "length", "1.984375r", 254},
                      TimeCase{"fungus", "length", "1/3r", 43},  // 42.67 rounded
                      TimeCase{"fungus", "length", "2r", -1},     // past the byte
                      TimeCase{"fungus", "length", "1.99r", -1},  // would be the marker 255
                      TimeCase{"fungus", "length", "1/0r", -1}, TimeCase{"fungus", "length", "-1r", -1},
                      TimeCase{"fungus", "delay", "0.25r", 32},
                      TimeCase{"samplegen", "delay", "1r", 128},
                      TimeCase{"fungus", "velocity", "1r", -1},  // not a time
                      TimeCase{"fungus", "length", "10ms", -1},  // rows only
                      TimeCase{"scomp", "attackTime", "2.5ms", 25},
                      TimeCase{"scomp", "releaseTime", "1/2ms", 5},
                      TimeCase{"scomp", "attackTime", "0ms", -1},  // the marker 0
                      TimeCase{"vardelay", "baseDelay", "10ms", 100},
                      TimeCase{"vardelay", "baseDelay", "6553.5ms", -1}));  // the marker

// Two tracks: C-4 at velocity 100 with a half-row length beside A-4, then off at 50. The text is
// 13 lines, and the positions in the tests below count on from that.
constexpr const char* reuseSong =
    "tempo 120 4\n"
    "machine lead fungus tracks 2\n"
    "  unisonCount 1\n"
    "  envelope amp\n    3ms 1 0.5\n  end\n"
    "end\n"
    "output lead\n"
    "pattern lead hook\n"
    "  columns note velocity length\n"
    "  C-4 100 0.5r | A-4 . .\n"
    "  off 50 .     | .\n"
    "end\n";

// Transposing by 12 moves C-4 and A-4 up an octave, and velocity 0.5 halves 100 and 50 to 50 and
// 25. Lengths, off and empty cells stay as they are. hook itself is never played, yet it gives no
// warning, because other patterns are made from it.
TEST(PatternReuse, TransposesNotesAndScalesVelocitiesOnly) {
    const std::string text = std::string(reuseSong) +
                             "pattern lead up from hook transpose 12 velocity 0.5\n"
                             "pattern lead same from hook\n"
                             "sequence lead\n  1:1 play up\n  2:1 play same\nend\n";
    const auto result = compileSongText(text, "r.song");
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text();
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front().text();  // hook is a source
    const auto both = compileSongText(std::string(reuseSong) +
                                          "pattern lead up\n  columns note velocity length\n"
                                          "  C-5 50 0.5r | A-5 . .\n  off 25 . | .\nend\n"
                                          "pattern lead same\n  columns note velocity length\n"
                                          "  C-4 100 0.5r | A-4 . .\n  off 50 . | .\nend\n"
                                          "sequence lead\n  1:1 play up\n  2:1 play same\nend\n",
                                      "r.song");
    ASSERT_TRUE(both.ok()) << both.diagnostics.front().text();
    // Written out by hand, the same patterns give the same image.
    EXPECT_EQ(result.image, both.image);
}

struct ReuseMistake {
    const char* line;
    const char* location;
    const char* message;
};

class PatternReuseMistakes : public ::testing::TestWithParam<ReuseMistake> {};

TEST_P(PatternReuseMistakes, AreReportedOnTheLine) {
    const ReuseMistake& c = GetParam();
    const std::string text = std::string(reuseSong) +
                             "machine pan span\n  input lead\nend\n"
                             "pattern pan still\n  pan=64\nend\n" +
                             c.line + "\n";
    const auto result = compileSongText(text, "r.song");
    ASSERT_FALSE(result.ok());
    const std::string first = result.diagnostics.front().text();
    EXPECT_EQ(first.rfind(std::string("r.song:") + c.location + ": ", 0), 0u) << first;
    EXPECT_NE(first.find(c.message), std::string::npos) << first;
}

// Columns count from 1 in 'pattern lead up from ...': 22 is the source name, 27 the word after it,
// 36 the factor, and 37 just past a missing semitone count. An out-of-range transpose is reported
// at 'from' in column 17; the span cases are reported at column 16, which is 'from' on the pan
// line.
INSTANTIATE_TEST_SUITE_P(
    Table, PatternReuseMistakes,
    ::testing::Values(
        ReuseMistake{"pattern lead up from hoook", "20:22", "(did you mean 'hook'?)"},
        ReuseMistake{"pattern lead up from hook transpose 200", "20:17", "is no note"},
        ReuseMistake{"pattern lead up from hook transpose", "20:37", "expected semitones"},
        ReuseMistake{"pattern lead up from hook louder 2", "20:27", "expected transpose or velocity"},
        ReuseMistake{"pattern lead up from hook velocity -1", "20:36", "a velocity factor"},
        ReuseMistake{"pattern pan up from still transpose 2", "20:16", "span has no note column"},
        ReuseMistake{"pattern pan up from still velocity 2", "20:16",
                     "span has no velocity or volume column"}));

// songc itself: warnings on stderr, exit 0, or 2 with --werror; the reference.
class SongcTool : public ::testing::Test {
  protected:
    // Each test gets a directory named after it, emptied first so that files from an earlier run
    // cannot satisfy a check.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("songc_tool_" + std::string(::testing::UnitTest::GetInstance()
                                                ->current_test_info()
                                                ->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Runs the songc binary through the shell, sending stdout and stderr to files that out() and
    // err() read back. std::system's result goes through commandExitStatus before it is compared
    // with 0 or 2.
    int run(const std::string& args) {
        const std::string command = std::string(LUMBRISK_SONGC_BIN) + " " + args + " >" +
                                    (dir_ / "out.txt").string() + " 2>" +
                                    (dir_ / "err.txt").string();
        return commandExitStatus(std::system(command.c_str()));
    }
    std::string out() { return readText(dir_ / "out.txt"); }
    std::string err() { return readText(dir_ / "err.txt"); }
    std::filesystem::path dir_;
};

TEST_F(SongcTool, WarnsWithoutFailingUnlessAskedTo) {
    const std::filesystem::path song = dir_ / "w.song";
    std::ofstream(song) << reuseSong << "sequence lead\n  1:1 play hook\nend\n"
                        << "machine spare span\nend\n";
    EXPECT_EQ(run("--check " + song.string()), 0);
    EXPECT_NE(err().find("w.song:17:9: warning: spare never reaches the output"),
              std::string::npos)
        << err();
    EXPECT_EQ(run("--check --werror " + song.string()), 2);
    EXPECT_NE(err().find("warning: spare"), std::string::npos) << err();
    EXPECT_EQ(run("--werror " + song.string() + " -o " + (dir_ / "w.img").string()), 2);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "w.img"));
}

// --reference prints the same text as unitReference(), either whole or for one unit. An unknown
// unit gives exit status 2, and its name appears on stderr.
TEST_F(SongcTool, PrintsTheReferenceWholeOrByUnit) {
    ASSERT_EQ(run("--reference"), 0) << err();
    EXPECT_EQ(out(), unitReference());
    ASSERT_EQ(run("--reference sreverb"), 0) << err();
    EXPECT_EQ(out(), *unitReference("sreverb"));
    EXPECT_EQ(run("--reference fungos"), 2);
    EXPECT_NE(err().find("fungos"), std::string::npos);
}

}  // namespace
