// songc: compiles song text into a song image, checks song text, prints the
// unit reference, and turns images back into song text.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "session/input_file.h"
#include "session/song_kind.h"
#include "tools/common/command_line.h"
#include "tools/common/exit_codes.h"
#include "tools/common/output_file.h"
#include "songtext/reference.h"
#include "songtext/sections.h"
#include "songtext/song_text.h"

using namespace lumbrisk;
using namespace lumbrisk::tools;

namespace {

// Returns true once the whole buffer is written; on failure it prints the error prefixed with
// "songc:" to stderr and returns false, which every caller turns into exitFailure.
bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::string error;
    if (writeWholeFile(path, data, size, error)) return true;
    std::cerr << "songc: " << error << "\n";
    return false;
}

// A whole input file as text, or nothing after saying why on stderr.
std::optional<std::string> readText(const std::string& path) {
    InputFile file = readInputFile(path);
    if (!file.ok()) {
        std::cerr << "songc: " << file.error << "\n";
        return std::nullopt;
    }
    return std::string(file.bytes.begin(), file.bytes.end());
}

// Splits on '\n' only, so a '\r' stays at the end of its line. Blank lines inside the text are
// kept as empty strings, but a trailing newline adds no empty last line: "a\n\nb\n" gives {"a",
// "", "b"}. This reads back exactly what the --names writer below produces.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"songc: compiles lumbrisk song text into a song image and back", "songc"};
    std::string input;
    std::string output;
    std::string namesOut;
    std::string namesIn;
    std::string sectionsOut;
    std::string sectionsIn;
    bool check = false;
    bool decompile = false;
    bool werror = false;
    std::string referenceUnit;
    app.add_option("input", input,
                   "song text (or, with --decompile, an image); - for standard input");
    app.add_option("-o,--output", output, "file to write; - for standard output");
    app.add_flag("--check", check, "only check the song text and report problems");
    app.add_flag("--decompile", decompile, "turn a song image into song text");
    app.add_flag("--werror", werror, "treat warnings as errors (exit status 2)");
    app.add_option("--names", namesOut, "write the machine names, one a line (line 0: master)");
    app.add_option("--names-in", namesIn, "with --decompile: machine names to use, one a line");
    app.add_option("--sections", sectionsOut, "write the bar and the named sections");
    app.add_option("--sections-in", sectionsIn,
                   "with --decompile: the bar and sections to write back (a --sections file)");
    // expected(0, 1) lets --reference stand alone or take one UNIT. That is why presence is tested
    // with count() rather than by whether referenceUnit is empty.
    auto* reference =
        app.add_option("--reference", referenceUnit,
                       "print the unit reference (markdown), or one UNIT's part of it")
            ->expected(0, 1);
    if (auto status = parseCommandLine(app, argc, argv)) return *status;
    removeOutputOnInterrupt();

    // Handled before the input check, so "songc --reference" works without an input file.
    if (reference->count() > 0) {
        std::string text;
        if (referenceUnit.empty()) {
            text = lumbrisk::songc::unitReference();
        } else if (auto part = lumbrisk::songc::unitReference(referenceUnit)) {
            text = *part;
        } else {
            std::cerr << "songc: no unit type is called " << referenceUnit << "\n";
            return exitBadInput;
        }
        if (output.empty()) output = "-";
        return writeFile(output, text.data(), text.size()) ? exitSuccess : exitFailure;
    }
    if (input.empty()) {
        std::cerr << "songc: no input given (SONG, or an IMAGE with --decompile; see --help)\n";
        return exitBadInput;
    }

    InputFile file = readInputFile(input);
    if (!file.ok()) {
        std::cerr << "songc: " << file.error << "\n";
        return exitBadInput;
    }
    // Used in every message about the input, and passed to the compiler so its diagnostics name
    // the file.
    const std::string shownName = input == "-" ? "<stdin>" : input;
    const SongKind kind = songKind(file.bytes);
    if (!file.bytes.empty() && kind != (decompile ? SongKind::image : SongKind::text)) {
        std::cerr << "songc: " << shownName << ": " << songKindText(kind)
                  << (decompile ? ", not an image"
                                : ", not song text (--decompile turns an image into text)")
                  << "\n";
        return exitBadInput;
    }
    const std::string bytes(file.bytes.begin(), file.bytes.end());

    if (decompile) {
        std::vector<std::string> names;
        // Without --names-in, an empty name list is passed on.
        if (!namesIn.empty()) {
            const auto text = readText(namesIn);
            if (!text) return exitBadInput;
            names = splitLines(*text);
        }
        std::optional<lumbrisk::songc::SongSections> sections;
        if (!sectionsIn.empty()) {
            const auto text = readText(sectionsIn);
            if (!text) return exitBadInput;
            std::string why;
            sections = lumbrisk::songc::readSectionsFile(*text, why);
            if (!sections) {
                std::cerr << sectionsIn << ": not a sections file: " << why << "\n";
                return exitBadInput;
            }
        }
        const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
        // A null pointer stands for "no --sections-in given".
        const auto result = lumbrisk::songc::decompileImage(image, names,
                                                            sections ? &*sections : nullptr);
        if (!result.ok()) {
            std::cerr << shownName << ": not a valid song image: " << result.error << "\n";
            return exitBadInput;
        }
        if (output.empty()) output = "-";
        if (!writeFile(output, result.text.data(), result.text.size())) return exitFailure;
        return exitSuccess;
    }

    // Diagnostics are printed before warnings, and both are printed even when compiling fails.
    const auto result = lumbrisk::songc::compileSongText(bytes, shownName);
    for (const auto& d : result.diagnostics)
        std::cerr << d.text() << "\n";
    for (const auto& w : result.warnings)
        std::cerr << w.text() << "\n";
    // With --werror, a single warning makes the run fail with exitBadInput, even though compiling
    // succeeded.
    if (!result.ok() || (werror && !result.warnings.empty())) return exitBadInput;
    // --check exits here, before the -o requirement, so checking never needs an output file.
    if (check) return exitSuccess;
    if (output.empty()) {
        std::cerr << "songc: no output file given (-o IMAGE), nor --check\n";
        return exitBadInput;
    }
    // The image is written first. If a later --names or --sections write fails, the image stays
    // written but the exit status is still exitFailure.
    if (!writeFile(output, result.image.data(), result.image.size())) return exitFailure;
    if (!namesOut.empty()) {
        std::string text;
        for (const std::string& name : result.machineNames)
            text += name + "\n";
        if (!writeFile(namesOut, text.data(), text.size())) return exitFailure;
    }
    if (!sectionsOut.empty()) {
        const std::string text = lumbrisk::songc::writeSectionsFile(result.sections);
        if (!writeFile(sectionsOut, text.data(), text.size())) return exitFailure;
    }
    return exitSuccess;
}
