// The x86 vector instructions that the signal paths choose at run time, and
// the processor checks that choose them. A function using AVX-512 or AVX2
// carries its own target attribute, so the program runs on any x86-64
// processor and takes a wider path only where the processor has it.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
// GCC 12's AVX-512 intrinsics start many results from a deliberately undefined
// vector, which its own uninitialized-value warnings then report.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define LUMBRISK_X86 1
// AVX-512 foundation with the doubleword/quadword, vector-length,
// byte/word and conflict-detection extensions.
#define LUMBRISK_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx512cd")))
#define LUMBRISK_AVX2 __attribute__((target("avx2")))
#define LUMBRISK_FMA __attribute__((target("fma")))
#endif

// For small helpers of the vector loops that must disappear into them.
#define LUMBRISK_INLINE inline __attribute__((always_inline))

namespace lumbrisk {

// Whether this processor runs the LUMBRISK_AVX512 (LUMBRISK_AVX2) functions;
// false on other processor families. Asked once, then remembered.
bool cpuHasAvx512();
bool cpuHasAvx2();
bool cpuHasFma();

// Whether this processor's gathers are slow beside float arithmetic (AMD's
// cores, where a 16-lane gather costs several times what it does on Intel's).
bool cpuGathersSlowly();

}  // namespace lumbrisk
