// Where every tick of a song starts in frames (tempo changes included), and
// positions in bars and beats, for showing and moving the play position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrisk::play {

// Longer songs are refused: the map holds one entry per tick.
constexpr std::uint32_t maxTimelineTicks = 1u << 22;

struct Timeline {
    std::uint32_t songLength = 0;  // ticks
    int ticksPerBeat = 1;          // of the start tempo: positions are counted in it
    int beatsPerBar = 4;
    std::vector<std::uint64_t> frameAtTick;  // songLength + 1 entries

    std::uint64_t totalFrames() const { return frameAtTick.back(); }
    std::uint32_t ticksPerBar() const {
        return static_cast<std::uint32_t>(ticksPerBeat * beatsPerBar);
    }
    // The tick playing at `frame` (songLength at or past the end).
    std::uint32_t tickAtFrame(std::uint64_t frame) const;
    // "bar:beat", counted from 1:1.
    std::string barBeat(std::uint32_t tick) const;
    // The first tick of the bar `bars` away from the one holding `tick`,
    // kept within the song.
    std::uint32_t barStartFrom(std::uint32_t tick, int bars) const;
};

// Runs the song's tempo lane without its units; the image must be valid and
// at most `maxTimelineTicks` long.
Timeline makeTimeline(const std::vector<std::uint8_t>& image, int beatsPerBar);

// "BAR" or "BAR:BEAT" (from 1:1) as a tick; nullopt when malformed or when the
// beat lies outside the bar.
std::optional<std::uint32_t> parseBarBeat(std::string_view text, const Timeline& timeline);

// "m:ss.s"
std::string minutesSeconds(std::uint64_t frames);

}  // namespace lumbrisk::play
