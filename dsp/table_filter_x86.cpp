// Stereo sections in AVX-512 and AVX2 registers: four or two sections per
// register, left and right of each in neighbouring double lanes, several
// registers in flight so that their recursions overlap. Every lane does the
// scalar steps in the same precision and order (no fused multiply-add), so the
// bits match the plain form. Chosen at run time by the processor's features.
#include "dsp/simd.h"

#ifdef LUMBRISK_X86

#include <algorithm>
#include <array>
#include <utility>

#include "dsp/table_filter_lanes.h"

namespace lumbrisk::section_lanes {

namespace {

// Registers in flight per batch: enough independent recursions to keep the
// arithmetic units busy, few enough to stay in registers.
constexpr int batch512 = 4;
constexpr int batch256 = 4;

// Stored back as the floats they hold.
void storeMemory(const StereoSectionJob& job, const double* s1, const double* s2) {
    *job.memory = {static_cast<float>(s1[0]), static_cast<float>(s2[0]), static_cast<float>(s1[1]),
                   static_cast<float>(s2[1])};
}

// Frame j (two floats) of a buffer, as the 64-bit piece the loads and
// stores move into or out of half a register.
inline __m64* frameAt(float* buffer, int j) {
    return reinterpret_cast<__m64*>(buffer + 2 * j);
}
LUMBRISK_INLINE __m128 loadFrame(float* buffer, int j) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(buffer + 2 * j)));
}

LUMBRISK_AVX512 LUMBRISK_INLINE __m512d roundToFloat512(__m512d v) {
    return _mm512_cvtps_pd(_mm512_cvtpd_ps(v));
}
LUMBRISK_AVX2 LUMBRISK_INLINE __m256d roundToFloat256(__m256d v) {
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

// --- AVX-512: four sections per register ---------------------------------

// One coefficient per section, in both of its lanes.
LUMBRISK_AVX512 LUMBRISK_INLINE __m512d pairs512(const StereoSectionJob* const job[4], int slot) {
    return _mm512_set_pd(job[3]->set->k[slot], job[3]->set->k[slot], job[2]->set->k[slot],
                         job[2]->set->k[slot], job[1]->set->k[slot], job[1]->set->k[slot],
                         job[0]->set->k[slot], job[0]->set->k[slot]);
}

template <int B>
LUMBRISK_AVX512 void runBatch512(const StereoSectionJob* jobs, const LaneJobs* vectors,
                                 int frames) {
    __m512d k0[B], k1[B], k2[B], k3[B], k4[B];
    __m512d s1[B], s2[B];  // float values, held as doubles
    float* at[B][4];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        const StereoSectionJob* job[4];
        for (int l = 0; l < 4; ++l) {
            job[l] = &jobs[vectors[b].job[l]];
            at[b][l] = job[l]->buffer;
        }
        k0[b] = pairs512(job, 0), k1[b] = pairs512(job, 1), k2[b] = pairs512(job, 2);
        k3[b] = pairs512(job, 3), k4[b] = pairs512(job, 4);
        const FilterMemory &m0 = *job[0]->memory, &m1 = *job[1]->memory, &m2 = *job[2]->memory,
                           &m3 = *job[3]->memory;
        s1[b] = _mm512_set_pd(m3.s1R, m3.s1L, m2.s1R, m2.s1L, m1.s1R, m1.s1L, m0.s1R, m0.s1L);
        s2[b] = _mm512_set_pd(m3.s2R, m3.s2L, m2.s2R, m2.s2L, m1.s2R, m1.s2L, m0.s2R, m0.s2L);
    }
    // A vector that follows the one before takes its output as input, and that
    // one then need not store it.
    bool chained[B], stores[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        chained[b] = b > 0 && vectors[b].follows;
        stores[b] = b + 1 == B || !vectors[b + 1].follows;
    }
    __m256 out[B];
    for (int j = 0; j < frames; ++j) {
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            __m256 in;
            if (b > 0 && chained[b]) {
                in = out[b > 0 ? b - 1 : 0];
            } else {
                const __m128 lo = _mm_loadh_pi(loadFrame(at[b][0], j), frameAt(at[b][1], j));
                const __m128 hi = _mm_loadh_pi(loadFrame(at[b][2], j), frameAt(at[b][3], j));
                in = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
            }
            const __m512d x = _mm512_cvtps_pd(in);
            const __m512d y = _mm512_add_pd(_mm512_mul_pd(k0[b], x), s1[b]);
            s1[b] = roundToFloat512(_mm512_add_pd(
                _mm512_add_pd(_mm512_mul_pd(k1[b], x), _mm512_mul_pd(k3[b], y)), s2[b]));
            s2[b] =
                roundToFloat512(_mm512_add_pd(_mm512_mul_pd(k2[b], x), _mm512_mul_pd(k4[b], y)));
            out[b] = _mm512_cvtpd_ps(y);
            if (stores[b]) {
                const __m128 outLo = _mm256_castps256_ps128(out[b]);
                const __m128 outHi = _mm256_extractf128_ps(out[b], 1);
                _mm_storel_pi(frameAt(at[b][0], j), outLo);
                _mm_storeh_pi(frameAt(at[b][1], j), outLo);
                _mm_storel_pi(frameAt(at[b][2], j), outHi);
                _mm_storeh_pi(frameAt(at[b][3], j), outHi);
            }
        }
    }
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        alignas(64) double m1[8], m2[8];
        _mm512_store_pd(m1, s1[b]);
        _mm512_store_pd(m2, s2[b]);
        // A spare lane holds what the first lane holds: storing it again is harmless.
        for (int l = 0; l < 4; ++l)
            storeMemory(jobs[vectors[b].job[l]], m1 + 2 * l, m2 + 2 * l);
    }
}

