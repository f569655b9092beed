// songc: compiles song text into a song image, checks song text, and turns
// images back into song text.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/songc/song_text.h"

namespace {

bool readFile(const std::string& path, std::string& bytes) {
    if (path == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes under a temporary name and renames, so a failed run never leaves a
// half-written output behind for the build to pick up.
bool writeFile(const std::string& path, const void* data, std::size_t size) {
    if (path == "-") return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
    const std::string temporary = path + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) {
        std::remove(temporary.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"songc: compiles lumbrisk song text into a song image and back"};
    // The same command line everywhere: a path starting with "/" is a path, not
    // a Windows-style option.
    app.allow_windows_style_options(false);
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
    CLI11_PARSE(app, argc, argv);

    std::string bytes;
    if (!readFile(input, bytes)) {
        std::cerr << "songc: cannot read " << input << "\n";
        return 1;
    }

    if (decompile) {
        std::vector<std::string> names;
        if (!namesIn.empty()) {
            std::ifstream in(namesIn);
            if (!in) {
                std::cerr << "songc: cannot read " << namesIn << "\n";
                return 1;
            }
            for (std::string line; std::getline(in, line);)
                names.push_back(line);
        }
        const std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
        const auto result = lumbrisk::songc::decompileImage(image, names);
        if (!result.ok()) {
            std::cerr << input << ": not a valid song image: " << result.error << "\n";
            return 2;
        }
        if (output.empty()) output = "-";
        if (!writeFile(output, result.text.data(), result.text.size())) {
            std::cerr << "songc: cannot write " << output << "\n";
            return 1;
        }
        return 0;
    }

    const auto result = lumbrisk::songc::compileSongText(bytes, input == "-" ? "<stdin>" : input);
    for (const auto& d : result.diagnostics)
        std::cerr << d.text() << "\n";
    if (!result.ok()) return 2;
    if (check) return 0;
    if (output.empty()) {
        std::cerr << "songc: no output file given (-o IMAGE), nor --check\n";
        return 1;
    }
    if (!writeFile(output, result.image.data(), result.image.size())) {
        std::cerr << "songc: cannot write " << output << "\n";
        return 1;
    }
    if (!namesOut.empty()) {
        std::string text;
        for (const std::string& name : result.machineNames)
            text += name + "\n";
        if (!writeFile(namesOut, text.data(), text.size())) {
            std::cerr << "songc: cannot write " << namesOut << "\n";
            return 1;
        }
    }
    return 0;
}
