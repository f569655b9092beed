// Polyphase half-band decimation: the output is the average of path 1 at the
// even sample and path 2 at the odd sample before it.
#include "units/fungus_decimator.h"

#include <algorithm>

#include "dsp/simd.h"
#include "engine/unit_state.h"

#if defined(__SSE2__) && !defined(LUMBRISK_X86)
#include <emmintrin.h>
#endif

namespace lumbrisk {

namespace {

// One allpass section: y(t) = c (x(t) - y(t-2)) + x(t-2), memory kept in f32.
double allpass(double x, double c, float& m0, float& m1) {
    const double y = c * x + m0;
    m0 = m1;
    m1 = static_cast<float>(x - c * y);
    return y;
}

double path1(double x, std::array<float, 4>& m) {
    const double y = allpass(x, static_cast<double>(0.12073212f), m[0], m[1]);
    return allpass(y, static_cast<double>(0.66320205f), m[2], m[3]);
}

double path2(double x, std::array<float, 4>& m) {
    const double y = allpass(x, static_cast<double>(0.39036217f), m[0], m[1]);
    return allpass(y, static_cast<double>(0.8907868f), m[2], m[3]);
}

#if defined(__SSE2__)

// Left and right in the two lanes of one register, each lane doing the scalar
// steps in the scalar order and precision; memory values are floats held as
// doubles.
struct Lanes {
    __m128d path1[4], path2[4], previous;
};

inline __m128d toFloat(__m128d v) {
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

inline __m128d allpass(__m128d x, __m128d c, __m128d& m0, __m128d& m1) {
    const __m128d y = _mm_add_pd(_mm_mul_pd(c, x), m0);
    m0 = m1;
    m1 = toFloat(_mm_sub_pd(x, _mm_mul_pd(c, y)));
    return y;
}

#endif

#ifdef LUMBRISK_X86

// All eight sections of both channels in one register, lanes
// [A1 L, A1 R, A2 L, A2 R, B1 L, B1 R, B2 L, B2 R] (A the first section of a
// path, B the second). Each lane does the scalar steps in the scalar order and
// precision. A second section filters the sample its first section filtered
// one step before, so that all eight lanes step together; a call starts with
// the first sections alone and ends with the second sections alone.
struct Sections512 {
    __m512d m0, m1;  // memory values (floats held as doubles)
    __m512d c;
};

template <bool Masked>
LUMBRISK_AVX512 inline __m512d step512(Sections512& s, __m512d x, __mmask8 lanes) {
    const __m512d y = _mm512_add_pd(_mm512_mul_pd(s.c, x), s.m0);
    const __m512d next = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_sub_pd(x, _mm512_mul_pd(s.c, y))));
    if constexpr (Masked) {
        s.m0 = _mm512_mask_mov_pd(s.m0, lanes, s.m1);
        s.m1 = _mm512_mask_mov_pd(s.m1, lanes, next);
    } else {
        s.m0 = s.m1;
        s.m1 = next;
    }
    return y;
}

// One memory value of every section: `first` of the A sections, `second` of the B ones.
LUMBRISK_AVX512 inline __m512d sectionLanes(const std::array<HalfBandDecimator::Channel, 2>& ch,
                                            int first, int second) {
    return _mm512_setr_pd(ch[0].path1[first], ch[1].path1[first], ch[0].path2[first],
                          ch[1].path2[first], ch[0].path1[second], ch[1].path1[second],
                          ch[0].path2[second], ch[1].path2[second]);
}

// Frame j's four oversampled values (x0 left, right, x1 left, right) as doubles.
LUMBRISK_AVX512 inline __m512d frameInputs(const float* in, int j) {
    return _mm512_castpd256_pd512(_mm256_cvtps_pd(_mm_loadu_ps(in + 4 * j)));
}

// One decimator's registers; `Unit` carries its channels, input and output.
struct Lanes512 {
    Sections512 s;
    __m128d previous;
    __m512d inputs, y;
};

LUMBRISK_AVX512 inline Lanes512 loadLanes(const std::array<HalfBandDecimator::Channel, 2>& ch) {
    return {{sectionLanes(ch, 0, 2), sectionLanes(ch, 1, 3),
             _mm512_setr_pd(0.12073212f, 0.12073212f, 0.39036217f, 0.39036217f, 0.66320205f,
                            0.66320205f, 0.8907868f, 0.8907868f)},
            _mm_setr_pd(ch[0].previous, ch[1].previous),
            _mm512_setzero_pd(),
            _mm512_setzero_pd()};
}

LUMBRISK_AVX512 inline void storeLanes(const Lanes512& l,
                                       std::array<HalfBandDecimator::Channel, 2>& channels) {
    alignas(64) double m0[8], m1[8];
    _mm512_store_pd(m0, l.s.m0);
    _mm512_store_pd(m1, l.s.m1);
    for (int ch = 0; ch < 2; ++ch) {
        channels[ch].path1 = {static_cast<float>(m0[ch]), static_cast<float>(m1[ch]),
                              static_cast<float>(m0[4 + ch]), static_cast<float>(m1[4 + ch])};
        channels[ch].path2 = {static_cast<float>(m0[2 + ch]), static_cast<float>(m1[2 + ch]),
                              static_cast<float>(m0[6 + ch]), static_cast<float>(m1[6 + ch])};
    }
    alignas(16) double last[2];
    _mm_store_pd(last, l.previous);
    channels[0].previous = static_cast<float>(last[0]);
    channels[1].previous = static_cast<float>(last[1]);
}

// `Count` decimators frame by frame side by side: each one's steps are those
// it takes alone, and their recursions overlap.
template <int Count>
LUMBRISK_AVX512 void processAvx512(std::array<HalfBandDecimator::Channel, 2>* const* channels,
                                   const float* const* in, float* const* out, int frames) {
    Lanes512 l[Count];
    const __m128d half = _mm_set1_pd(0.5);
    // The first sections take the new sample (lanes 0-3 of the frame's
    // inputs, x0 or x1), the second ones the first sections' last outputs.
    const __m512i even = _mm512_setr_epi64(0, 1, 0, 1, 8, 9, 10, 11);
    const __m512i odd = _mm512_setr_epi64(2, 3, 2, 3, 8, 9, 10, 11);
    for (int u = 0; u < Count; ++u) {
        l[u] = loadLanes(*channels[u]);
        // Step 0: the first sections alone take x0 of frame 0.
        l[u].inputs = frameInputs(in[u], 0);
        l[u].y = step512<true>(
            l[u].s, _mm512_permutex2var_pd(l[u].inputs, even, _mm512_setzero_pd()), 0x0F);
    }
    for (int j = 0; j < frames; ++j) {
        for (int u = 0; u < Count; ++u) {
            Lanes512& v = l[u];
            // x1 of frame j; the second sections take x0: path 1 there is the output.
            v.y = step512<false>(v.s, _mm512_permutex2var_pd(v.inputs, odd, v.y), 0xFF);
            const __m128d path1 = _mm512_extractf64x2_pd(v.y, 2);
            const __m128d value = _mm_mul_pd(_mm_add_pd(path1, v.previous), half);
            _mm_storel_pi(reinterpret_cast<__m64*>(out[u] + 2 * j), _mm_cvtpd_ps(value));
            // x0 of the next frame, or the second sections alone; they take x1,
            // whose path 2 is the next frame's previous value.
            if (j + 1 < frames) {
                v.inputs = frameInputs(in[u], j + 1);
                v.y = step512<false>(v.s, _mm512_permutex2var_pd(v.inputs, even, v.y), 0xFF);
            } else {
                v.y = step512<true>(v.s, _mm512_permutex2var_pd(v.inputs, even, v.y), 0xF0);
            }
            v.previous = _mm_cvtps_pd(_mm_cvtpd_ps(_mm512_extractf64x2_pd(v.y, 3)));
        }
    }
    for (int u = 0; u < Count; ++u)
        storeLanes(l[u], *channels[u]);
}

// Up to four decimators at a time.
constexpr int avx512Together = 4;
using GroupFunction = void (*)(std::array<HalfBandDecimator::Channel, 2>* const*,
                               const float* const*, float* const*, int);
constexpr GroupFunction avx512Groups[avx512Together] = {processAvx512<1>, processAvx512<2>,
                                                        processAvx512<3>, processAvx512<4>};

#endif

}  // namespace

