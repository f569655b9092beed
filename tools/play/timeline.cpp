// The tick-to-frame map, built by the sequencer itself over a song without units.
#include "tools/play/timeline.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "engine/byte_order.h"
#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"

namespace lumbrisk::play {

std::uint32_t Timeline::tickAtFrame(std::uint64_t frame) const {
    const auto after = std::upper_bound(frameAtTick.begin(), frameAtTick.end(), frame);
    const auto tick = static_cast<std::uint32_t>(after - frameAtTick.begin()) - 1;
    return std::min(tick, songLength);
}

std::string Timeline::barBeat(std::uint32_t tick) const {
    const std::uint32_t bar = tick / ticksPerBar() + 1;
    const std::uint32_t beat = (tick / static_cast<std::uint32_t>(ticksPerBeat)) %
                                   static_cast<std::uint32_t>(beatsPerBar) +
                               1;
    return std::to_string(bar) + ":" + std::to_string(beat);
}

std::uint32_t Timeline::barStartFrom(std::uint32_t tick, int bars) const {
    const std::int64_t bar = static_cast<std::int64_t>(tick / ticksPerBar()) + bars;
    const std::int64_t last = songLength == 0 ? 0 : (songLength - 1) / ticksPerBar();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bar, 0, last) * ticksPerBar());
}

Timeline makeTimeline(const std::vector<std::uint8_t>& image, int beatsPerBar) {
    auto song = loadSong(image);
    const Machine& master = song->master();
    Timeline t;
    t.songLength = std::min(song->songLength, maxTimelineTicks);
    t.ticksPerBeat = std::max(1, static_cast<int>(master.masterBlock[4]));
    t.beatsPerBar = std::max(1, beatsPerBar);
    song->samplesPerTick = tickLengthFor(readU16(master.masterBlock + 2), master.masterBlock[4]);
    t.frameAtTick.reserve(t.songLength + 1);
    std::uint64_t frame = 0;
    t.frameAtTick.push_back(0);
    for (std::uint32_t tick = 0; tick < t.songLength && startTick(*song); ++tick) {
        frame += static_cast<std::uint64_t>(song->samplesPerTick);
        t.frameAtTick.push_back(frame);
    }
    return t;
}

std::optional<std::uint32_t> parseBarBeat(std::string_view text, const Timeline& timeline) {
    auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
        return v;
    };
    const std::size_t colon = text.find(':');
    const auto bar = number(text.substr(0, colon));
    std::optional<std::uint64_t> beat = 1;
    if (colon != std::string_view::npos) beat = number(text.substr(colon + 1));
    if (!bar || !beat || *bar < 1 || *beat < 1 ||
        *beat > static_cast<std::uint64_t>(timeline.beatsPerBar) || *bar > UINT32_MAX)
        return std::nullopt;
    const std::uint64_t tick = (*bar - 1) * timeline.ticksPerBar() +
                               (*beat - 1) * static_cast<std::uint64_t>(timeline.ticksPerBeat);
    if (tick > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(tick);
}

std::string minutesSeconds(std::uint64_t frames) {
    const std::uint64_t tenths = frames * 10 / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                  static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    return text;
}

}  // namespace lumbrisk::play
