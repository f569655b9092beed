// The song built into the player and the renderer: its image as stored (every
// byte raised by the storage offset), the names of its machines and its sections.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrisk {

// Empty when the build embeds no song.
std::span<const std::uint8_t> builtinSongStored();
// `names[i]` names machine i (empty strings where unnamed).
std::vector<std::string> builtinSongMachineNames();
// The text of its sections file (songc --sections): the bar and the named
// sections; empty when the build has none.
std::string_view builtinSongSections();

}  // namespace lumbrisk
