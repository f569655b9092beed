// The library's version: the project's, which the build passes in, so the
// library, the tools and the packages never disagree.
#include "api/lumbrisk.h"

#ifndef LUMBRISK_VERSION
#error "LUMBRISK_VERSION is set by the build (CMakeLists.txt)"
#endif

extern "C" const char* lumbrisk_version(void) {
    return LUMBRISK_VERSION;
}
