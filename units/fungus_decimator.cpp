// Polyphase half-band decimation: the output is the average of path 1 at the
// even sample and path 2 at the odd sample before it.
#include "units/fungus_decimator.h"

#if defined(__SSE2__)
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

}  // namespace

void HalfBandDecimator::process(const float* in, float* out, int frames) {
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

}  // namespace lumbrisk
