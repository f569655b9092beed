// Bars and beats over the tempo map.
#include "tools/play/timeline.h"

#include <algorithm>
#include <cstdio>

namespace lumbrisk::play {

// Both counts are held to at least 1, so ticksPerBar() is never zero and the divisions in barBeat
// and barStartFrom always have a positive divisor.
Timeline::Timeline(std::shared_ptr<const TempoMap> map, int bar)
    : tempo(std::move(map)),
      songLength(tempo->songLength()),
      ticksPerBeat(std::max(1, static_cast<int>(tempo->start().ticksPerBeat))),
      beatsPerBar(std::max(1, bar)) {}

std::string Timeline::barBeat(std::uint32_t tick) const {
    const std::uint32_t bar = tick / ticksPerBar() + 1;
    // With 96 ticks a beat and 4 beats a bar, tick 500 lies in bar 500 / 384 + 1 = 2 and on beat
    // (500 / 96) % 4 + 1 = 2, giving "2:2".
    const std::uint32_t beat = (tick / static_cast<std::uint32_t>(ticksPerBeat)) %
                                   static_cast<std::uint32_t>(beatsPerBar) +
                               1;
    return std::to_string(bar) + ":" + std::to_string(beat);
}

std::uint32_t Timeline::barStartFrom(std::uint32_t tick, int bars) const {
    // Signed, so a move back past the first bar clamps to 0 instead of wrapping.
    const std::int64_t bar = static_cast<std::int64_t>(tick / ticksPerBar()) + bars;
    // The last bar is the one holding tick songLength - 1: 1000 ticks at 384 a bar give bar 2, so
    // the result is at most 768.
    const std::int64_t last = songLength == 0 ? 0 : (songLength - 1) / ticksPerBar();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bar, 0, last) * ticksPerBar());
}

std::string minutesSeconds(std::uint64_t frames) {
    // Truncated to tenths at a fixed 44100 Hz, and minutes are not wrapped into hours: 100000
    // frames give 22 tenths, "0:02.2".
    const std::uint64_t tenths = frames * 10 / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                  static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    return text;
}

}  // namespace lumbrisk::play
