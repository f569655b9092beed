// A file name from the command line as a std::filesystem path. The programs
// take file names as the bytes the system gives them: on Windows that is
// UTF-8 (each program asks for UTF-8 as its code page in its manifest), which
// a path must be told, as it would read narrow names in the C library's
// single-byte locale.
#pragma once

#include <filesystem>
#include <string>

namespace lumbrisk {

std::filesystem::path filePath(const std::string& name);

}  // namespace lumbrisk
