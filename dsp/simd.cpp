// The processor checks behind the run-time choice of vector paths.
#include "dsp/simd.h"

namespace lumbrisk {

namespace {

struct CpuFeatures {
    bool avx512 = false, avx2 = false, fma = false, slowGathers = false;
};

// Asked once. A path may be chosen before the run-time library has looked at
// the processor (from another static initializer); __builtin_cpu_init makes
// sure it has.
const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = [] {
        CpuFeatures f;
#ifdef LUMBRISK_X86
        __builtin_cpu_init();
        f.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512cd");
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        f.fma = __builtin_cpu_supports("fma") != 0;
        f.slowGathers = __builtin_cpu_is("amd") != 0;
#endif
        return f;
    }();
    return features;
}

}  // namespace

bool cpuHasAvx512() {
    return cpuFeatures().avx512;
}

bool cpuHasAvx2() {
    return cpuFeatures().avx2;
}

bool cpuHasFma() {
    return cpuFeatures().fma;
}

bool cpuGathersSlowly() {
    return cpuFeatures().slowGathers;
}

}  // namespace lumbrisk
