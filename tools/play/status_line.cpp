// Formatting the status line and the machine meter.
#include "tools/play/status_line.h"

#include <algorithm>

#include "tools/play/timeline.h"

namespace lumbrisk::play {

namespace {

// Bytes of UTF-8 that start a character (not continuation bytes).
bool startsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
}

}  // namespace

std::string levelMeter(std::uint32_t peak, int width) {
    // Cell k (from the left) lights from 3 dB x (width - k) below full
    // scale: the last cell at -3 dB, the first at -3 dB x width.
    constexpr double minus3dB = 0.70794578438413791;
    double threshold = 32767.0;
    for (int k = 0; k < width; ++k)
        threshold *= minus3dB;
    std::string meter(static_cast<std::size_t>(width), '.');
    for (int k = 0; k < width; ++k) {
        if (peak > 0 && static_cast<double>(peak) >= threshold)
            meter[static_cast<std::size_t>(k)] = '#';
        threshold /= minus3dB;
    }
    return meter;
}

std::string formatStatus(const Status& s) {
    // Fixed places for the fields that change all the time.
    std::string line = s.state;
    line.resize(6, ' ');
    line.append(s.position);
    line.resize(std::max<std::size_t>(line.size(), 14), ' ');
    line.append(" ").append(minutesSeconds(s.elapsedFrames));
    line.append(" / ").append(minutesSeconds(s.totalFrames));
    line.append("  [").append(levelMeter(s.peak, 16)).append("]");
    if (!s.section.empty()) line.append("  ").append(s.section);
    if (s.looping) line.append("  (loop)");
    if (!s.picked.empty()) line.append("  <").append(s.picked).append(">");
    if (!s.warning.empty()) line.append("  ! ").append(s.warning);
    if (!s.note.empty()) line.append("  | ").append(s.note);
    return line;
}

std::string formatMachineMeter(std::vector<MachineLevel> machines, int columns) {
    std::erase_if(machines,
                  [](const MachineLevel& m) { return m.level <= 0 && !m.muted && !m.solo; });
    std::stable_sort(
        machines.begin(), machines.end(),
        [](const MachineLevel& a, const MachineLevel& b) { return a.level > b.level; });
    std::string line = "loudest:";
    for (const MachineLevel& m : machines) {
        const auto peak = static_cast<std::uint32_t>(std::clamp(m.level, 0.0f, 1.0f) * 32767.0f);
        std::string item =
            "  " + std::to_string(m.index) + " " + m.name + " " + levelMeter(peak, 6);
        if (m.muted) item += " M";
        if (m.solo) item += " S";
        if (columns > 0 && fitToWidth(line + item, columns).size() < (line + item).size()) break;
        line += item;
    }
    if (machines.empty()) line += "  (silence)";
    return line;
}

std::string fitToWidth(const std::string& line, int columns) {
    if (columns <= 0) return line;
    const auto room = static_cast<std::size_t>(std::max(columns - 1, 1));
    std::size_t characters = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!startsCharacter(line[i])) continue;
        if (characters == room) return line.substr(0, i);
        ++characters;
    }
    return line;
}

}  // namespace lumbrisk::play
