// Ticks, chunks, sequence events, tempo rows and the song's end.
#include <gtest/gtest.h>

#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

// 2,646,000 / (13230 x 4) = 50 frames per tick.
constexpr std::uint16_t bpmFor50 = 13230;

// Builds a one-machine song at 50 frames per tick whose `patterns` patterns each hold `rows` rows.
// Row r of pattern p carries the global value 10 * p + r, so each update the unit records names
// the pattern and row it came from: pattern 1, row 1 records 11.
SongData recordedSong(std::uint32_t ticks, int patterns = 1, int rows = 1) {
    SongData data = singleMachineSong(spanType, 0, ticks, bpmFor50, 4);
    MachineData& m = data.machines[0];
    for (int p = 0; p < patterns; ++p) {
        PatternData pattern;
        for (int r = 0; r < rows; ++r) {
            RowData row = newRow(m);
            row.global = {static_cast<std::uint8_t>(10 * p + r)};
            pattern.rows.push_back(row);
        }
        m.patterns.push_back(pattern);
    }
    return data;
}

// At 50 frames per tick, 128 frames start ticks at frames 0, 50 and 100, so the unit sees chunks
// of 50, 50 and 28 and currentTick counts the three started ticks. The next 128 frames first
// finish the third tick (22) and then start ticks at 150, 200 and 250. A request for zero frames
// renders nothing.
TEST(Sequencer, ChunksNeverCrossATick) {
    auto song = loadData(recordedSong(100));
    RecordingUnit& unit = record(*song, 1);
    std::int16_t out[2 * 128];
    EXPECT_EQ(renderFrames(*song, out, 128), 128);
    EXPECT_EQ(song->currentTick, 3u);
    ASSERT_EQ(unit.calls.size(), 3u);
    EXPECT_EQ(unit.calls[0].frames, 50);
    EXPECT_EQ(unit.calls[1].frames, 50);
    EXPECT_EQ(unit.calls[2].frames, 28);
    renderFrames(*song, out, 128);
    EXPECT_EQ(unit.calls[3].frames, 22);  // the rest of the third tick
    EXPECT_EQ(song->currentTick, 6u);     // ticks began at frames 0, 50, ..., 250
    EXPECT_EQ(renderFrames(*song, out, 0), 0);
}

// Three ticks last 150 frames: the first call gives 128, and the second gives only the remaining
// 22 and sets songEnded. The 77 sentinel shows that frames past those returned are not touched. A
// song of zero ticks ends on the first call without writing anything.
TEST(Sequencer, SongEndStopsEarlyAndStaysEnded) {
    auto song = loadData(recordedSong(3));
    std::int16_t out[2 * 128];
    EXPECT_EQ(renderFrames(*song, out, 128), 128);
    EXPECT_FALSE(song->songEnded);
    std::fill(std::begin(out), std::end(out), 77);
    EXPECT_EQ(renderFrames(*song, out, 128), 22);
    EXPECT_TRUE(song->songEnded);
    EXPECT_EQ(out[2 * 22], 77);  // the rest is left unwritten
    EXPECT_EQ(renderFrames(*song, out, 128), 0);

    auto empty = loadData(recordedSong(0));
    std::fill(std::begin(out), std::end(out), 77);
    EXPECT_EQ(renderFrames(*empty, out, 128), 0);
    EXPECT_TRUE(empty->songEnded);
    EXPECT_EQ(out[0], 77);
}

// Each case names, for machine 1 after one startTick, whether it ends up muted and whether lane 0
// holds a pattern.
struct EventCase {
    const char* name;
    std::vector<SequenceTrackData> tracks;  // all on machine 1, events at tick 0
    bool muted;
    bool lanePlaying;
};

class SequenceEvents : public ::testing::TestWithParam<EventCase> {};

// The mute is cleared first so that only the events of tick 0 decide it.
TEST_P(SequenceEvents, ApplyInTrackAndListOrder) {
    const EventCase& c = GetParam();
    SongData data = recordedSong(10);
    data.tracks = c.tracks;
    auto song = loadData(data);
    Machine& m = *song->machines[1];
    m.muted = 0;
    startTick(*song);
    EXPECT_EQ(m.muted == 1, c.muted);
    EXPECT_EQ(m.lanePattern[0] != nullptr, c.lanePlaying);
}

