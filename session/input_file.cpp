// Bounded reading of input files and standard input.
#include "session/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/file_path.h"

namespace lumbrisk {

namespace {

// Each read asks for at most 1 MB, so the buffer grows with what actually arrives instead of being
// sized to the limit at once.
constexpr std::size_t chunkBytes = std::size_t{1} << 20;

std::string describe(const std::string& path) {
    // Messages from the read loop call "-" standard input; the checks before the loop run only for
    // named files, so those quote the path itself.
    return path == "-" ? std::string("standard input") : path;
}

std::string megabytes(std::size_t bytes) {
    // Whole megabytes, rounded down: the default limit of 256 << 20 bytes reads "256 MB".
    return std::to_string(bytes >> 20) + " MB";
}

}  // namespace

InputFile readInputFile(const std::string& path, std::size_t limit) {
    InputFile result;
    std::FILE* f = stdin;
    if (path != "-") {
        std::error_code ec;
        const std::filesystem::path file = filePath(path);
        const auto status = std::filesystem::status(file, ec);
        if (ec) {
            result.error = "cannot read " + path + ": " + ec.message();
            return result;
        }
        if (std::filesystem::is_directory(status)) {
            result.error = "cannot read " + path + ": it is a directory, not a file";
            return result;
        }
        if (!std::filesystem::is_regular_file(status)) {
            result.error = "cannot read " + path +
                           ": not a regular file (give a file, or - for standard input)";
            return result;
        }
        const auto size = std::filesystem::file_size(file, ec);
        // A size that cannot be read does not refuse the file; the read loop's own bound still
        // holds.
        if (!ec && size > limit) {
            result.error = "cannot read " + path + ": larger than " + megabytes(limit) +
                           ", more than any song holds";
            return result;
        }
        f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) {
            result.error = "cannot read " + path + ": " + std::strerror(errno);
            return result;
        }
    }
    // One byte more than the limit tells a file at the limit from a larger one.
    for (;;) {
        const std::size_t have = result.bytes.size();
        // have never exceeds the limit here, so want is at least 1: with have equal to the limit,
        // want is 1, and getting that byte means the input is too large.
        const std::size_t want = std::min(chunkBytes, limit + 1 - have);
        result.bytes.resize(have + want);
        const std::size_t got = std::fread(result.bytes.data() + have, 1, want, f);
        result.bytes.resize(have + got);
        if (result.bytes.size() > limit) {
            result.error = "cannot read " + describe(path) + ": larger than " + megabytes(limit) +
                           ", more than any song holds";
            break;
        }
        if (got < want) {
            // A short read is either the end of the input or an error, told apart by ferror; at
            // the end of input the bytes read so far are the result.
            if (std::ferror(f) != 0)
                result.error = "cannot read " + describe(path) + ": " + std::strerror(errno);
            break;
        }
    }
    if (f != stdin) std::fclose(f);
    // After an error the bytes read so far are dropped, so a caller gets either the whole input or
    // nothing.
    if (!result.ok()) result.bytes.clear();
    return result;
}

}  // namespace lumbrisk
