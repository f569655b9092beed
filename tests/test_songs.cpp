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

}  // namespace lumbrisk::testing
