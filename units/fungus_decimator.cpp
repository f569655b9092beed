// Polyphase half-band decimation: the output is the average of path 1 at the
// even sample and path 2 at the odd sample before it.
#include "units/fungus_decimator.h"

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

}  // namespace

void HalfBandDecimator::process(const float* in, float* out, int frames) {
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
