// Moving the song forward tick by tick: sequence events, tempo rows, pattern
// rows, and chunks that never cross a tick boundary.
#pragma once

#include <cstdint>

#include "engine/song.h"

namespace lumbrisk {

// Renders `frames` 16-bit stereo frames into `out`; returns early, leaving the
// rest unwritten, when the song ends. Returns the frames written.
int renderFrames(Song& song, std::int16_t* out, int frames);
// The boundary work; false when the song is over.
bool startTick(Song& song);
void applyRows(Machine& machine);
// Sorts every track's events by tick for `startTick`; the loader calls it.
// Tracks left unindexed (events changed afterwards) are scanned whole.
void indexSequence(Song& song);

}  // namespace lumbrisk
