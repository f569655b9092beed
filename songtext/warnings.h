// Warnings about song text that compiles but is probably not what its author
// meant: values that mean "no change", instruments that cannot sound, machines
// and patterns that take no part in the song, and envelope curves of 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "songtext/song_text.h"
#include "songtext/static_data.h"

namespace lumbrisk::songc {

struct SourceSpot {
    int line = 0;
    int column = 0;
};

// Where the compiled song's parts were written, by machine index (0 = master).
struct SongSources {
    std::string_view file;
    std::vector<std::string> machineNames;
    std::vector<SourceSpot> machineSpots;
    std::vector<std::vector<std::string>> patternNames;
    std::vector<std::vector<SourceSpot>> patternSpots;
    // Patterns that other patterns are made from: not played themselves
    // without being useless.
    std::vector<std::vector<bool>> patternIsSource;
};

// The warnings about the song as a whole, in line order.
std::vector<Diagnostic> songWarnings(const SongData& song, const SongSources& sources);

// A number written as the value of `param` that equals its no-change marker
// (the value stands, but changes nothing): the warning's text, or empty.
std::string markerValueWarning(const ParamInfo& param, std::uint32_t value);

// An envelope of only its start line with a level above 0: it reads 0 from
// its first step on, not the start level. `startApplies`: the unit sets the
// start level when it starts the envelope (samplegen) rather than ramping
// from where the level is (fungus, sdist).
std::string startOnlyWarning(const Envelope& envelope, bool startApplies);

// An envelope curve of exactly 1 makes a segment's level formula divide by 0.
std::string curveWarning(double curve);

}  // namespace lumbrisk::songc
