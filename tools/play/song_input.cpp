// Reading the player's input and turning it into a valid image.
#include "tools/play/song_input.h"

#include "engine/validator.h"
#include "tools/common/input_file.h"
#include "tools/play/timeline.h"
#include "songtext/song_text.h"

namespace lumbrisk::play {

SongInput readSongInput(const std::string& path, const std::string& sectionsPath) {
    SongInput in;
    tools::InputFile file = tools::readInputFile(path);
    if (!file.ok()) {
        in.unreadable = true;
        in.problems.push_back(file.error);
        return in;
    }
    const std::string bytes(file.bytes.begin(), file.bytes.end());
    if (tools::songInputKind(file.bytes) == tools::SongInputKind::text) {
        in.kind = SongInput::Kind::text;
        const auto result = songc::compileSongText(bytes, path);
        for (const auto& d : result.diagnostics)
            in.problems.push_back(d.text());
        if (!result.ok()) return in;
        in.image = result.image;
        in.sections = result.sections;
    } else {
        in.kind = SongInput::Kind::image;
        in.image = std::move(file.bytes);
        if (auto error = validateImage(in.image)) {
            in.problems.push_back(path + ": not a valid song image: " + error->text());
            return in;
        }
        if (!sectionsPath.empty()) {
            tools::InputFile sectionsFile = tools::readInputFile(sectionsPath);
            if (!sectionsFile.ok()) {
                in.unreadable = true;
                in.problems.push_back(sectionsFile.error);
                return in;
            }
            std::string why;
            auto sections = songc::readSectionsFile(
                std::string(sectionsFile.bytes.begin(), sectionsFile.bytes.end()), why);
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
