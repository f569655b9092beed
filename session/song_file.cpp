// Opening a song from a file: kept apart from the session so that builds
// without files (the page's module) leave it out.
#include "session/input_file.h"
#include "session/session.h"

namespace lumbrisk {

std::shared_ptr<const SongSource> SongSource::fromPath(const std::string& path,
                                                       const OpenRequest& request,
                                                       OpenFailure& failure) {
    InputFile file = readInputFile(path);
    if (!file.ok()) {
        failure.reason = OpenFailure::Reason::unreadable;
        failure.messages = {Message{file.error, 0, 0}};
        return nullptr;
    }
    return fromBytes(file.bytes, request, failure);
}

}  // namespace lumbrisk
