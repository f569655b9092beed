// The song compiler as a module of its own, fetched by the page only when
// song text is opened or edited: text in; the image with the machine names
// and sections files beside it, and the compiler's messages, out. The page
// opens the image in the player module with lumbrisk_open_image_with_names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "songtext/sections.h"
#include "songtext/song_text.h"

using namespace lumbrisk;

namespace {

struct Compiled {
    std::vector<std::uint8_t> image;
    std::string names;     // one a line, line 0 the master
    std::string sections;  // as `songc --sections` writes it
    std::vector<songc::Diagnostic> errors;
    std::vector<songc::Diagnostic> warnings;
};
Compiled last;

const songc::Diagnostic* message(int index) {
    if (index < 0) return nullptr;
    const auto i = static_cast<std::size_t>(index);
    if (i < last.errors.size()) return &last.errors[i];
    if (i - last.errors.size() < last.warnings.size()) return &last.warnings[i - last.errors.size()];
    return nullptr;
}

std::string messageText;

}  // namespace

#define EXPORT(name) __attribute__((export_name(#name))) name

extern "C" {

// 1 when the text compiled; the messages either way (errors first).
int EXPORT(songc_compile)(const char* text, std::size_t size, const char* file_name) {
    try {
        songc::CompileResult r =
            songc::compileSongText(std::string_view(text == nullptr ? "" : text, size),
                                   file_name == nullptr ? "song" : file_name);
        const bool ok = r.ok();
        last = {};
        last.image = std::move(r.image);
        for (const std::string& name : r.machineNames)
            last.names += name + '\n';
        if (ok) last.sections = songc::writeSectionsFile(r.sections);
        last.errors = std::move(r.diagnostics);
        last.warnings = std::move(r.warnings);
        return ok ? 1 : 0;
    } catch (...) {
        last = {};
        last.errors.push_back({file_name == nullptr ? "song" : file_name, 0, 0, "out of memory"});
        return 0;
    }
}

const std::uint8_t* EXPORT(songc_image)(void) { return last.image.data(); }
std::size_t EXPORT(songc_image_size)(void) { return last.image.size(); }
const char* EXPORT(songc_names)(void) { return last.names.c_str(); }
std::size_t EXPORT(songc_names_size)(void) { return last.names.size(); }
const char* EXPORT(songc_sections)(void) { return last.sections.c_str(); }
std::size_t EXPORT(songc_sections_size)(void) { return last.sections.size(); }

int EXPORT(songc_message_count)(void) {
    return static_cast<int>(last.errors.size() + last.warnings.size());
}
// "file:line:column: message"; warnings' messages start with "warning: ".
const char* EXPORT(songc_message)(int index) {
    const songc::Diagnostic* d = message(index);
    if (d == nullptr) return nullptr;
    try {
        messageText = d->text();
    } catch (...) {
        messageText.clear();
    }
    return messageText.c_str();
}
int EXPORT(songc_message_line)(int index) {
    const songc::Diagnostic* d = message(index);
    return d == nullptr ? 0 : d->line;
}
int EXPORT(songc_message_column)(int index) {
    const songc::Diagnostic* d = message(index);
    return d == nullptr || d->line == 0 ? 0 : d->column;
}
int EXPORT(songc_message_is_warning)(int index) {
    return index >= static_cast<int>(last.errors.size()) && message(index) != nullptr ? 1 : 0;
}

}  // extern "C"
