// The lines of the live player: the status line, the meter of the loudest
// machines above it, and the cut of any line to the terminal's width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumbrisk::play {

struct Status {
    std::string state;     // "play", "pause", "end", "seek", "start", "wait"
    std::string position;  // "bar:beat"
    std::uint64_t elapsedFrames = 0;
    std::uint64_t totalFrames = 0;
    std::uint32_t peak = 0;  // 0 ... 32768
    std::string section;     // empty when the song has none here
    bool looping = false;
    std::string picked;   // the machine the mute and solo keys act on
    std::string warning;  // the song cannot be played in real time
    std::string note;     // the last thing that happened
};

// A level meter of `width` cells, one per 3 dB below full scale.
std::string levelMeter(std::uint32_t peak, int width);
std::string formatStatus(const Status& s);

// One machine as the meter line shows it.
struct MachineLevel {
    int index = 0;
    std::string name;
    float level = 0;  // 1.0: full scale
    bool muted = false;
    bool solo = false;
};

// "loudest:" and the machines sounding, loudest first, each with its number
// (for the mute and solo keys), a short meter and M or S when muted or
// soloed; machines muted or soloed are shown even when silent. As many as
// fit in `columns` (0: no bound).
std::string formatMachineMeter(std::vector<MachineLevel> machines, int columns);

// `line` cut to fit in `columns` without reaching the last one (where a
// terminal would wrap), counting characters, not bytes; whole when
// `columns` is 0 (not known).
std::string fitToWidth(const std::string& line, int columns);

}  // namespace lumbrisk::play
