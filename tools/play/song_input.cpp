// Reading the player's input and turning it into a valid image.
#include "tools/play/song_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/validator.h"
#include "tools/play/timeline.h"
#include "tools/songc/song_text.h"

namespace lumbrisk::play {

bool readInputFile(const std::string& path, std::string& bytes, std::string& why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes.size() + n > maxInputBytes) {
            std::fclose(f);
            why = path + " is larger than " + std::to_string(maxInputBytes >> 20) + " MiB";
            return false;
        }
        bytes.append(buffer, n);
    }
    const bool failed = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (failed) {
        why = "cannot read " + path + ": " + std::strerror(readErrno);
        return false;
    }
    return true;
}

bool looksLikeSongText(const std::string& bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f' && b != '\v') return false;
        if (b == 0x7f) return false;
    }
    return true;
}

SongInput readSongInput(const std::string& path, const std::string& sectionsPath) {
    SongInput in;
    std::string bytes, why;
    if (!readInputFile(path, bytes, why)) {
        in.unreadable = true;
        in.problems.push_back(why);
        return in;
    }
    if (looksLikeSongText(bytes)) {
        in.kind = SongInput::Kind::text;
        const auto result = songc::compileSongText(bytes, path);
        for (const auto& d : result.diagnostics)
            in.problems.push_back(d.text());
        if (!result.ok()) return in;
        in.image = result.image;
        in.sections = result.sections;
    } else {
        in.kind = SongInput::Kind::image;
        in.image.assign(bytes.begin(), bytes.end());
        if (auto error = validateImage(in.image)) {
            in.problems.push_back(path + ": not a valid song image: " + error->text());
            return in;
        }
        if (!sectionsPath.empty()) {
            std::string text;
            if (!readInputFile(sectionsPath, text, why)) {
                in.unreadable = true;
                in.problems.push_back(why);
                return in;
            }
            auto sections = songc::readSectionsFile(text, why);
            if (!sections) {
                in.problems.push_back(sectionsPath + ": not a sections file: " + why);
                return in;
            }
            in.sections = std::move(*sections);
        }
    }
    // The player keeps a map entry per tick, so the length is bounded here.
    SongData data;
    if (!readImage(in.image, &data) && data.songLength > maxTimelineTicks)
        in.problems.push_back(path + ": the song is " + std::to_string(data.songLength) +
                              " ticks long; the live player plays at most " +
                              std::to_string(maxTimelineTicks));
    return in;
}

}  // namespace lumbrisk::play
