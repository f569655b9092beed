// Silent runs from the start.
#include "tools/play/seek.h"

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"

namespace lumbrisk::play {

// A fresh song from its image, its tick set to 0 and its units made before any block is run.
std::unique_ptr<Song> songAtBlock(const std::vector<std::uint8_t>& image, std::uint64_t blocks) {
    auto song = loadSong(image);
    song->currentTick = 0;
    createUnits(*song);
    runSilently(*song, blocks);
    return song;
}

void runSilently(Song& song, std::uint64_t blocks) {
    std::int16_t scratch[2 * framesPerBlock];
    // Stops early once the song reports its end; the stereo samples in scratch are thrown away.
    for (std::uint64_t b = 0; b < blocks && song.songEnded == 0; ++b)
        renderFrames(song, scratch, framesPerBlock);
}

}  // namespace lumbrisk::play
