// The per-machine profile lines the player and lumbrisk-render print at the end.
#pragma once

#include <cstdio>

#include <vector>

#include "session/session.h"

namespace lumbrisk {

void printProfileLines(std::FILE* out, const std::vector<MachineProfile>& machines);

}  // namespace lumbrisk
