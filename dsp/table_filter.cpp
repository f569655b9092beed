// The table-driven stereo biquad.
#include "dsp/table_filter.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/table_filter_lanes.h"
#include "dsp/truncate.h"

namespace lumbrisk {

namespace {

// One sample of one channel through the section, in place.
inline void sectionStep(float& sample, const double (&k)[5], float& s1, float& s2) {
    const double x = sample;
    const double y = k[0] * x + s1;
    s1 = static_cast<float>(k[1] * x + k[3] * y + s2);
    s2 = static_cast<float>(k[2] * x + k[4] * y);
    sample = static_cast<float>(y);
}

}  // namespace

void runStereoSection(float* buffer, int frames, const CoefficientSet& set, FilterMemory& memory) {
    const double k[5] = {set.k[0], set.k[1], set.k[2], set.k[3], set.k[4]};
    float s1L = memory.s1L, s2L = memory.s2L, s1R = memory.s1R, s2R = memory.s2R;
    for (int j = 0; j < frames; ++j) {
        sectionStep(buffer[2 * j], k, s1L, s2L);
        sectionStep(buffer[2 * j + 1], k, s1R, s2R);
    }
    memory = {s1L, s2L, s1R, s2R};
}

namespace section_lanes {

void orderJobs(const StereoSectionJob* jobs, int count, JobOrder& order) {
    // Buffer address -> its latest job, in a small open-addressed table.
    constexpr int slots = 2 * maxPlannedJobs;
    const float* buffer[slots] = {};
    int latest[slots];
    order.buffers = 0;
    for (int i = 0; i < count; ++i) {
        const float* b = jobs[i].buffer;
        const auto address = reinterpret_cast<std::uintptr_t>(b);
        auto h = static_cast<unsigned>(((address >> 3) * 0x9E3779B97F4A7C15u) >> 57) % slots;
        while (buffer[h] != nullptr && buffer[h] != b)
            h = (h + 1) % slots;
        if (buffer[h] == b) {
            order.before[i] = latest[h];
        } else {
            order.before[i] = -1;
            buffer[h] = b;
            ++order.buffers;
        }
        latest[h] = i;
    }
}

int planLanes(const JobOrder& order, int count, int width, LaneJobs* vectors) {
    int vectorOf[maxPlannedJobs];
    std::fill_n(vectorOf, count, -1);
    // Each vector takes the first jobs in list order whose predecessor sits in
    // an earlier vector; the first job not yet placed always qualifies.
    int vectorCount = 0;
    for (int first = 0; first < count; ++vectorCount) {
        LaneJobs& v = vectors[vectorCount];
        int lanes = 0;
        for (int i = first; i < count && lanes < width; ++i) {
            if (vectorOf[i] >= 0) continue;
            const int p = order.before[i];
            if (p >= 0 && (vectorOf[p] < 0 || vectorOf[p] == vectorCount)) continue;
            v.job[lanes++] = static_cast<std::uint8_t>(i);
            vectorOf[i] = vectorCount;
        }
        for (int l = lanes; l < maxWidth; ++l)
            v.job[l] = v.job[0];
        v.follows = false;
        while (first < count && vectorOf[first] >= 0)
            ++first;
    }
    // Bring each vector's successor, if it has one, right behind it. Whatever
    // it moves ahead of neither feeds it (all its predecessors are in the
    // vector it now follows) nor depends on it (it used to come later).
    for (int v = 0; v + 1 < vectorCount; ++v) {
        for (int w = v + 1; w < vectorCount; ++w) {
            bool follows = true;
            for (int l = 0; l < width; ++l)
                follows = follows && order.before[vectors[w].job[l]] == vectors[v].job[l];
            if (!follows) continue;
            LaneJobs next = vectors[w];
            std::copy_backward(vectors + v + 1, vectors + w, vectors + w + 1);
            vectors[v + 1] = next;
            vectors[v + 1].follows = true;
            break;
        }
    }
    return vectorCount;
}

#if !defined(__x86_64__) && !defined(__i386__)
bool avx512Supported() {
    return false;
}
bool avx2Supported() {
    return false;
}
void runAvx512(const StereoSectionJob*, const LaneJobs*, int, int) {}
void runAvx2(const StereoSectionJob*, const LaneJobs*, int, int) {}
#endif

}  // namespace section_lanes

namespace {

// `runStereoSection` for G sections side by side, each step as written there.
// Per frame the sections run in order and each reads the buffer after the one
// before it wrote, so a section may filter what an earlier one left.
template <int G>
void runGroupPlain(const StereoSectionJob* jobs, int frames) {
    double k[G][5];
    float s1L[G], s2L[G], s1R[G], s2R[G];
    float* buffer[G];
    for (int g = 0; g < G; ++g) {
        for (int i = 0; i < 5; ++i)
            k[g][i] = jobs[g].set->k[i];
        const FilterMemory& m = *jobs[g].memory;
        s1L[g] = m.s1L, s2L[g] = m.s2L, s1R[g] = m.s1R, s2R[g] = m.s2R;
        buffer[g] = jobs[g].buffer;
    }
    for (int j = 0; j < frames; ++j) {
        for (int g = 0; g < G; ++g) {
            sectionStep(buffer[g][2 * j], k[g], s1L[g], s2L[g]);
            sectionStep(buffer[g][2 * j + 1], k[g], s1R[g], s2R[g]);
        }
    }
    for (int g = 0; g < G; ++g)
        *jobs[g].memory = {s1L[g], s2L[g], s1R[g], s2R[g]};
}

#if defined(__SSE2__)

// The same with left and right in the two lanes of one register (SSE2 is part
// of every x86-64 processor): each lane does the scalar steps in the scalar
// order and precision.
template <int G>
void runGroupSse2(const StereoSectionJob* jobs, int frames) {
    __m128d k0[G], k1[G], k2[G], k3[G], k4[G];
    __m128d s1[G], s2[G];  // float values, held as doubles
    float* buffer[G];
    for (int g = 0; g < G; ++g) {
        const auto& k = jobs[g].set->k;
        k0[g] = _mm_set1_pd(k[0]), k1[g] = _mm_set1_pd(k[1]), k2[g] = _mm_set1_pd(k[2]);
        k3[g] = _mm_set1_pd(k[3]), k4[g] = _mm_set1_pd(k[4]);
        const FilterMemory& m = *jobs[g].memory;
        s1[g] = _mm_set_pd(m.s1R, m.s1L);
        s2[g] = _mm_set_pd(m.s2R, m.s2L);
        buffer[g] = jobs[g].buffer;
    }
    const auto toFloat = [](__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };
    for (int j = 0; j < frames; ++j) {
        for (int g = 0; g < G; ++g) {
            auto* frame = reinterpret_cast<__m128i*>(buffer[g] + 2 * j);
            const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(frame)));
            const __m128d y = _mm_add_pd(_mm_mul_pd(k0[g], x), s1[g]);
            s1[g] =
                toFloat(_mm_add_pd(_mm_add_pd(_mm_mul_pd(k1[g], x), _mm_mul_pd(k3[g], y)), s2[g]));
            s2[g] = toFloat(_mm_add_pd(_mm_mul_pd(k2[g], x), _mm_mul_pd(k4[g], y)));
            _mm_storel_epi64(frame, _mm_castps_si128(_mm_cvtpd_ps(y)));
        }
    }
    for (int g = 0; g < G; ++g) {
        double l1, r1, l2, r2;
        _mm_storel_pd(&l1, s1[g]);
        _mm_storeh_pd(&r1, s1[g]);
        _mm_storel_pd(&l2, s2[g]);
        _mm_storeh_pd(&r2, s2[g]);
        *jobs[g].memory = {static_cast<float>(l1), static_cast<float>(l2), static_cast<float>(r1),
                           static_cast<float>(r2)};
    }
}

