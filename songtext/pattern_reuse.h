// Patterns made from other patterns: a copy transposed by semitones and/or
// with its velocities scaled, compiled into an ordinary pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/song_data.h"
#include "engine/unit_type.h"

namespace lumbrisk::songc {

struct PatternChange {
    int transpose = 0;                    // semitones
    std::optional<double> velocityScale;  // factor for velocity (fungus) and volume (samplegen)
};

// Writes into `pattern` (a copy of the source) the change for a machine of
// `type` with `trackCount` tracks. Returns what went wrong, or empty.
std::string changePattern(PatternData& pattern, const UnitDescriptor& type,
                          std::uint16_t trackCount, const PatternChange& change);

}  // namespace lumbrisk::songc