// --- AVX2: two sections per register -------------------------------------

LUMBRISK_AVX2 LUMBRISK_INLINE __m256d pairs256(const StereoSectionJob& a, const StereoSectionJob& b,
                                               int slot) {
    return _mm256_set_pd(b.set->k[slot], b.set->k[slot], a.set->k[slot], a.set->k[slot]);
}

template <int B>
LUMBRISK_AVX2 void runBatch256(const StereoSectionJob* jobs, const LaneJobs* vectors, int frames) {
    __m256d k0[B], k1[B], k2[B], k3[B], k4[B];
    __m256d s1[B], s2[B];  // float values, held as doubles
    float* at[B][2];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        const StereoSectionJob& j0 = jobs[vectors[b].job[0]];
        const StereoSectionJob& j1 = jobs[vectors[b].job[1]];
        at[b][0] = j0.buffer;
        at[b][1] = j1.buffer;
        k0[b] = pairs256(j0, j1, 0), k1[b] = pairs256(j0, j1, 1), k2[b] = pairs256(j0, j1, 2);
        k3[b] = pairs256(j0, j1, 3), k4[b] = pairs256(j0, j1, 4);
        const FilterMemory &m0 = *j0.memory, &m1 = *j1.memory;
        s1[b] = _mm256_set_pd(m1.s1R, m1.s1L, m0.s1R, m0.s1L);
        s2[b] = _mm256_set_pd(m1.s2R, m1.s2L, m0.s2R, m0.s2L);
    }
    bool chained[B], stores[B];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        chained[b] = b > 0 && vectors[b].follows;
        stores[b] = b + 1 == B || !vectors[b + 1].follows;
    }
    __m128 out[B];
    for (int j = 0; j < frames; ++j) {
#pragma GCC unroll 8
        for (int b = 0; b < B; ++b) {
            const __m128 in = b > 0 && chained[b]
                                  ? out[b > 0 ? b - 1 : 0]
                                  : _mm_loadh_pi(loadFrame(at[b][0], j), frameAt(at[b][1], j));
            const __m256d x = _mm256_cvtps_pd(in);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(k0[b], x), s1[b]);
            s1[b] = roundToFloat256(_mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(k1[b], x), _mm256_mul_pd(k3[b], y)), s2[b]));
            s2[b] =
                roundToFloat256(_mm256_add_pd(_mm256_mul_pd(k2[b], x), _mm256_mul_pd(k4[b], y)));
            out[b] = _mm256_cvtpd_ps(y);
            if (stores[b]) {
                _mm_storel_pi(frameAt(at[b][0], j), out[b]);
                _mm_storeh_pi(frameAt(at[b][1], j), out[b]);
            }
        }
    }
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
        alignas(32) double m1[4], m2[4];
        _mm256_store_pd(m1, s1[b]);
        _mm256_store_pd(m2, s2[b]);
        for (int l = 0; l < 2; ++l)
            storeMemory(jobs[vectors[b].job[l]], m1 + 2 * l, m2 + 2 * l);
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
// next starts, which the plan allows. A run of vectors that follow one another
// stays in one batch where it fits. `run[n - 1]` runs n vectors.
template <std::size_t N>
void runBatches(const std::array<BatchRun, N>& run, const StereoSectionJob* jobs,
                const LaneJobs* vectors, int count, int frames) {
    constexpr int full = static_cast<int>(N);
    const auto runLength = [&](int i) {
        int n = 1;
        while (i + n < count && vectors[i + n].follows)
            ++n;
        return n;
    };
    for (int i = 0; i < count;) {
        int n = std::min(runLength(i), full);
        if (n < full) {
            for (int next = runLength(i + n); i + n < count && n + next <= full;
                 next = runLength(i + n))
                n += next;
        }
        run[static_cast<std::size_t>(n - 1)](jobs, vectors + i, frames);
        i += n;
    }
}

}  // namespace

bool avx512Supported() {
    return cpuHasAvx512();
}

bool avx2Supported() {
    return cpuHasAvx2();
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
