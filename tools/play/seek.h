// Getting a song to a position the only exact way there is: a fresh song
// from its image, run silently from the start block by block, the same
// blocks of 128 frames as any other render, so what follows sounds the same.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/song.h"

namespace lumbrisk::play {

// A song with its units made, `blocks` blocks into the song (fewer when the
// song ends first).
std::unique_ptr<Song> songAtBlock(const std::vector<std::uint8_t>& image, std::uint64_t blocks);
// Renders `blocks` more blocks of `song` into nowhere.
void runSilently(Song& song, std::uint64_t blocks);

}  // namespace lumbrisk::play
