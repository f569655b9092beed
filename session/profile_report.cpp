// "%2d = %12s: ..." for every machine: time-stamp ticks spent in `process`,
// frames produced, and their ratio (0/0 for the never-evaluated master).
#include "session/profile_report.h"

#include <string>

namespace lumbrisk {

void printProfileLines(std::FILE* out, const std::vector<MachineProfile>& machines) {
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const MachineProfile& m = machines[i];
        const std::string name(m.type);
        std::fprintf(out, "%2d = %12s: %12.0f (%8.0f samples, %1.0f clocks per sample) %s\n",
                     static_cast<int>(i), name.c_str(), m.clocks, m.samples,
                     m.clocks / m.samples, m.muted ? "mute" : "");
    }
}

}  // namespace lumbrisk
