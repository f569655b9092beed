// Song text or image, by content.
#include "session/song_kind.h"

#include <algorithm>

namespace lumbrisk {

SongKind songKind(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[2] == 0) return SongKind::image;
    // Text holds no zero bytes; a short or odd binary file is read as an image
    // so the validator can say what is wrong with it.
    const std::size_t look = std::min<std::size_t>(bytes.size(), 4096);
    if (bytes.empty() || std::find(bytes.begin(), bytes.begin() + look, 0) != bytes.begin() + look)
        return SongKind::image;
    return SongKind::text;
}

const char* songKindText(SongKind kind) {
    return kind == SongKind::text ? "this is song text" : "this is an image";
}

}  // namespace lumbrisk
