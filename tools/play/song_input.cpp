// Reading the player's input through the session.
#include "tools/play/song_input.h"

#include "session/input_file.h"
#include "songtext/sections.h"

namespace lumbrisk::play {

// unreadable is set only when a file cannot be read; a bad sections file or a failed compile
// leaves it false, which lets --watch wait for a good save.
SongInput readSongInput(const std::string& path, const std::string& sectionsPath) {
    SongInput in;
    InputFile file = readInputFile(path);
    if (!file.ok()) {
        in.unreadable = true;
        in.problems.push_back(file.error);
        return in;
    }
    OpenRequest request;
    request.fileName = path;
    // The sections file is read only for an image; for song text it is ignored.
    if (songKind(file.bytes) == SongKind::image && !sectionsPath.empty()) {
        InputFile sectionsFile = readInputFile(sectionsPath);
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
        request.sections = std::move(*sections);
    }
    OpenFailure failure;
    in.source = SongSource::fromBytes(file.bytes, request, failure);
    if (in.source != nullptr) return in;
    // Image problems are prefixed with the path; compile messages are kept as given, as they name
    // the file.
    for (const Message& m : failure.messages)
        in.problems.push_back(failure.reason == OpenFailure::Reason::badImage
                                  ? path + ": not a valid song image: " + m.text
                                  : m.text);
    return in;
}

}  // namespace lumbrisk::play
