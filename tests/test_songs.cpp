// Songs built in code.
#include "test_songs.h"

namespace lumbrisk::testing {

SongData singleMachineSong(std::uint8_t type, std::uint16_t trackCount, std::uint32_t ticks,
                           std::uint16_t bpm, std::uint8_t tpb) {
    SongData song;
    song.master.beatsPerMinute = bpm;
    song.master.ticksPerBeat = tpb;
    song.master.outputs.push_back({1, 1.0f, 1.0f});
    song.machines.push_back(newMachine(type, trackCount));
    song.songLength = ticks;
    return song;
}

// With bpm 1500 and 4 ticks a beat every tick is short, so a long song stays quick to play
// through.
SongData manyEventSong(std::size_t events, std::uint32_t ticks) {
    // 2,646,000 / (1500 x 4) = 441 frames per tick.
    SongData song = singleMachineSong(spanType, 0, ticks, 1500, 4);
    MachineData& m = song.machines[0];
    for (int p = 0; p < 4; ++p) {
        PatternData pattern;
        // Pattern p gets p + 1 rows, and row r of it the global byte 40 * p + r; pattern 2, row 1
        // gets 81, so no two rows hold the same value.
        for (int r = 0; r <= p; ++r) {
            RowData row = newRow(m);
            row.global = {static_cast<std::uint8_t>(40 * p + r)};
            pattern.rows.push_back(row);
        }
        m.patterns.push_back(pattern);
    }
    constexpr int lanes = 8;
    // A fixed linear congruential generator gives the same song for the same arguments; the low 8
    // bits are dropped because they repeat with short periods.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int lane = 0; lane < lanes; ++lane) {
        SequenceTrackData track{1, {}};
        // The first events % 8 lanes take one event more: 20 events give 3, 3, 3, 3, 2, 2, 2, 2.
        const std::size_t count =
            events / lanes + (static_cast<std::size_t>(lane) < events % lanes);
        for (std::size_t e = 0; e < count; ++e) {
            // Every code: mute, stop, an unused one and the four patterns;
            // ticks anywhere in the song, a few before it.
            static constexpr std::uint32_t codes[] = {0, 1, 5, 16, 17, 18, 19, 16};
            // 16 sits in the table twice, so it is drawn one time in four.
            const std::uint32_t code = codes[next() % 8];
            // Ticks run from -2 to ticks - 1; for ticks = 10, next() % 12 - 2 gives -2 through 9.
            const auto tick = static_cast<std::int32_t>(next() % (ticks + 2)) - 2;
            track.events.push_back({tick, code});
        }
        song.tracks.push_back(track);
    }
    return song;
}

}  // namespace lumbrisk::testing
