// The per-machine profile lines the player prints at the end.
#pragma once

#include <cstdio>

#include "engine/song.h"

namespace lumbrisk {

void printProfileLines(std::FILE* out, const Song& song);

}  // namespace lumbrisk
