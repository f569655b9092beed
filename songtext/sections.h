// Named sections of a song (`section NAME POSITION`) and the sections file
// kept beside the image, like the machine names: the image itself has no
// room for either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "songtext/text_lines.h"

namespace lumbrisk::songc {

struct SongSection {
    std::string name;
    std::uint32_t tick = 0;  // where the section starts
    bool operator==(const SongSection&) const = default;
};

// The bar grid a song's positions were written in, and its sections in the
// order of their ticks (ties keep the order written).
struct SongSections {
    int beatsPerBar = 4;
    std::vector<SongSection> sections;
    bool operator==(const SongSections&) const = default;

    // The section a tick lies in: the last one starting at or before it.
    const SongSection* at(std::uint32_t tick) const;
    const SongSection* named(std::string_view name) const;
    // Where the section after `s` starts, or `songLength` for the last one.
    std::uint32_t endOf(const SongSection& s, std::uint32_t songLength) const;
};

struct SectionProblem {
    int column = 0;
    std::string message;
};

// Reads one `section NAME POSITION` line into `into`. `position` turns the
// position token into a tick, reporting its own mistakes (it may throw).
std::optional<SectionProblem> readSectionLine(
    const TextLine& line, const std::function<std::int64_t(const Token&)>& position,
    SongSections& into);
// Sorts the sections by tick once all are read.
void orderSections(SongSections& sections);

// The sections file: "beatsPerBar N", then "section NAME TICK" a line.
std::string writeSectionsFile(const SongSections& sections);
// nullopt, with `why` set, when the text is not a sections file.
std::optional<SongSections> readSectionsFile(std::string_view text, std::string& why);

}  // namespace lumbrisk::songc
