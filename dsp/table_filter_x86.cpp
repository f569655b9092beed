// Stereo sections in AVX-512 and AVX2 registers: four or two sections per
// register, left and right of each in neighbouring double lanes, several
// registers in flight so that their recursions overlap. Every lane does the
// scalar steps in the same precision and order (no fused multiply-add), so the
// bits match the plain form. Chosen at run time by the processor's features.
#if defined(__x86_64__) || defined(__i386__)

// GCC 12's AVX-512 intrinsics start many results from a deliberately undefined
// vector, which its own uninitialized-value warnings then report.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <utility>

#include "dsp/table_filter_lanes.h"

#define LUMBRISK_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx512bw")))
#define LUMBRISK_AVX2 __attribute__((target("avx2")))

namespace lumbrisk::section_lanes {

namespace {

// Registers in flight per batch: enough independent recursions to keep the
// arithmetic units busy, few enough to stay in registers.
constexpr int batch512 = 4;
constexpr int batch256 = 6;

// Stored back as the floats they hold.
void storeMemory(const StereoSectionJob& job, const double* s1, const double* s2) {
    *job.memory = {static_cast<float>(s1[0]), static_cast<float>(s2[0]), static_cast<float>(s1[1]),
                   static_cast<float>(s2[1])};
}

// One frame (two floats) of a buffer into the low or high half of a register.
inline const __m64* frameAt(const float* buffer, int j) {
    return reinterpret_cast<const __m64*>(buffer + 2 * j);
}
inline __m64* frameAt(float* buffer, int j) {
    return reinterpret_cast<__m64*>(buffer + 2 * j);
}

// --- AVX-512: four sections per register ---------------------------------

struct Vector512 {
    __m512d k0, k1, k2, k3, k4;
    __m512d s1, s2;  // float values, held as doubles
};

LUMBRISK_AVX512 __attribute__((always_inline)) inline __m512d roundToFloat512(__m512d v) {
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(v));
}

// One coefficient per section, in both of its lanes.
LUMBRISK_AVX512 __attribute__((always_inline)) inline __m512d coefficientPairs512(double a,
                                                                                  double b,
                                                                                  double c,
                                                                                  double d) {
    return _mm512_set_pd(d, d, c, c, b, b, a, a);
}

template <int B>
LUMBRISK_AVX512 void runBatch512(const StereoSectionJob* jobs, const LaneJobs* vectors,
                                 int frames) {
    Vector512 v[B];
    float* at[B][4];
    for (int b = 0; b < B; ++b) {
        const StereoSectionJob* job[4];
        for (int l = 0; l < 4; ++l) {
            job[l] = &jobs[vectors[b].job[l]];
            at[b][l] = job[l]->buffer;
        }
        __m512d* k[5] = {&v[b].k0, &v[b].k1, &v[b].k2, &v[b].k3, &v[b].k4};
        for (int slot = 0; slot < 5; ++slot)
            *k[slot] = coefficientPairs512(job[0]->set->k[slot], job[1]->set->k[slot],
                                           job[2]->set->k[slot], job[3]->set->k[slot]);
        const FilterMemory *m0 = job[0]->memory, *m1 = job[1]->memory, *m2 = job[2]->memory,
                           *m3 = job[3]->memory;
        v[b].s1 =
            _mm512_set_pd(m3->s1R, m3->s1L, m2->s1R, m2->s1L, m1->s1R, m1->s1L, m0->s1R, m0->s1L);
        v[b].s2 =
            _mm512_set_pd(m3->s2R, m3->s2L, m2->s2R, m2->s2L, m1->s2R, m1->s2L, m0->s2R, m0->s2L);
    }
    for (int j = 0; j < frames; ++j) {
        for (int b = 0; b < B; ++b) {
            Vector512& r = v[b];
            const __m128 lo = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(
                                               reinterpret_cast<const __m128i*>(at[b][0] + 2 * j))),
                                           frameAt(at[b][1], j));
            const __m128 hi = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(
                                               reinterpret_cast<const __m128i*>(at[b][2] + 2 * j))),
                                           frameAt(at[b][3], j));
            const __m512d x =
                _mm512_cvtps_pd(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
            const __m512d y = _mm512_add_pd(_mm512_mul_pd(r.k0, x), r.s1);
            r.s1 = roundToFloat512(
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(r.k1, x), _mm512_mul_pd(r.k3, y)), r.s2));
            r.s2 = roundToFloat512(_mm512_add_pd(_mm512_mul_pd(r.k2, x), _mm512_mul_pd(r.k4, y)));
            const __m256 out = _mm512_cvtpd_ps(y);
            const __m128 outLo = _mm256_castps256_ps128(out);
            const __m128 outHi = _mm256_extractf128_ps(out, 1);
            _mm_storel_pi(frameAt(at[b][0], j), outLo);
            _mm_storeh_pi(frameAt(at[b][1], j), outLo);
            _mm_storel_pi(frameAt(at[b][2], j), outHi);
            _mm_storeh_pi(frameAt(at[b][3], j), outHi);
        }
    }
    for (int b = 0; b < B; ++b) {
        alignas(64) double s1[8], s2[8];
        _mm512_store_pd(s1, v[b].s1);
        _mm512_store_pd(s2, v[b].s2);
        // A spare lane holds what the first lane holds: storing it again is harmless.
        for (int l = 0; l < 4; ++l)
            storeMemory(jobs[vectors[b].job[l]], s1 + 2 * l, s2 + 2 * l);
    }
}

