/*
 * Defines the version string from LUMBRISK_VERSION, which the build must define.
 */
#include "session/version.h"

#ifndef LUMBRISK_VERSION
#error "LUMBRISK_VERSION is set by the build (CMakeLists.txt)"
#endif

namespace lumbrisk {

const char* const version = LUMBRISK_VERSION;

}  // namespace lumbrisk
