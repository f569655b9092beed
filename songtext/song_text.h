// The song text format: compiling song text into an image and turning any
// valid image back into text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "songtext/sections.h"

namespace lumbrisk::songc {

struct Diagnostic {
    std::string file;
    int line = 0;    // 1-based; 0 when the problem belongs to no line
    int column = 0;  // 1-based
    std::string message;
    // "file:line:column: message"
    std::string text() const;
};

struct CompileResult {
    std::vector<std::uint8_t> image;        // the restored image; empty on failure
    std::vector<std::string> machineNames;  // index i names machine i; [0] is "master"
    // patternNames[i][p] names pattern p of machine i; a pattern that `play
    // NAME transpose N` made is called NAME+N (or NAME-N).
    std::vector<std::vector<std::string>> patternNames;
    SongSections sections;                  // the bar and the named sections
    std::vector<Diagnostic> diagnostics;    // empty on success
    // Things that compile but are probably mistakes; their messages start
    // with "warning: ". Only given when the song compiled.
    std::vector<Diagnostic> warnings;
    bool ok() const { return diagnostics.empty(); }
};

// Compiles song text. Never throws for any input; the result image has been
// checked by the engine's validator.
CompileResult compileSongText(std::string_view text, std::string_view fileName);

struct DecompileResult {
    std::string text;   // empty on failure
    std::string error;  // why the image was refused
    bool ok() const { return error.empty(); }
};

// Writes a valid image as song text. `names` (optional) names the machines,
// index 0 the master; missing or unusable names are replaced by generated ones.
// `sections` (optional) gives the bar the positions are written in and the
// sections to write back. `patternNames` (optional, by machine like `names`)
// names the patterns; a name that cannot stand in the text (not a name, or
// taken) is written as a comment beside the generated one.
DecompileResult decompileImage(std::span<const std::uint8_t> image,
                               std::span<const std::string> names = {},
                               const SongSections* sections = nullptr,
                               std::span<const std::vector<std::string>> patternNames = {});

// The pattern names file: one line per machine (line 0 the master), its
// pattern names in order, separated by spaces.
std::string writePatternNamesFile(const std::vector<std::vector<std::string>>& names);
std::vector<std::vector<std::string>> readPatternNamesFile(std::string_view text);

}  // namespace lumbrisk::songc
