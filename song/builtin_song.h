// The song built into the player and the renderer: its image as stored (every
// byte raised by the storage offset) and the names of its machines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumbrisk {

// Empty when the build embeds no song.
std::span<const std::uint8_t> builtinSongStored();
// `names[i]` names machine i (empty strings where unnamed).
std::vector<std::string> builtinSongMachineNames();

}  // namespace lumbrisk