void HalfBandDecimator::processGroup(HalfBandDecimator* const* decimators, const float* const* in,
                                     float* const* out, int count, int frames) {
    if (frames <= 0) return;
#ifdef LUMBRISK_X86
    if (cpuHasAvx512()) {
        for (int first = 0; first < count; first += avx512Together) {
            const int together = std::min(count - first, avx512Together);
            std::array<std::array<Channel, 2>*, avx512Together> channels;
            for (int u = 0; u < together; ++u)
                channels[u] = &decimators[first + u]->channels_;
            avx512Groups[together - 1](channels.data(), in + first, out + first, frames);
        }
        return;
    }
#endif
    for (int u = 0; u < count; ++u)
        decimators[u]->process(in[u], out[u], frames);
}

void HalfBandDecimator::process(const float* in, float* out, int frames) {
    if (frames <= 0) return;
#ifdef LUMBRISK_X86
    if (cpuHasAvx512()) {
        HalfBandDecimator* self = this;
        processGroup(&self, &in, &out, 1, frames);
        return;
    }
#endif
#if defined(__SSE2__)
    const auto pair = [this](auto member, int i) {
        return _mm_set_pd((channels_[1].*member)[i], (channels_[0].*member)[i]);
    };
    Lanes s;
    for (int i = 0; i < 4; ++i) {
        s.path1[i] = pair(&Channel::path1, i);
        s.path2[i] = pair(&Channel::path2, i);
    }
    s.previous = _mm_set_pd(channels_[1].previous, channels_[0].previous);
    const __m128d a1 = _mm_set1_pd(0.12073212f), b1 = _mm_set1_pd(0.66320205f);
    const __m128d a2 = _mm_set1_pd(0.39036217f), b2 = _mm_set1_pd(0.8907868f);
    const __m128d half = _mm_set1_pd(0.5);
    const auto path1 = [&](__m128d x) {
        return allpass(allpass(x, a1, s.path1[0], s.path1[1]), b1, s.path1[2], s.path1[3]);
    };
    const auto path2 = [&](__m128d x) {
        return allpass(allpass(x, a2, s.path2[0], s.path2[1]), b2, s.path2[2], s.path2[3]);
    };
    const auto load = [](const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    };
    for (int j = 0; j < frames; ++j) {
        const __m128d x0 = load(in + 4 * j);
        const __m128d x1 = load(in + 4 * j + 2);
        const __m128d y = _mm_mul_pd(_mm_add_pd(path1(x0), s.previous), half);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * j),
                         _mm_castps_si128(_mm_cvtpd_ps(y)));
        path2(x0);
        path1(x1);
        s.previous = toFloat(path2(x1));
    }
    const auto store = [this](auto member, int i, __m128d v) {
        double left, right;
        _mm_storel_pd(&left, v);
        _mm_storeh_pd(&right, v);
        (channels_[0].*member)[i] = static_cast<float>(left);
        (channels_[1].*member)[i] = static_cast<float>(right);
    };
    for (int i = 0; i < 4; ++i) {
        store(&Channel::path1, i, s.path1[i]);
        store(&Channel::path2, i, s.path2[i]);
    }
    double left, right;
    _mm_storel_pd(&left, s.previous);
    _mm_storeh_pd(&right, s.previous);
    channels_[0].previous = static_cast<float>(left);
    channels_[1].previous = static_cast<float>(right);
#else
    processPlain(in, out, frames);
#endif
}

void HalfBandDecimator::processPlain(const float* in, float* out, int frames) {
    for (int j = 0; j < frames; ++j) {
        for (int ch = 0; ch < 2; ++ch) {
            Channel& c = channels_[ch];
            const double x0 = in[4 * j + ch];
            const double x1 = in[4 * j + 2 + ch];
            out[2 * j + ch] = static_cast<float>((path1(x0, c.path1) + c.previous) * 0.5);
            path2(x0, c.path2);
            path1(x1, c.path1);
            c.previous = static_cast<float>(path2(x1, c.path2));
        }
    }
}

void HalfBandDecimator::clear() {
    channels_ = {};
}

void HalfBandDecimator::saveState(StateWriter& out) const {
    transferState(out, channels_);
}

void HalfBandDecimator::restoreState(StateReader& in) {
    transferState(in, channels_);
}

}  // namespace lumbrisk
