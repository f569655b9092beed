// "%2d = %12s: ..." for every machine: time-stamp ticks spent in `process`,
// frames produced, and their ratio (0/0 for the never-evaluated master).
#include "host/profile_report.h"

#include <string>

#include "engine/unit_type.h"

namespace lumbrisk {

void printProfileLines(std::FILE* out, const Song& song) {
    for (std::size_t i = 0; i < song.machines.size(); ++i) {
        const Machine& m = *song.machines[i];
        const std::string name(unitTypeName(m.type));
        std::fprintf(out, "%2d = %12s: %12.0f (%8.0f samples, %1.0f clocks per sample) %s\n",
                     static_cast<int>(i), name.c_str(), m.profileClocks, m.profileSamples,
                     m.profileClocks / m.profileSamples, m.muted != 0 ? "mute" : "");
    }
}

}  // namespace lumbrisk
