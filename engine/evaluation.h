// Pulling the machine graph for one chunk and mixing the outputs to 16 bits.
#pragma once

#include <cstdint>

#include "engine/song.h"

namespace lumbrisk {

void renderChunk(Song& song, std::int16_t* out, int n);
// Finds the machines the outputs reach that have no inputs and whose unit type
// can process several units side by side, and lists them by type in
// `unitGroups` (lists of one are left out). `renderChunk` then runs each list
// together before it pulls the graph; the bits are those of the pull.
void planUnitGroups(Song& song);
// The machine's buffer holding n frames, or null when it is silent.
const float* evaluate(Song& song, Machine& machine, int n);
// Clip to the 16-bit range and truncate toward zero; not-a-number gives 0.
std::int16_t toSample16(float x);
// `toSample16` of each of `count` values.
void toSamples16(const float* in, std::int16_t* out, int count);

}  // namespace lumbrisk
