// File names are UTF-8 (the programs' code page), kept by the system as UTF-16.
#include "platform/file_path.h"

namespace lumbrisk {

std::filesystem::path filePath(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace lumbrisk
