// The tempo map: the master's lane 0 played through on its own, tick by tick
// where it plays a pattern and in one step where it rests.
#include "api/tempo_map.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/factory.h"
#include "engine/song.h"

namespace lumbrisk {

namespace {

// Rows stepped through before the rest of a song is taken to keep its last
// tempo: a bound on the work an image from outside can ask for (the songs
// people write step through a few thousand).
constexpr std::size_t maxRowSteps = std::size_t{1} << 24;

}  // namespace

TempoMap::TempoMap(const SongData& song) {
    const MasterData& master = song.master;
    setTempo(0, master.beatsPerMinute, master.ticksPerBeat);

    // Lane 0 of the master is its first sequence track; only its rows set the tempo.
    std::vector<SequenceEventData> events;
    for (const SequenceTrackData& track : song.tracks) {
        if (track.machine == 0) {
            events = track.events;
            break;
        }
    }
    // The sequencer matches an event's tick as an unsigned number; events of
    // one tick keep their list order.
    const auto tickOf = [](const SequenceEventData& e) {
        return static_cast<std::uint32_t>(e.tick);
    };
    std::stable_sort(events.begin(), events.end(),
                     [&](const auto& a, const auto& b) { return tickOf(a) < tickOf(b); });

    const std::uint32_t end = song.songLength;
    std::size_t next = 0;
    const PatternData* pattern = nullptr;
    std::size_t row = 0;
    std::size_t steps = 0;
    std::uint32_t tick = 0;
    while (tick < end && steps < maxRowSteps) {
        for (; next < events.size() && tickOf(events[next]) == tick; ++next) {
            const std::uint32_t code = events[next].code;
            if (code == eventStop) {
                pattern = nullptr;
            } else if (code >= eventFirstPattern) {
                pattern = &master.patterns[code - eventFirstPattern];
                row = 0;
            }
        }
        if (pattern == nullptr) {
            // Nothing changes until the next event.
            tick = next < events.size() ? std::min(end, tickOf(events[next])) : end;
            continue;
        }
        const std::uint8_t* block = pattern->rows[row].global.data();
        std::uint32_t bpm = readU16(block + 2);
        std::uint32_t tpb = block[4];
        if (bpm == 0xFFFF) bpm = master.beatsPerMinute;
        if (tpb == 0xFF) tpb = master.ticksPerBeat;
        setTempo(tick, bpm, tpb);
        if (++row >= pattern->rows.size()) pattern = nullptr;
        ++tick;
        ++steps;
    }
    const Stretch& last = stretches_.back();
    lengthFrames_ = last.frame + std::uint64_t{end - std::min(end, last.tick)} *
                                     static_cast<std::uint64_t>(last.samplesPerTick);
}

void TempoMap::setTempo(std::uint32_t tick, std::uint32_t bpm, std::uint32_t tpb) {
    const std::int32_t samplesPerTick = tickLengthFor(bpm, tpb);
    Stretch next{tick, 0, 0.0, samplesPerTick, bpm, tpb};
    if (!stretches_.empty()) {
        const Stretch& last = stretches_.back();
        if (last.samplesPerTick == samplesPerTick && last.beatsPerMinute == bpm &&
            last.ticksPerBeat == tpb)
            return;
        const std::uint32_t ticks = tick - last.tick;
        next.frame =
            last.frame + std::uint64_t{ticks} * static_cast<std::uint64_t>(last.samplesPerTick);
        next.beat = last.beat + static_cast<double>(ticks) / last.ticksPerBeat;
        if (last.tick == tick) stretches_.pop_back();
    }
    stretches_.push_back(next);
}

const TempoMap::Stretch& TempoMap::stretchAt(std::uint64_t frame) const {
    auto after = std::upper_bound(stretches_.begin(), stretches_.end(), frame,
                                  [](std::uint64_t f, const Stretch& s) { return f < s.frame; });
    return *(after - 1);  // the first stretch starts at frame 0
}

std::uint32_t TempoMap::tickAt(std::uint64_t frame) const {
    const Stretch& s = stretchAt(frame);
    return s.tick + static_cast<std::uint32_t>((frame - s.frame) /
                                               static_cast<std::uint64_t>(s.samplesPerTick));
}

double TempoMap::beatAt(std::uint64_t frame) const {
    const Stretch& s = stretchAt(frame);
    return s.beat + static_cast<double>(frame - s.frame) /
                        (static_cast<double>(s.samplesPerTick) * s.ticksPerBeat);
}

int TempoMap::beatsPerMinuteAt(std::uint64_t frame) const {
    return static_cast<int>(stretchAt(frame).beatsPerMinute);
}

int TempoMap::ticksPerBeatAt(std::uint64_t frame) const {
    return static_cast<int>(stretchAt(frame).ticksPerBeat);
}

}  // namespace lumbrisk
