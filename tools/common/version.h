// The version the tools print for --version: the project's (CMakeLists.txt).
#pragma once

namespace lumbrisk::tools {

extern const char* const version;

}  // namespace lumbrisk::tools
