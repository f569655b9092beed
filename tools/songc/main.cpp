// songc: compiles song text into a song image, checks song text, and turns
// images back into song text.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/exit_codes.h"
#include "tools/common/input_file.h"
#include "tools/common/output_file.h"
#include "tools/songc/song_text.h"

using namespace lumbrisk::tools;

namespace {

bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::string error;
    if (writeWholeFile(path, data, size, error)) return true;
    std::cerr << "songc: " << error << "\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"songc: compiles lumbrisk song text into a song image and back", "songc"};
    std::string input;
    std::string output;
    std::string namesOut;
    std::string namesIn;
    bool check = false;
    bool decompile = false;
    app.add_option("input", input,
                   "song text (or, with --decompile, an image); - for standard input")
        ->required();
    app.add_option("-o,--output", output, "file to write; - for standard output");
    app.add_flag("--check", check, "only check the song text and report problems");
    app.add_flag("--decompile", decompile, "turn a song image into song text");
    app.add_option("--names", namesOut, "write the machine names, one a line (line 0: master)");
    app.add_option("--names-in", namesIn, "with --decompile: machine names to use, one a line");
    if (auto status = parseCommandLine(app, argc, argv)) return *status;
    removeOutputOnInterrupt();

    InputFile file = readInputFile(input);
    if (!file.ok()) {
        std::cerr << "songc: " << file.error << "\n";
        return exitBadInput;
    }
    const std::string shownName = input == "-" ? "<stdin>" : input;
    const SongInputKind kind = songInputKind(file.bytes);
    if (!file.bytes.empty() && kind != (decompile ? SongInputKind::image : SongInputKind::text)) {
        std::cerr << "songc: " << shownName << ": " << songInputKindText(kind)
                  << (decompile ? ", not an image"
                                : ", not song text (--decompile turns an image into text)")
                  << "\n";
        return exitBadInput;
    }
    const std::string bytes(file.bytes.begin(), file.bytes.end());

    if (decompile) {
        std::vector<std::string> names;
        if (!namesIn.empty()) {
            InputFile namesFile = readInputFile(namesIn);
            if (!namesFile.ok()) {
                std::cerr << "songc: " << namesFile.error << "\n";
                return exitBadInput;
            }
            std::string line;
            for (std::uint8_t b : namesFile.bytes) {
                if (b != '\n') {
                    line.push_back(static_cast<char>(b));
                    continue;
                }
                names.push_back(line);
                line.clear();
            }
            if (!line.empty()) names.push_back(line);
        }
        const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
        const auto result = lumbrisk::songc::decompileImage(image, names);
        if (!result.ok()) {
            std::cerr << shownName << ": not a valid song image: " << result.error << "\n";
            return exitBadInput;
        }
        if (output.empty()) output = "-";
        if (!writeFile(output, result.text.data(), result.text.size())) return exitFailure;
        return exitSuccess;
    }

    const auto result = lumbrisk::songc::compileSongText(bytes, shownName);
    for (const auto& d : result.diagnostics)
        std::cerr << d.text() << "\n";
    if (!result.ok()) return exitBadInput;
    if (check) return exitSuccess;
    if (output.empty()) {
        std::cerr << "songc: no output file given (-o IMAGE), nor --check\n";
        return exitBadInput;
    }
    if (!writeFile(output, result.image.data(), result.image.size())) return exitFailure;
    if (!namesOut.empty()) {
        std::string text;
        for (const std::string& name : result.machineNames)
            text += name + "\n";
        if (!writeFile(namesOut, text.data(), text.size())) return exitFailure;
    }
    return exitSuccess;
}
