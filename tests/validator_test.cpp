// The validator refuses every kind of malformed image with a message and an
// offset, and never reads past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/byte_order.h"
#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

// Three span machines: 1 <- 2 <- 3, tempo patterns, a lane on each.
SongData goodSong() {
    // Index 0 of `machines` is machine 1, since the master is numbered 0, so these two lines wire
    // machine 1 to take input from machine 2 and machine 2 from machine 3; each spoiler below
    // refers to machines by that numbering.
    SongData data = singleMachineSong(spanType, 0, 64);
    data.machines.push_back(newMachine(spanType));
    data.machines.push_back(newMachine(spanType));
    data.machines[0].inputs = {{2, 1.0f, 0}};
    data.machines[1].inputs = {{3, 0.5f, 0}};
    for (MachineData& m : data.machines) {
        RowData row = newRow(m);
        row.global = {40};
        m.patterns.push_back({0, {row, newRow(m)}});
    }
    data.master.patterns.push_back({0, {newTempoRow(130, 0xFF), newTempoRow(0xFFFF, 0xFF)}});
    // Each track names a machine and lists events; an event code of 16 starts pattern 0 and 17
    // starts pattern 1, which the missingPattern and emptyPattern cases rely on.
    data.tracks = {{0, {{0, 16}}}, {1, {{0, 16}, {8, 0}}}, {2, {{4, 16}, {9, 1}}}, {3, {{2, 16}}}};
    return data;
}

struct BadCase {
    const char* name;
    // Takes the good song and breaks exactly one rule, so the message found must come from that
    // change.
    std::function<void(SongData&)> spoil;
    const char* message;  // a part of the expected message
};

class ValidatorRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(ValidatorRefuses, WithAMessage) {
    SongData data = goodSong();
    GetParam().spoil(data);
    // Validation runs on the written bytes, not on `data`, so every spoil must still be writable
    // as an image.
    const std::vector<std::uint8_t> image = writeImage(data);
    auto error = validateImage(image);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find(GetParam().message), std::string::npos) << error->text();
    // The offset may equal the image size, which covers errors found at the end of the data.
    EXPECT_LE(error->offset, image.size());
    EXPECT_NE(error->text().find("(offset " + std::to_string(error->offset) + ")"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Invariants, ValidatorRefuses,
    ::testing::Values(
        BadCase{"inputBeyondTheSong", [](SongData& d) { d.machines[0].inputs[0].machine = 9; },
                "machine 1: input 0 names machine 9, but the song has 4 machines"},
        BadCase{"inputNamesTheMaster", [](SongData& d) { d.machines[0].inputs[0].machine = 0; },
                "input 0 names machine 0"},
        BadCase{"outputBeyondTheSong", [](SongData& d) { d.master.outputs[0].machine = 4; },
                "machine 0: output 0 names machine 4"},
        BadCase{"negativeOutput", [](SongData& d) { d.master.outputs[0].machine = -1; },
                "names machine -1"},
        BadCase{"tooManyInputs",
                [](SongData& d) {
                    // Each row's gains are set to match the 65 inputs, so the input limit is the
                    // only rule broken.
                    d.machines[0].inputs.assign(65, {2, 1.0f, 0});
                    for (auto& p : d.machines[0].patterns)
                        for (auto& r : p.rows)
                            r.gains.assign(65, -1);
                },
                "65 inputs, at most 64"},
        BadCase{"tooManyOutputs",
                [](SongData& d) {
                    // The master keeps its place and gets 65 outputs to machine 1, so only the
                    // output limit is broken.
                    d.master.outputs.assign(65, {1, 1, 1});
                },
                "65 outputs, at most 64"},
        BadCase{"tooManyMachines",
                [](SongData& d) { d.machines.resize(maxMachines, newMachine(spanType)); },
                "the song has 513 machines, at most 512 allowed"},
        BadCase{"cycle",
                [](SongData& d) {
                    // Machine 3 now reads machine 1, closing 1 <- 2 <- 3 <- 1.
                    d.machines[2].inputs = {{1, 1.0f, 0}};
                },
                "closes a cycle"},
        BadCase{"selfInput",
                [](SongData& d) {
                    d.machines[2].inputs = {{3, 1.0f, 0}};
                },
                "closes a cycle"},
        BadCase{"secondMaster", [](SongData& d) { d.machines[2].type = 0; },
                "machine 3: only machine 0 may be the master"},
        BadCase{"unknownType", [](SongData& d) { d.machines[2].type = 9; },
                "machine 3: type 9 is not a unit type"},
        BadCase{"nineLanes",
                [](SongData& d) {
                    // Machine 2 already has one track, so eight more make nine.
                    for (int i = 0; i < 8; ++i)
                        d.tracks.push_back({2, {}});
                },
                "machine 2 has more than 8 sequence tracks"},
        BadCase{"trackOnMissingMachine", [](SongData& d) { d.tracks[0].machine = 4; },
                "sequence track 0 names machine 4"},
        BadCase{"missingPattern", [](SongData& d) { d.tracks[1].events[0].code = 17; },
                "starts pattern 1, but machine 1 has 1 patterns"},
        BadCase{"emptyPattern",
                [](SongData& d) {
                    d.machines[1].patterns.push_back({});
                    // Machine 2's second pattern has no rows; code 17 asks the track to start it.
                    d.tracks[2].events[0].code = 17;
                },
                "which has no rows"},
        BadCase{"zeroStartTempo", [](SongData& d) { d.master.beatsPerMinute = 0; },
                "start tempo 0 beats per minute"},
        BadCase{"startTempoTooFast",
                [](SongData& d) {
                    d.master.beatsPerMinute = 60000;
                    // 60000 x 45 = 2700000 ticks per minute, above the 2646000 limit named in the
                    // message.
                    d.master.ticksPerBeat = 45;
                },
                "is outside 1 ... 2646000"},
        BadCase{"tempoRowOfZeroTicks",
                [](SongData& d) { d.master.patterns[0].rows[1] = newTempoRow(0xFFFF, 0); },
                "master pattern 0 row 1: tempo 120 beats per minute x 0 ticks per beat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Validator, AcceptsGoodImagesAndReadsThemBack) {
    const SongData data = goodSong();
    for (BlockEncoding encoding :
         {BlockEncoding::smallest, BlockEncoding::whole, BlockEncoding::sparse}) {
        // For each encoding, writing the song, reading it back and writing it again must give the
        // same bytes.
        const std::vector<std::uint8_t> image = writeImage(data, encoding);
        SongData back;
        auto error = readImage(image, &back);
        ASSERT_FALSE(error.has_value()) << error->text();
        EXPECT_EQ(writeImage(back, encoding), image);
    }
}

TEST(Validator, OffsetPointsAtTheBadField) {
    SongData data = goodSong();
    // The large value lets the test check that the reported offset lands on these four bytes.
    data.machines[1].inputs[0].machine = 1234567;
    const std::vector<std::uint8_t> image = writeImage(data);
    auto error = validateImage(image);
    ASSERT_TRUE(error.has_value());
    ASSERT_LE(error->offset + 4, image.size());
    EXPECT_EQ(readI32(image.data() + error->offset), 1234567);
}

TEST(Validator, SparseIndexOutsideTheBlock) {
    SongData data = goodSong();
    data.machines[0].defaultGlobal = {0xC3};
    std::vector<std::uint8_t> image = writeImage(data, BlockEncoding::sparse);
    // 0xC3 is set as the default global, so this three-byte sequence marks the sparse entry to
    // edit.
    const std::uint8_t entry[] = {1, 0, 0xC3};  // count 1, index 0, value
    auto at = std::search(image.begin(), image.end(), std::begin(entry), std::end(entry));
    ASSERT_NE(at, image.end());
    // The index byte becomes 1, one past the single byte of a span block; the expected offset is
    // that index byte, one past the count.
    at[1] = 1;  // a span block has one byte
    auto error = validateImage(image);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("lists byte 1, but the block has 1 bytes"), std::string::npos);
    EXPECT_EQ(error->offset, static_cast<std::size_t>(at - image.begin()) + 1);
}

TEST(Validator, EveryTruncationIsRefused) {
    const std::vector<std::uint8_t> image = writeImage(goodSong());
    // Every prefix shorter than the full image, including the empty one, must be refused, with an
    // offset no larger than the prefix.
    for (std::size_t length = 0; length < image.size(); ++length) {
        // A copy of exactly `length` bytes, so a read past its end is caught by sanitizers.
        std::vector<std::uint8_t> cut(image.begin(), image.begin() + length);
        auto error = validateImage(cut);
        ASSERT_TRUE(error.has_value()) << length;
        EXPECT_LE(error->offset, length);
    }
}

// Rows of an equalizer with no bands and no inputs take no image bytes, so a
// few bytes could otherwise ask for billions of rows.
std::vector<std::uint8_t> emptyRowsImage(int patterns) {
    SongData data = singleMachineSong(static_cast<std::uint8_t>(UnitType::parameq), 0, 10);
    data.machines[0].patterns.assign(patterns, PatternData{0, {RowData{}}});
    std::vector<std::uint8_t> image = writeImage(data);
    // The pattern headers (row count, flag) come right before the 14-byte song
    // header; make each pattern 65535 rows long.
    auto at = image.end() - 14 - 3 * patterns;
    for (int p = 0; p < patterns; ++p, at += 3) {
        // Checks the layout before patching, so a change in the header format fails here instead
        // of corrupting other bytes.
        EXPECT_EQ(at[0], 1);
        at[0] = at[1] = 0xFF;
    }
    return image;
}

TEST(Validator, BoundsRowsThatTakeNoBytes) {
    // Each row counts 100 bytes: 10 x 65535 rows stay within 64 MB, 11 do not.
    auto error = validateImage(emptyRowsImage(11));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("would take more than 64 MB as song text"), std::string::npos)
        << error->message;

    EXPECT_FALSE(validateImage(emptyRowsImage(10)).has_value());
    auto song = loadSong(emptyRowsImage(10));
    // The song loads with all 65535 rows in pattern 9, the last of the ten.
    EXPECT_EQ(song->machines[1]->patterns[9].rowCount, 65535);
}

}  // namespace
