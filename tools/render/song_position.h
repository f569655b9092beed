// Positions in a song as a user writes them on the command line, turned into
// ticks: "BAR" or "BAR:BEAT", both counted from 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrisk {

// What a position is measured in. The place to add named positions.
struct PositionContext {
    int beatsPerBar = 4;
    int ticksPerBeat = 4;
};

// The tick at which `text` begins; nullopt with `error` set when it is not a
// position of this song.
std::optional<std::uint32_t> parsePosition(std::string_view text, const PositionContext& context,
                                           std::string& error);

}  // namespace lumbrisk
