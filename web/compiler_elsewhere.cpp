// The player module carries no song compiler: the page compiles song text in
// the compiler module and opens the image it makes. Song text that reaches
// the player module anyway is refused with this message.
#include "songtext/song_text.h"

namespace lumbrisk::songc {

CompileResult compileSongText(std::string_view, std::string_view fileName) {
    CompileResult result;
    result.diagnostics.push_back(
        {std::string(fileName), 0, 0, "song text is compiled by the page's compiler module"});
    return result;
}

}  // namespace lumbrisk::songc

namespace lumbrisk::songc {

// The one diagnostic above is the only one this module ever writes out.
std::string Diagnostic::text() const {
    return file + ": " + message;
}

}  // namespace lumbrisk::songc
