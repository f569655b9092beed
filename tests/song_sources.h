// Test access to the song sources in song/ through the compiler.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/validator.h"
#include "songtext/song_text.h"

namespace lumbrisk::testing {

// Compiles song/<name>.song; fails the test when it does not compile.
inline std::vector<std::uint8_t> compileSongFile(const std::string& name) {
    const std::string path = std::string(LUMBRISK_SONG_DIR) + "/" + name + ".song";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto result = songc::compileSongText(text.str(), path);
    for (const auto& d : result.diagnostics)
        ADD_FAILURE() << d.text();
    return result.image;
}

inline SongData songFileData(const std::string& name) {
    SongData data;
    if (auto error = readImage(compileSongFile(name), &data)) ADD_FAILURE() << error->text();
    return data;
}

}  // namespace lumbrisk::testing
