/*
 * Supplies the tools' version string from LUMBRISK_VERSION, which the build must define.
 */
#include "tools/common/version.h"

#ifndef LUMBRISK_VERSION
#error "LUMBRISK_VERSION is set by the build (CMakeLists.txt)"
#endif

namespace lumbrisk::tools {

const char* const version = LUMBRISK_VERSION;

}  // namespace lumbrisk::tools
