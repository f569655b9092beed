// Formatting the status line.
#include "tools/play/status_line.h"

#include "tools/play/timeline.h"

namespace lumbrisk::play {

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
    if (!s.note.empty()) line.append("  | ").append(s.note);
    return line;
}

}  // namespace lumbrisk::play
