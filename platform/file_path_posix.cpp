// File names are bytes, as the system keeps them.
#include "platform/file_path.h"

namespace lumbrisk {

std::filesystem::path filePath(const std::string& name) {
    return std::filesystem::path(name);
}

}  // namespace lumbrisk
