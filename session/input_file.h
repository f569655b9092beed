// Reading a song file: a regular file or standard input ("-"), never more
// than a fixed size, read in bounded chunks, with errors that name the user's
// path and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumbrisk {

// Larger than any valid song image or song text (the decompiled text of the
// largest valid image: at most 64 MB of pattern rows, about 110 MB of static
// data written as numbers, some 30 MB of sequence events); a bound for what a
// mistaken path (a pipe that never ends) can cost.
constexpr std::size_t maxInputBytes = std::size_t{256} << 20;

struct InputFile {
    std::vector<std::uint8_t> bytes;
    std::string error;  // one line naming the path and the reason; empty on success
    bool ok() const { return error.empty(); }
};

// `path` "-" reads standard input. Anything but a regular file (or standard
// input) is refused, as is an input larger than `limit`.
InputFile readInputFile(const std::string& path, std::size_t limit = maxInputBytes);

}  // namespace lumbrisk
