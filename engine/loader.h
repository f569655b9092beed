// Restoring the stored image and parsing it into a `Song`. The loader trusts
// its input: anything not built in goes through `validateImage` first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/song.h"

namespace lumbrisk {

// The byte added to every image byte when it is stored in a binary.
constexpr std::uint8_t imageStorageOffset = 0x5A;

void restoreImage(std::uint8_t* bytes, std::size_t length);

struct RowBlocks {
    const std::uint8_t* globalParams = nullptr;
    const std::uint8_t* trackParams = nullptr;
};

// Reads one ParamBlock (whole or sparse) and advances `cursor`; size 0 reads
// nothing and gives none. Sparse blocks are expanded into storage the song owns.
const std::uint8_t* readParamBlock(Song& song, const std::uint8_t*& cursor, std::size_t size);
RowBlocks readRowBlocks(Song& song, const std::uint8_t*& cursor, std::uint8_t type, int trackCount);

// Parses a restored image; the song keeps the bytes.
std::unique_ptr<Song> loadSong(std::vector<std::uint8_t> image);

}  // namespace lumbrisk
