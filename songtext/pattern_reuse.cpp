// Derived patterns: note columns moved by semitones, level columns scaled,
// every other byte copied as it is.
#include "songtext/pattern_reuse.h"

#include <algorithm>
#include <cmath>

#include "songtext/values.h"

namespace lumbrisk::songc {

namespace {

// The level columns a velocity scale applies to.
bool isLevelColumn(const ParamInfo& p) {
    return p.width == 1 && (p.name == "velocity" || p.name == "volume");
}

// A note byte moved by `semitones`; nothing when it leaves the bytes that
// name notes (octave nibble 0 ... 15, never the off byte 255).
std::optional<std::uint8_t> transposed(std::uint8_t note, int semitones) {
    const int semitone = note & 0x0F;
    if (semitone < 1 || semitone > 12) return std::nullopt;
    const int s = (note >> 4) * 12 + semitone - 1 + semitones;
    if (s < 0) return std::nullopt;
    const int octave = s / 12;
    const int byte = (octave << 4) | (s % 12 + 1);
    if (octave > 15 || byte >= 255) return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

}  // namespace

std::string changePattern(PatternData& pattern, const UnitDescriptor& type,
                          std::uint16_t trackCount, const PatternChange& change) {
    bool haveNotes = false;
    bool haveLevels = false;
    for (const ParamInfo& p : type.trackParams) {
        haveNotes = haveNotes || p.form == ValueForm::note;
        haveLevels = haveLevels || isLevelColumn(p);
    }
    if (change.transpose != 0 && (!haveNotes || trackCount == 0))
        return std::string(type.name) + " has no note column to transpose";
    if (change.velocityScale && (!haveLevels || trackCount == 0))
        return std::string(type.name) + " has no velocity or volume column to scale";
    for (std::size_t r = 0; r < pattern.rows.size(); ++r) {
        std::vector<std::uint8_t>& bytes = pattern.rows[r].track;
        for (std::size_t t = 0; t < trackCount; ++t) {
            for (const ParamInfo& p : type.trackParams) {
                const std::size_t at = t * type.trackSize + p.offset;
                if (at >= bytes.size()) continue;
                const std::uint8_t v = bytes[at];
                if (v == p.noChange) continue;
                if (p.form == ValueForm::note && change.transpose != 0 && v != 255) {
                    const auto moved = transposed(v, change.transpose);
                    if (!moved)
                        return "row " + std::to_string(r) + ", track " + std::to_string(t) + ": " +
                               formatNote(v) + " moved by " + std::to_string(change.transpose) +
                               " semitones is no note";
                    bytes[at] = *moved;
                } else if (isLevelColumn(p) && change.velocityScale) {
                    // Scaled levels stay values: never the marker.
                    const double scaled = std::round(v * *change.velocityScale);
                    const double limit = p.noChange == 255 ? 254.0 : 255.0;
                    bytes[at] = static_cast<std::uint8_t>(scaled < 0 ? 0 : std::min(scaled, limit));
                }
            }
        }
    }
    return {};
}

}  // namespace lumbrisk::songc
