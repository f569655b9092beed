// The one-line status of the live player.
#pragma once

#include <cstdint>
#include <string>

namespace lumbrisk::play {

struct Status {
    std::string state;     // "play", "pause", "end"
    std::string position;  // "bar:beat"
    std::uint64_t elapsedFrames = 0;
    std::uint64_t totalFrames = 0;
    std::uint32_t peak = 0;  // 0 ... 32768
    std::string section;     // empty when the song has none here
    bool looping = false;
    std::string note;  // the last thing that happened
};

// A level meter of `width` cells, one per 3 dB below full scale.
std::string levelMeter(std::uint32_t peak, int width);
std::string formatStatus(const Status& s);

}  // namespace lumbrisk::play
