// Used by builds that embed no song.
#include "song/builtin_song.h"

namespace lumbrisk {

std::span<const std::uint8_t> builtinSongStored() {
    return {};
}
std::vector<std::string> builtinSongMachineNames() {
    return {};
}
std::string_view builtinSongSections() {
    return {};
}

}  // namespace lumbrisk
