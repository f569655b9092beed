// The song compiler and the validator share their bounds: every image the
// validator accepts decompiles into text no larger than its pattern rows are
// counted at, and that text compiles back to the same image.
#include <gtest/gtest.h>

#include "engine/image_writer.h"
#include "engine/song.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "songtext/song_text.h"

using namespace lumbrisk;

namespace {

constexpr auto fungus = static_cast<std::uint8_t>(UnitType::fungus);

struct RowShape {
    const char* name;
    int inputs;
    int tracks;
    bool filled;  // every gain and byte set, or every row empty
};

// One fungus of `tracks` tracks and `inputs` inputs playing one pattern of
// `rows` rows of the given shape, among 64 more machines to take inputs from.
SongData shapedSong(const RowShape& shape, int rows) {
    SongData d;
    d.master.outputs.push_back({1, 1.0f, 1.0f});
    for (int i = 0; i < 65; ++i) {
        d.machines.push_back(newMachine(fungus, i == 0 ? shape.tracks : 0));
        d.machines.back().staticData.assign(10, 0);  // five empty envelopes
    }
    MachineData& m = d.machines[0];
    for (int k = 0; k < shape.inputs; ++k)
        m.inputs.push_back({2 + k, 1.0f, 0});
    PatternData pattern;
    for (int r = 0; r < rows; ++r) {
        RowData row = newRow(m);
        if (shape.filled) {
            std::fill(row.gains.begin(), row.gains.end(), -16001);
            std::fill(row.global.begin(), row.global.end(), 200);
            std::fill(row.track.begin(), row.track.end(), 100);
        }
        pattern.rows.push_back(row);
    }
    m.patterns.push_back(pattern);
    d.tracks.push_back({1, {{0, eventFirstPattern}}});
    d.songLength = 10;
    return d;
}

class SongcLimits : public ::testing::TestWithParam<RowShape> {};

TEST_P(SongcLimits, RowsDecompileWithinTheirCountAndCompileBack) {
    const RowShape& shape = GetParam();
    const std::size_t rowCost = patternRowCost(shape.inputs, 48, 5 * shape.tracks);
    // A full grid (up to 256 rows) and the sparse form beyond it.
    for (int rows : {256, 300}) {
        const std::vector<std::uint8_t> image = writeImage(shapedSong(shape, rows));
        ASSERT_FALSE(validateImage(image).has_value());
        const std::vector<std::uint8_t> without = writeImage(shapedSong(shape, 0));
        const auto text = songc::decompileImage(image);
        const auto base = songc::decompileImage(without);
        ASSERT_TRUE(text.ok()) << text.error;
        EXPECT_LE(text.text.size() - base.text.size(), rows * rowCost) << rows << " rows";
        const auto back = songc::compileSongText(text.text, "decompiled.song");
        ASSERT_TRUE(back.ok()) << back.diagnostics.front().text();
        EXPECT_EQ(back.image, image);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SongcLimits,
                         ::testing::Values(RowShape{"emptyWideGrid", 0, 16, false},
                                           RowShape{"everythingSet", 64, 16, true},
                                           RowShape{"gainsAndGlobals", 64, 0, true},
                                           RowShape{"tracksAndGlobals", 0, 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows beyond the shared bound: refused by the validator and by the compiler
// alike, the compiler before it holds them.
TEST(SongcLimits, BothRefuseRowsBeyondTheBound) {
    SongData d = shapedSong({"wide", 0, 16, false}, 0);
    const std::size_t rowCost = patternRowCost(0, 48, 5 * 16);
    const std::size_t rows = maxPatternCost / rowCost + 1;
    PatternData pattern;
    pattern.rows.assign(65535, newRow(d.machines[0]));
    for (std::size_t left = rows; left > 0; left -= std::min<std::size_t>(left, 65535)) {
        pattern.rows.resize(std::min<std::size_t>(left, 65535), newRow(d.machines[0]));
        d.machines[0].patterns.push_back(pattern);
    }
    const auto error = validateImage(writeImage(d));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("more than 64 MB as song text"), std::string::npos)
        << error->message;

    std::string text = "tempo 120 4\nmachine wide fungus tracks 16\nend\n";
    for (std::size_t p = 0; p * 65535 < rows; ++p)
        text += "pattern wide p" + std::to_string(p) + "\n  rows 65535\nend\n";
    const auto compiled = songc::compileSongText(text, "wide.song");
    ASSERT_FALSE(compiled.ok());
    EXPECT_NE(compiled.diagnostics.front().message.find("too large"), std::string::npos)
        << compiled.diagnostics.front().text();
}

}  // namespace
