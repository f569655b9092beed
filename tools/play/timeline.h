// Positions for showing and moving the play position: the song's tempo map
// (session) seen in bars and beats of its start tempo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/tempo_map.h"

namespace lumbrisk::play {

struct Timeline {
    // Shared with the song it belongs to, so a copy outlives a dropped version.
    std::shared_ptr<const TempoMap> tempo;
    std::uint32_t songLength = 0;  // ticks
    int ticksPerBeat = 1;          // of the start tempo: positions are counted in it
    int beatsPerBar = 4;

    Timeline() = default;
    Timeline(std::shared_ptr<const TempoMap> map, int beatsPerBar);

    std::uint64_t totalFrames() const { return tempo->lengthFrames(); }
    std::uint64_t frameAtTick(std::uint32_t tick) const { return tempo->frameAtTick(tick); }
    std::uint32_t ticksPerBar() const {
        return static_cast<std::uint32_t>(ticksPerBeat * beatsPerBar);
    }
    // The tick playing at `frame` (songLength at or past the end).
    std::uint32_t tickAtFrame(std::uint64_t frame) const { return tempo->tickAt(frame); }
    // "bar:beat", counted from 1:1.
    std::string barBeat(std::uint32_t tick) const;
    // The first tick of the bar `bars` away from the one holding `tick`,
    // kept within the song.
    std::uint32_t barStartFrom(std::uint32_t tick, int bars) const;
};

// "m:ss.s"
std::string minutesSeconds(std::uint64_t frames);

}  // namespace lumbrisk::play
