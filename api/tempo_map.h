// Where every tick of a song starts, in frames and in beats: the master's
// tempo lane walked once without rendering, for positions, lengths and the
// bar:beat a listener sees.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/song_data.h"

namespace lumbrisk {

class TempoMap {
  public:
    explicit TempoMap(const SongData& song);

    std::uint64_t lengthFrames() const { return lengthFrames_; }
    std::uint32_t tickAt(std::uint64_t frame) const;
    double beatAt(std::uint64_t frame) const;
    int beatsPerMinuteAt(std::uint64_t frame) const;
    int ticksPerBeatAt(std::uint64_t frame) const;

  private:
    // From `tick` on, every tick lasts `samplesPerTick` frames at this tempo.
    struct Stretch {
        std::uint32_t tick;
        std::uint64_t frame;
        double beat;
        std::int32_t samplesPerTick;
        std::uint32_t beatsPerMinute;
        std::uint32_t ticksPerBeat;
    };
    const Stretch& stretchAt(std::uint64_t frame) const;
    void setTempo(std::uint32_t tick, std::uint32_t bpm, std::uint32_t tpb);

    std::vector<Stretch> stretches_;
    std::uint64_t lengthFrames_ = 0;
};

}  // namespace lumbrisk
