// The trusting loader: block encodings, sizes, gains and lanes.
#include <gtest/gtest.h>

#include "engine/byte_order.h"
#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

// One row of the block-decoding table. The stored bytes begin with the count byte, size is the
// length of the expanded block, and consumed is how far the cursor must move. In these cases a
// count of 7 marks a whole block of size raw bytes, so consumed is 1 + size. Any other count n is
// followed by n indices and then n values, so consumed is 1 + 2n, and slots no index names read
// 255.
struct BlockCase {
    const char* name;
    std::vector<std::uint8_t> bytes;  // as stored, including the count byte
    std::size_t size;
    std::vector<std::uint8_t> expected;
    std::size_t consumed;
};

class ReadParamBlock : public ::testing::TestWithParam<BlockCase> {};

// The trailing 0xAB sits just past the stored bytes, so a decoder that overran would move the
// cursor beyond consumed. readParamBlock advances the cursor through its reference and returns the
// expanded block; for size zero it returns null without moving.
TEST_P(ReadParamBlock, ExpandsAndAdvances) {
    const BlockCase& c = GetParam();
    Song song;
    std::vector<std::uint8_t> bytes = c.bytes;
    bytes.push_back(0xAB);  // whatever follows must not be read
    const std::uint8_t* cursor = bytes.data();
    const std::uint8_t* block = readParamBlock(song, cursor, c.size);
    EXPECT_EQ(static_cast<std::size_t>(cursor - bytes.data()), c.consumed);
    if (c.size == 0) {
        EXPECT_EQ(block, nullptr);
        return;
    }
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(block, block + c.size), c.expected);
}

