// The processor checks behind the run-time choice of vector paths.
#include "dsp/simd.h"

namespace lumbrisk {

// A path may be chosen before the run-time library has looked at the
// processor (from another static initializer); __builtin_cpu_init makes sure
// it has.
bool cpuHasAvx512() {
#ifdef LUMBRISK_X86
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512cd");
    }();
    return has;
#else
    return false;
#endif
}

bool cpuHasAvx2() {
#ifdef LUMBRISK_X86
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

bool cpuGathersSlowly() {
#ifdef LUMBRISK_X86
    static const bool slow = [] {
        __builtin_cpu_init();
        return __builtin_cpu_is("amd") != 0;
    }();
    return slow;
#else
    return false;
#endif
}

}  // namespace lumbrisk
