// The one rule that tells song text from a song image, for every front end
// (the page's script keeps the same rule).
#pragma once

#include <cstdint>
#include <span>

namespace lumbrisk {

// What a file holds, judged by its content: a song image begins with a
// machine count and the master's type byte 0, which song text never contains.
enum class SongKind { image, text };
SongKind songKind(std::span<const std::uint8_t> bytes);
// "this is song text" / "this is an image", for a file given to the wrong tool.
const char* songKindText(SongKind kind);

}  // namespace lumbrisk