#endif

// Consecutive jobs four at a time: a group runs all frames before the next
// starts, which keeps each buffer's order of sections.
template <template <int> class Group>
void runInGroups(const StereoSectionJob* jobs, int count, int frames) {
    int i = 0;
    for (; i + 4 <= count; i += 4)
        Group<4>::run(jobs + i, frames);
    switch (count - i) {
        case 3:
            Group<3>::run(jobs + i, frames);
            break;
        case 2:
            Group<2>::run(jobs + i, frames);
            break;
        case 1:
            Group<1>::run(jobs + i, frames);
            break;
        default:
            break;
    }
}

template <int G>
struct PlainGroup {
    static void run(const StereoSectionJob* jobs, int frames) { runGroupPlain<G>(jobs, frames); }
};

#if defined(__SSE2__)
template <int G>
struct Sse2Group {
    static void run(const StereoSectionJob* jobs, int frames) { runGroupSse2<G>(jobs, frames); }
};
#endif

SectionPath fastestSectionPath() {
    static const SectionPath fastest = [] {
        for (SectionPath p : {SectionPath::avx512, SectionPath::avx2, SectionPath::sse2})
            if (sectionPathSupported(p)) return p;
        return SectionPath::plain;
    }();
    return fastest;
}

// With few buffers the registers cannot be filled and the recursions' latency
// decides: narrower registers convert faster.
SectionPath pathForBuffers(SectionPath fastest, int buffers) {
    if (fastest == SectionPath::avx512 && buffers < 3) fastest = SectionPath::avx2;
    if (fastest == SectionPath::avx2 && buffers < 2) fastest = SectionPath::sse2;
    return sectionPathSupported(fastest) ? fastest : SectionPath::plain;
}

