// What the live player plays: song text (compiled) or a song image
// (validated), told apart by their content, read with a bound on size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "songtext/sections.h"

namespace lumbrisk::play {

struct SongInput {
    enum class Kind { text, image };
    Kind kind = Kind::text;
    std::vector<std::uint8_t> image;    // restored and valid when `problems` is empty
    songc::SongSections sections;       // from the text, or from a sections file
    std::vector<std::string> problems;  // one line each, naming the file
    bool unreadable = false;            // the file itself could not be read
    bool ok() const { return problems.empty(); }
};

// Reads, recognises and compiles or validates `path`. `sectionsPath` (may be
// empty) gives an image its sections file.
SongInput readSongInput(const std::string& path, const std::string& sectionsPath);

}  // namespace lumbrisk::play