// --- AVX2: two sections per register -------------------------------------

struct Vector256 {
    __m256d k0, k1, k2, k3, k4;
    __m256d s1, s2;  // float values, held as doubles
};

LUMBRISK_AVX2 __attribute__((always_inline)) inline __m256d roundToFloat256(__m256d v) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

LUMBRISK_AVX2 __attribute__((always_inline)) inline __m256d coefficientPairs256(double a,
                                                                                double b) {
    return _mm256_set_pd(b, b, a, a);
}

template <int B>
LUMBRISK_AVX2 void runBatch256(const StereoSectionJob* jobs, const LaneJobs* vectors, int frames) {
    Vector256 v[B];
    float* at[B][2];
    for (int b = 0; b < B; ++b) {
        const StereoSectionJob& j0 = jobs[vectors[b].job[0]];
        const StereoSectionJob& j1 = jobs[vectors[b].job[1]];
        at[b][0] = j0.buffer;
        at[b][1] = j1.buffer;
        __m256d* k[5] = {&v[b].k0, &v[b].k1, &v[b].k2, &v[b].k3, &v[b].k4};
        for (int slot = 0; slot < 5; ++slot)
            *k[slot] = coefficientPairs256(j0.set->k[slot], j1.set->k[slot]);
        const FilterMemory &m0 = *j0.memory, &m1 = *j1.memory;
        v[b].s1 = _mm256_set_pd(m1.s1R, m1.s1L, m0.s1R, m0.s1L);
        v[b].s2 = _mm256_set_pd(m1.s2R, m1.s2L, m0.s2R, m0.s2L);
    }
    for (int j = 0; j < frames; ++j) {
        for (int b = 0; b < B; ++b) {
            Vector256& r = v[b];
            const __m128 in = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(
                                               reinterpret_cast<const __m128i*>(at[b][0] + 2 * j))),
                                           frameAt(at[b][1], j));
            const __m256d x = _mm256_cvtps_pd(in);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(r.k0, x), r.s1);
            r.s1 = roundToFloat256(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r.k1, x), _mm256_mul_pd(r.k3, y)), r.s2));
            r.s2 = roundToFloat256(_mm256_add_pd(_mm256_mul_pd(r.k2, x), _mm256_mul_pd(r.k4, y)));
            const __m128 out = _mm256_cvtpd_ps(y);
            _mm_storel_pi(frameAt(at[b][0], j), out);
            _mm_storeh_pi(frameAt(at[b][1], j), out);
        }
    }
    for (int b = 0; b < B; ++b) {
        alignas(32) double s1[4], s2[4];
        _mm256_store_pd(s1, v[b].s1);
        _mm256_store_pd(s2, v[b].s2);
        for (int l = 0; l < 2; ++l)
            storeMemory(jobs[vectors[b].job[l]], s1 + 2 * l, s2 + 2 * l);
    }
}

using BatchRun = void (*)(const StereoSectionJob*, const LaneJobs*, int);

template <int... I>
constexpr std::array<BatchRun, sizeof...(I)> batches512(std::integer_sequence<int, I...>) {
    return {&runBatch512<I + 1>...};
}
template <int... I>
constexpr std::array<BatchRun, sizeof...(I)> batches256(std::integer_sequence<int, I...>) {
    return {&runBatch256<I + 1>...};
}

// Consecutive vectors a batch at a time; a batch runs all frames before the
// next starts, which the plan allows. `run[n - 1]` runs n vectors.
template <std::size_t N>
void runBatches(const std::array<BatchRun, N>& run, const StereoSectionJob* jobs,
                const LaneJobs* vectors, int count, int frames) {
    constexpr int full = static_cast<int>(N);
    int i = 0;
    for (; i + full <= count; i += full)
        run[N - 1](jobs, vectors + i, frames);
    if (i < count) run[static_cast<std::size_t>(count - i - 1)](jobs, vectors + i, frames);
}

}  // namespace

bool avx512Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

void runAvx512(const StereoSectionJob* jobs, const LaneJobs* vectors, int count, int frames) {
    static constexpr auto run = batches512(std::make_integer_sequence<int, batch512>());
    runBatches(run, jobs, vectors, count, frames);
}

void runAvx2(const StereoSectionJob* jobs, const LaneJobs* vectors, int count, int frames) {
    static constexpr auto run = batches256(std::make_integer_sequence<int, batch256>());
    runBatches(run, jobs, vectors, count, frames);
}

}  // namespace lumbrisk::section_lanes

#endif