// The paths that need no lane plan: SSE2 where asked for, else the plain one.
void runUnplanned(SectionPath path, const StereoSectionJob* jobs, int count, int frames) {
#if defined(__SSE2__)
    if (path == SectionPath::sse2) {
        runInGroups<Sse2Group>(jobs, count, frames);
        return;
    }
#endif
    runInGroups<PlainGroup>(jobs, count, frames);
}

// Up to maxPlannedJobs jobs on one of the vector paths, or with `choose` on
// the one that suits the number of buffers.
void runPortion(SectionPath path, bool choose, const StereoSectionJob* jobs, int count,
                int frames) {
    using namespace section_lanes;
    JobOrder order;
    orderJobs(jobs, count, order);
    if (choose) path = pathForBuffers(path, order.buffers);
    LaneJobs vectors[maxPlannedJobs];
    switch (path) {
        case SectionPath::avx512:
            runAvx512(jobs, vectors, planLanes(order, count, 4, vectors), frames);
            return;
        case SectionPath::avx2:
            runAvx2(jobs, vectors, planLanes(order, count, 2, vectors), frames);
            return;
        default:
            runUnplanned(path, jobs, count, frames);
            return;
    }
}

}  // namespace

bool sectionPathSupported(SectionPath path) {
    switch (path) {
        case SectionPath::automatic:
        case SectionPath::plain:
            return true;
        case SectionPath::sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case SectionPath::avx2:
            return section_lanes::avx2Supported();
        case SectionPath::avx512:
            return section_lanes::avx512Supported();
    }
    return false;
}

const char* sectionPathName(SectionPath path) {
    switch (path) {
        case SectionPath::automatic:
            return "automatic";
        case SectionPath::avx512:
            return "avx512";
        case SectionPath::avx2:
            return "avx2";
        case SectionPath::sse2:
            return "sse2";
        case SectionPath::plain:
            return "plain";
    }
    return "?";
}

void runStereoSectionsOn(SectionPath path, const StereoSectionJob* jobs, int count, int frames) {
    if (count <= 0 || frames <= 0) return;
    const bool choose = path == SectionPath::automatic || !sectionPathSupported(path);
    if (choose) path = fastestSectionPath();
    switch (path) {
        case SectionPath::avx512:
        case SectionPath::avx2:
            // Piece by piece: each piece runs whole before the next, which
            // keeps every buffer's order of sections.
            for (int i = 0; i < count; i += section_lanes::maxPlannedJobs)
                runPortion(path, choose, jobs + i,
                           std::min(count - i, section_lanes::maxPlannedJobs), frames);
            return;
        default:
            runUnplanned(path, jobs, count, frames);
            return;
    }
}

void runStereoSections(const StereoSectionJob* jobs, int count, int frames) {
    runStereoSectionsOn(SectionPath::automatic, jobs, count, frames);
}

int filterIndex(double fraction) {
    const std::int32_t index = truncateToInt32(fraction * 127.0);
    return index < 0 ? 0 : (index > filterCutoffSteps - 1 ? filterCutoffSteps - 1 : index);
}

void TableFilter::attach(int rate) {
    table = &sharedFilterTable(rate);
    subTable = table->subTable(0);
    memory = {};
}

void TableFilter::setCode(std::int32_t code) {
    if (code == filterCode || code > maxFilterCode) return;
    filterCode = code;
    if (code >= 1) subTable = table->subTable((code - 1) % filterSubTables);
    memory = {};
}

void TableFilter::run(float* buffer, int frames, float cutoff, float resonance) {
    runAt(buffer, frames, filterIndex(cutoff), filterIndex(resonance));
}

const CoefficientSet* TableFilter::chosenSet(float cutoff, float resonance) const {
    if (filterCode <= 0) return nullptr;
    return &subTable[filterIndex(cutoff) * filterResonanceSteps + filterIndex(resonance)];
}

void TableFilter::runAt(float* buffer, int frames, int cutoffIndex, int resonanceIndex) {
    if (filterCode <= 0) return;
    const int c = std::clamp(cutoffIndex, 0, filterCutoffSteps - 1);
    const int r = std::clamp(resonanceIndex, 0, filterResonanceSteps - 1);
    const StereoSectionJob job{buffer, &subTable[c * filterResonanceSteps + r], &memory};
    runStereoSections(&job, 1, frames);
}

}  // namespace lumbrisk
