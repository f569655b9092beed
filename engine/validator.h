// Checked reading of song images that did not come from our own build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/song_data.h"

namespace lumbrisk {

struct ImageError {
    std::string message;       // names the problem
    std::size_t offset;        // byte offset in the image where it was found
    std::string text() const;  // "<message> (offset N)"
};

// Walks the image with every read checked against its end and every invariant
// the loader relies on checked; on success fills `out` when given.
std::optional<ImageError> readImage(std::span<const std::uint8_t> image, SongData* out);
std::optional<ImageError> validateImage(std::span<const std::uint8_t> image);

}  // namespace lumbrisk
