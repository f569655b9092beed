// The version the tools print for --version: the project's (CMakeLists.txt),
// the one the library reports too.
#pragma once

namespace lumbrisk {

extern const char* const version;

}  // namespace lumbrisk
