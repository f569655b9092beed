// Songs built in code for tests, fuzz seeds and benchmarks (no test framework
// needed to use them).
#pragma once

#include "engine/song_data.h"
#include "engine/unit_type.h"

namespace lumbrisk::testing {

constexpr std::uint8_t spanType = static_cast<std::uint8_t>(UnitType::span);

// A song with one machine of `type` on the master's output, the given tempo and length.
SongData singleMachineSong(std::uint8_t type, std::uint16_t trackCount, std::uint32_t ticks,
                           std::uint16_t bpm = 120, std::uint8_t tpb = 4);

// A song whose eight sequence tracks hold `events` events in all, most of
// them out of order, over `ticks` ticks of 441 frames (100 ticks a second):
// the heaviest sequence an image may carry, for the sequencer's event lookup.
SongData manyEventSong(std::size_t events, std::uint32_t ticks);

}  // namespace lumbrisk::testing