// Each event pairs a tick with a code. On tick 0, events at other ticks (1, -1, 7) are skipped,
// and a later event overrides an earlier one whether it comes later in its own list or in a later
// track.
INSTANTIATE_TEST_SUITE_P(
    Codes, SequenceEvents,
    ::testing::Values(
        EventCase{"muteThenStartUnmutes", {{1, {{0, 0}}}, {1, {{0, 16}}}}, false, false},
        EventCase{"startThenMuteMutes", {{1, {{0, 16}}}, {1, {{0, 0}}}}, true, true},
        EventCase{"startThenStopFreesTheLane", {{1, {{0, 16}, {0, 1}}}}, false, false},
        EventCase{"unusedCodesDoNothing", {{1, {{0, 5}, {0, 15}}}}, false, false},
        EventCase{"otherTicksAreIgnored", {{1, {{1, 16}, {-1, 0}}}}, false, false},
        EventCase{"unsortedEventsStillFire", {{1, {{7, 1}, {0, 16}}}}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Five 50-frame renders run ticks 0 to 4. Tick 1 applies lane 0's row 0. Tick 2 applies lane 0's
// row 1 and then lane 1's row 10, in lane order. Tick 3 applies lane 1's row 11. After that both
// patterns are exhausted, so no further updates are recorded.
TEST(Sequencer, RowsApplyOncePerTickInLaneOrder) {
    SongData data = recordedSong(8, 2, 2);
    // Lane 0 plays pattern 0 (rows 0, 1) from tick 1; lane 1 plays pattern 1 (rows 10, 11) from
    // tick 2.
    data.tracks.push_back({1, {{1, 16}}});
    data.tracks.push_back({1, {{2, 17}}});
    auto song = loadData(data);
    RecordingUnit& unit = record(*song, 1);
    std::int16_t out[2 * 50];
    for (int tick = 0; tick < 5; ++tick)
        renderFrames(*song, out, 50);
    EXPECT_EQ(unit.updates, (std::vector<std::uint8_t>{0, 1, 10, 11}));
    EXPECT_EQ(song->machines[1]->lanePattern[0], nullptr);  // free after its last row
}

// Row gains set machine 1's input gains: 16384 gives 1.0 and -16384 gives -1.0. -1 leaves the
// input's loaded 0.75, and 0 sets 0.0.
TEST(Sequencer, GainColumnsSetInputGains) {
    SongData data = recordedSong(4);
    data.machines.push_back(newMachine(spanType));
    MachineData& m = data.machines[0];
    m.inputs = {{2, 0.25f, 0}, {2, 0.5f, 0}, {2, 0.75f, 0}, {2, 1.0f, 0}};
    RowData row = newRow(m);
    row.gains = {16384, -16384, -1, 0};
    m.patterns = {{0, {row}}};
    data.tracks.push_back({1, {{0, 16}}});
    auto song = loadData(data);
    std::int16_t out[2 * 50];
    renderFrames(*song, out, 50);
    EXPECT_EQ(song->machines[1]->inputGains, (std::vector<float>{1.0f, -1.0f, 0.75f, 0.0f}));
}

// Frames per tick are 2,646,000 / (bpm x ticks per beat), truncated, with a marker field taking
// the start value. Tick 0 has no row, so 120 x 4 gives 5512. Tick 1 uses 60 x 4 for 11025, and
// tick 2 uses 120 x 2 for 11025. Tick 3 is all markers, giving 5512. Tick 4 comes after the last
// row, giving 5512.
TEST(Sequencer, TempoRowsFallBackToTheStartTempo) {
    SongData data = recordedSong(10);
    data.master.beatsPerMinute = 120;  // 5512 frames per tick
    data.master.patterns.push_back(
        {0, {newTempoRow(60, 0xFF), newTempoRow(0xFFFF, 2), newTempoRow(0xFFFF, 0xFF)}});
    data.tracks.push_back({0, {{1, 16}}});
    data.tracks.push_back({0, {{1, 16}}});  // master lane 1: plays, but has no effect
    auto song = loadData(data);
    std::vector<std::int32_t> lengths;
    for (int tick = 0; tick < 5; ++tick) {
        startTick(*song);
        lengths.push_back(song->samplesPerTick);
    }
    EXPECT_EQ(lengths, (std::vector<std::int32_t>{5512, 11025, 11025, 5512, 5512}));
}

}  // namespace
