// Positions in a song as a user writes them on the command line, turned into
// ticks: "BAR" or "BAR:BEAT", both counted from 1, or a section's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "songtext/sections.h"

namespace lumbrisk {

// What a position is measured in, and the song's named sections (whose bar
// length, `sections.beatsPerBar`, the bar positions use too).
struct PositionContext {
    songc::SongSections sections;
    int ticksPerBeat = 4;
    std::uint32_t songLength = 0;
};

// A position names a span (a bar, a beat or a section): a range starts where
// the span starts and ends where it ends, so the span is included either way.
enum class PositionEdge { start, end };

// The context of a song opened in a session: its sections, and bars and
// beats in the ticks of its start tempo.
class SongSource;
PositionContext positionContext(const SongSource& source);

// The tick `text` stands for; nullopt with `error` set when it is not a
// position of this song.
std::optional<std::uint32_t> parsePosition(std::string_view text, const PositionContext& context,
                                           std::string& error,
                                           PositionEdge edge = PositionEdge::start);

}  // namespace lumbrisk
