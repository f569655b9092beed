// Writing song images from `SongData`, and a small builder for tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/song_data.h"

namespace lumbrisk {

enum class BlockEncoding { smallest, whole, sparse };

// Appends one ParamBlock: whole, sparse, or whichever is smaller (whole on a
// tie; a list of exactly seven entries is always stored whole).
void writeParamBlock(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> block,
                     BlockEncoding encoding = BlockEncoding::smallest);

// The restored image (without the storage offset).
std::vector<std::uint8_t> writeImage(const SongData& song,
                                     BlockEncoding encoding = BlockEncoding::smallest);

// Adds the storage offset to every byte, as the build stores embedded images.
std::vector<std::uint8_t> storeImage(std::vector<std::uint8_t> image);

}  // namespace lumbrisk