// Worked sparse case: count 2, then indices 4 and 0, then values 10 and 20. So slot 4 gets 10,
// slot 0 gets 20, and slots 1 to 3 stay 255. With the repeated index 1, 10 is written first and 20
// overwrites it. A count byte of 7 stays whole even when the rest would also read as a sparse
// list.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadParamBlock,
    ::testing::Values(
        BlockCase{"whole", {7, 1, 2, 3}, 3, {1, 2, 3}, 4},
        BlockCase{
            "wholeEvenWhenItLooksSparse", {7, 0, 9, 9, 9, 9, 9, 9}, 7, {0, 9, 9, 9, 9, 9, 9}, 8},
        BlockCase{"sparseEmpty", {0}, 5, {255, 255, 255, 255, 255}, 1},
        BlockCase{"sparse", {2, 4, 0, 10, 20}, 5, {20, 255, 255, 255, 10}, 5},
        BlockCase{"sparseRepeatedIndexLaterWins", {2, 1, 1, 10, 20}, 3, {255, 20, 255}, 5},
        BlockCase{"sizeZeroReadsNothing", {}, 0, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The loaded song has three machines with the master at index 0, so data.machines[i] loads as
// machines[i + 1]. The machine indices in outputs and inputs (1 and 2) count the master. Output
// gains are scaled by 0.9 as a double product and then rounded to float.
TEST(Loader, MasterMachinesGainsAndLanes) {
    SongData data = singleMachineSong(spanType, 0, 10);
    data.master.outputs[0] = {1, 1.0f, -2.0f};
    data.machines.push_back(newMachine(spanType));
    data.machines[0].inputs.push_back({2, 0.5f, 77});
    data.machines[0].patterns.push_back({0, {newRow(data.machines[0])}});
    data.machines[0].patterns[0].rows[0].gains = {16384};
    data.master.patterns.push_back({0, {newTempoRow(0xFFFF, 0xFF)}});
    data.header0 = -123456;  // unread header fields may hold anything
    data.header1 = 0x7FFFFFFF;
    for (int t = 0; t < 3; ++t)
        data.tracks.push_back({1, {{0, 16}}});
    // The inserted track names machine 0, the master, between the three tracks of machine 1. Lanes
    // are numbered separately per machine: machine 1's tracks get 0, 1 and 2 in order, and the
    // master's single track gets 0.
    data.tracks.insert(data.tracks.begin() + 1, SequenceTrackData{0, {{0, 16}}});

    auto song = loadData(data);
    ASSERT_EQ(song->machines.size(), 3u);
    EXPECT_EQ(song->outputs[0].gainLeft, static_cast<float>(1.0 * 0.9));
    EXPECT_EQ(song->outputs[0].gainLeft, 0.9f);
    EXPECT_EQ(song->outputs[0].gainRight, static_cast<float>(-2.0 * 0.9));
    EXPECT_EQ(song->outputs[0].machine, song->machines[1].get());

    Machine& m = *song->machines[1];
    EXPECT_EQ(m.inputCount, 1);
    EXPECT_EQ(m.inputs[0], song->machines[2].get());
    EXPECT_EQ(m.inputGains[0], 0.5f);
    ASSERT_EQ(m.patterns.size(), 1u);
    EXPECT_EQ(readI16(m.patterns[0].rows[0].gainColumn), 16384);
    EXPECT_EQ(song->songLength, 10u);

    // Lanes are handed out per machine in image order.
    EXPECT_EQ(m.laneCount, 3);
    EXPECT_EQ(song->machines[0]->laneCount, 1);
    EXPECT_EQ(song->tracks[0].lane, 0);
    EXPECT_EQ(song->tracks[1].lane, 0);  // the master's
    EXPECT_EQ(song->tracks[2].lane, 1);
    EXPECT_EQ(song->tracks[3].lane, 2);
    // 5512 is what the tick formula below gives for a product of 480, whose exact quotient 5512.5
    // is truncated.
    EXPECT_EQ(song->samplesPerTick, 5512);
}

// newRow leaves the global parameter at 255, which is what the second row reads back after either
// encoding.
TEST(Loader, WholeAndSparseImagesLoadTheSameBlocks) {
    SongData data = singleMachineSong(spanType, 0, 4);
    data.machines[0].defaultGlobal = {100};
    RowData row = newRow(data.machines[0]);
    row.global = {30};
    data.machines[0].patterns.push_back({1, {row, newRow(data.machines[0])}});
    for (BlockEncoding encoding : {BlockEncoding::whole, BlockEncoding::sparse}) {
        auto song = loadData(data, encoding);
        const Machine& m = *song->machines[1];
        EXPECT_EQ(m.defaults.globalParams[0], 100);
        EXPECT_EQ(m.patterns[0].rows[0].globalParams[0], 30);
        EXPECT_EQ(m.patterns[0].rows[1].globalParams[0], 255);
    }
    // The smallest form of a one-byte block is whole (two bytes) rather than sparse (three).
    std::vector<std::uint8_t> out;
    writeParamBlock(out, std::vector<std::uint8_t>{30});
    EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 30}));
    out.clear();
    std::vector<std::uint8_t> seven(16, 0xFF);
    for (int i = 0; i < 7; ++i)
        seven[i] = static_cast<std::uint8_t>(i);
    // Seven set values out of sixteen would take 1 + 14 = 15 bytes as a sparse list. A count byte
    // of 7 already means whole, so the writer falls back to whole: 1 + 16 = 17 bytes.
    writeParamBlock(out, seven, BlockEncoding::sparse);
    EXPECT_EQ(out[0], 7);  // never a sparse list of exactly seven
    EXPECT_EQ(out.size(), 17u);
}

// storeImage must change at least this mix of bytes, and restoreImage undoes it in place over the
// given length.
TEST(Loader, RestoreUndoesStore) {
    std::vector<std::uint8_t> image = {0, 1, 0x5A, 0xA5, 0xFF};
    std::vector<std::uint8_t> stored = storeImage(image);
    EXPECT_NE(stored, image);
    restoreImage(stored.data(), stored.size());
    EXPECT_EQ(stored, image);
}

// All three cases fit 2646000 / (first × second), that is 44100 × 60 over the product. For
// example, 125 × 4 = 500 gives 5292 and 120 × 6 = 720 gives 3675.
TEST(Factory, TickLengthFromTheMasterBlock) {
    EXPECT_EQ(tickLengthFor(125, 4), 5292);
    EXPECT_EQ(tickLengthFor(120, 6), 3675);
    EXPECT_EQ(tickLengthFor(1, 1), 2646000);
}

}  // namespace
