// What the live player plays: song text (compiled) or a song image
// (validated), opened through the song session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "session/session.h"

namespace lumbrisk::play {

struct SongInput {
    std::shared_ptr<const SongSource> source;  // null when there are problems
    std::vector<std::string> problems;         // one line each, naming the file
    bool unreadable = false;                   // the file itself could not be read
    bool ok() const { return problems.empty(); }
};

// Reads, recognises and compiles or validates `path`. `sectionsPath` (may be
// empty) gives an image its sections file.
SongInput readSongInput(const std::string& path, const std::string& sectionsPath);

}  // namespace lumbrisk::play
