// The song built into the program that includes this (its song library,
// song/builtin_song.h, links after the session's): inline, so the reference
// to the song comes from the front end's own code.
#pragma once

#include "session/session.h"
#include "song/builtin_song.h"
#include "songtext/sections.h"

namespace lumbrisk {

// With its names and sections unless `request` gives others; null (noSong)
// when the program carries none.
inline std::shared_ptr<const SongSource> builtinSongSource(OpenFailure& failure,
                                                           const OpenRequest& request = {}) {
    const auto stored = builtinSongStored();
    if (stored.empty()) {
        failure.reason = OpenFailure::Reason::noSong;
        failure.messages = {Message{"no song is built into this program", 0, 0}};
        return nullptr;
    }
    songc::SongSections sections;
    std::string why;
    if (request.sections)
        sections = *request.sections;
    else if (auto built = songc::readSectionsFile(builtinSongSections(), why))
        sections = std::move(*built);
    return SongSource::fromStored(stored, request.names ? *request.names : builtinSongMachineNames(),
                                  std::move(sections));
}

}  // namespace lumbrisk
