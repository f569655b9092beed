// The sequencer finds each tick's events through its per-track index: the
// same lanes, mutes and rows as looking at every event at every tick, for
// unsorted events, shared ticks, ticks before the song and positions set back.
#include <gtest/gtest.h>

#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/validator.h"
#include "song_fixtures.h"
#include "test_songs.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

struct LaneState {
    std::vector<long> patterns;  // by index, the songs being separate copies; -1: none
    std::vector<int> rows;
    int muted;
    bool operator==(const LaneState&) const = default;
};

LaneState laneState(const Song& song, std::size_t machine) {
    const Machine& m = *song.machines[machine];
    LaneState s{{}, {}, m.muted};
    for (int lane = 0; lane < lanesPerMachine; ++lane) {
        s.patterns.push_back(m.lanePattern[lane] == nullptr
                                 ? -1
                                 : static_cast<long>(m.lanePattern[lane] - m.patterns.data()));
        s.rows.push_back(m.laneRow[lane]);
    }
    return s;
}

// Runs the boundary work of `ticks` ticks on the indexed song and on a copy
// whose tracks are left unindexed (every event looked at every tick), with
// the rows a playing lane applies, and compares the lanes after every tick.
void expectSameAsScanning(const SongData& data, std::uint32_t ticks, std::uint32_t restartAt) {
    const std::vector<std::uint8_t> image = writeImage(data);
    ASSERT_FALSE(validateImage(image).has_value());
    auto indexed = loadSong(image);
    auto scanned = loadSong(image);
    for (SequenceTrack& t : scanned->tracks)
        t.byTick.clear();
    auto step = [](Song& song) {
        startTick(song);
        for (int lane = 0; lane < lanesPerMachine; ++lane) {
            Machine& m = *song.machines[1];
            if (m.lanePattern[lane] != nullptr &&
                ++m.laneRow[lane] >= m.lanePattern[lane]->rowCount)
                m.lanePattern[lane] = nullptr;
        }
    };
    for (std::uint32_t tick = 0; tick < ticks; ++tick) {
        if (tick == restartAt) {
            // Back to the start, as a tool that plays a part twice would.
            indexed->currentTick = 0;
            scanned->currentTick = 0;
        }
        step(*indexed);
        step(*scanned);
        ASSERT_EQ(laneState(*indexed, 1), laneState(*scanned, 1)) << "tick " << tick;
    }
}

struct IndexCase {
    const char* name;
    std::size_t events;
    std::uint32_t songTicks;
    std::uint32_t ticksRun;
    std::uint32_t restartAt;
};

class SequenceIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(SequenceIndex, FiresWhatAScanOfEveryEventFires) {
    const IndexCase& c = GetParam();
    expectSameAsScanning(manyEventSong(c.events, c.songTicks), c.ticksRun, c.restartAt);
}

INSTANTIATE_TEST_SUITE_P(Songs, SequenceIndex,
                         ::testing::Values(IndexCase{"fewEvents", 40, 30, 40, UINT32_MAX},
                                           IndexCase{"manyPerTick", 5000, 50, 60, UINT32_MAX},
                                           IndexCase{"setBack", 3000, 200, 300, 150},
                                           // The most an image may hold: 2^20 events.
                                           IndexCase{"mostEvents", maxSongEvents, 1u << 16, 400,
                                                     300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceIndex, TheValidatorCapsTheEvents) {
    SongData data = manyEventSong(maxSongEvents, 100);
    EXPECT_FALSE(validateImage(writeImage(data)).has_value());
    data.tracks[3].events.push_back({0, 0});
    const auto error = validateImage(writeImage(data));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("more than 1048576 sequence events"), std::string::npos)
        << error->message;
}

}  // namespace
