// The parametric equalizer: band design from the track bytes, transposed
// direct form II filtering, and the end-of-block silence test.
#include "units/parameq.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>

#include "dsp/maths.h"
#include "engine/byte_order.h"
#include "engine/unit_state.h"
#include "units/cost_model.h"

namespace lumbrisk {

namespace {

constexpr std::array<std::string_view, 3> bandTypeNames{"lowShelf", "peaking", "highShelf"};

constexpr std::array<ParamInfo, 4> trackParamTable{{
    {.name = "type",
     .offset = 0,
     .width = 1,
     .noChange = 255,
     .form = ValueForm::named,
     .valueNames = bandTypeNames,
     .meaning = "the band's kind (values above 2 are high shelves too); clears its memory",
     .mapping = "0 ... 2",
     .startsAs = "peaking"},
    {.name = "frequency",
     .offset = 1,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "centre or corner frequency",
     .mapping = "20 x 1000^(v/65534) Hz: 0 = 20 Hz, 32767 = 632 Hz, 65534 = 20 kHz",
     .startsAs = "1000 Hz"},
    {.name = "gain",
     .offset = 3,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "boost or cut of the shelf or peak",
     .mapping = "(v - 360)/10 dB: 360 = 0 dB",
     .startsAs = "0 dB"},
    {.name = "q",
     .offset = 5,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "quality factor (narrowness)",
     .mapping = "16^((v - 512)/512): 0 = 1/16, 512 = 1, 1024 = 16",
     .startsAs = "1"},
}};

// 2π/44100 and π/44100.
constexpr double radiansPerHz = 0.00014247585732426305;
constexpr double halfRadiansPerHz = 0.00007123792866213152;

constexpr std::uint32_t positiveInfinityBits = 0x7F800000u;

// One channel of one band; the output sample is the double y rounded, while
// the memory is fed the unrounded y.
inline float filterSample(const EqBand& b, float x, float& state1, float& state2) {
    const double y = b.b0 * static_cast<double>(x) + state1;
    state1 = static_cast<float>(b.negA1 * y + b.b1 * static_cast<double>(x) + state2);
    state2 = static_cast<float>(b.negA2 * y + b.b2 * static_cast<double>(x));
    return static_cast<float>(y);
}

// A band given anything in a row is designed anew (a few pows, a sine and a
// cosine); every band filters every frame.
UnitCost parameqCost(const MachineData& m, const CostContext& c) {
    constexpr double perBandDesign = 8 * cost::perMathsCall;
    constexpr double perBandFrame = 8e-9;
    const int bands = std::clamp<int>(m.trackCount, 0, ParamEqUnit::maxBands);
    const double rows = cost::rowsPerSecond(c);
    const int designs = cost::mostTracksSetting(m, ParamEqUnit::bytesPerBand, trackParamTable);
    return {0, bands * perBandFrame * sampleRate +
                   rows * (cost::perRowUpdate + designs * perBandDesign)};
}

}  // namespace

const UnitDescriptor parameqDescriptor{
    .type = UnitType::parameq,
    .name = "parameq",
    .globalSize = 0,
    .trackSize = 7,
    .maxTracks = ParamEqUnit::maxBands,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<ParamEqUnit>()); },
    .checkStatic = nullptr,
    .globalParams = {},
    .trackParams = trackParamTable,
    .cost = parameqCost,
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(ParamEqUnit); },
};

// The frequency divisor is 65534, so the largest field value that is not the
// no-change marker lands on exactly 20 kHz.
double eqFrequency(std::uint16_t v) {
    return 20.0 * maths::pow(1000.0, v / 65534.0);
}
double eqGain(std::uint16_t v) {
    return maths::pow(10.0, (static_cast<int>(v) - 360) * 0.005);
}
double eqQ(std::uint16_t v) {
    return maths::pow(16.0, (static_cast<int>(v) - 512) / 512.0);
}

void designBand(EqBand& band) {
    const double f = band.frequency;
    const double g = band.gain;
    const double q = band.q;
    if (band.type == 1) {
        const double w = f * radiansPerHz;
        const double a = std::sqrt(g);
        const double alpha = maths::sin(w) / (2.0 * q);
        const double c = alpha / a;
        const double d = 1.0 / (1.0 + c);
        band.b0 = static_cast<float>(d * (1.0 + alpha * a));
        band.b1 = static_cast<float>(-2.0 * maths::cos(w) * d);
        band.b2 = static_cast<float>(d * (1.0 - alpha * a));
        band.negA1 = static_cast<float>(2.0 * maths::cos(w) * d);
        band.negA2 = static_cast<float>(-d * (1.0 - c));
        return;
    }
    const double k = 1.0 / maths::tan(f * halfRadiansPerHz);
    const double r = std::sqrt(g);
    const double kk = k * k;
    if (band.type == 0) {
        const double a0 = 1.0 + kk + k / q;
        band.b0 = static_cast<float>((g + kk + r * k / q) / a0);
        band.b1 = static_cast<float>(2.0 * (g - kk) / a0);
        band.b2 = static_cast<float>((g + kk - r * k / q) / a0);
        band.negA1 = static_cast<float>(-2.0 * (1.0 - kk) / a0);
        band.negA2 = static_cast<float>(-(1.0 + kk - k / q) / a0);
        return;
    }
    // The high shelf is the low shelf's mirror, written with numerator and
    // denominator multiplied by Q.
    const double a0 = q + q * kk + k;
    band.b0 = static_cast<float>((q + g * q * kk + r * k) / a0);
    band.b1 = static_cast<float>(2.0 * (q - g * q * kk) / a0);
    band.b2 = static_cast<float>((q + g * q * kk - r * k) / a0);
    band.negA1 = static_cast<float>(-2.0 * (q - q * kk) / a0);
    band.negA2 = static_cast<float>(-(q + q * kk - k) / a0);
}

void ParamEqUnit::init(const std::uint8_t*, std::size_t) {}

void ParamEqUnit::setTrackCount(int n) {
    // The validator allows at most `maxBands`; anything else is clamped so
    // the band array and the track block are never overrun.
    bandCount = std::clamp(n, 0, maxBands);
    trackCount = bandCount;
}

void ParamEqUnit::update() {
    if (trackParams == nullptr) return;
    for (int i = 0; i < bandCount; ++i) {
        EqBand& band = bands[i];
        const std::uint8_t* p = trackParams + bytesPerBand * i;
        // A diagnostic for a band whose memory has run away; the band keeps
        // running as it is.
        if (std::bit_cast<std::uint32_t>(band.stateL1) == positiveInfinityBits)
            std::fputs("inf\n", stdout);
        bool given = false;
        if (p[0] != 255) {
            band.type = p[0];
            band.stateL1 = band.stateL2 = band.stateR1 = band.stateR2 = 0.0f;
            given = true;
        }
        if (const std::uint16_t v = readU16(p + 1); v != 0xFFFF) {
            band.frequency = static_cast<float>(eqFrequency(v));
            given = true;
        }
        if (const std::uint16_t v = readU16(p + 3); v != 0xFFFF) {
            band.gain = static_cast<float>(eqGain(v));
            given = true;
        }
        if (const std::uint16_t v = readU16(p + 5); v != 0xFFFF) {
            band.q = static_cast<float>(eqQ(v));
            given = true;
        }
        if (given) designBand(band);
    }
}

#if defined(__SSE2__)

namespace {

inline __m128d toFloat(__m128d v) {
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

// G bands in series over each frame in turn, left and right in the two lanes
// of one register: each lane does the scalar steps in the scalar order and
// precision, so the bands' recursions overlap and the bits stay the same.
template <int G>
void runBands(EqBand* bands, float* buffer, int frames) {
    __m128d b0[G], b1[G], b2[G], a1[G], a2[G], s1[G], s2[G];
    for (int g = 0; g < G; ++g) {
        const EqBand& b = bands[g];
        b0[g] = _mm_set1_pd(b.b0), b1[g] = _mm_set1_pd(b.b1), b2[g] = _mm_set1_pd(b.b2);
        a1[g] = _mm_set1_pd(b.negA1), a2[g] = _mm_set1_pd(b.negA2);
        s1[g] = _mm_set_pd(b.stateR1, b.stateL1);
        s2[g] = _mm_set_pd(b.stateR2, b.stateL2);
    }
    for (int j = 0; j < frames; ++j) {
        auto* frame = reinterpret_cast<__m128i*>(buffer + 2 * j);
        __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(frame)));
        for (int g = 0; g < G; ++g) {
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0[g], x), s1[g]);
            s1[g] =
                toFloat(_mm_add_pd(_mm_add_pd(_mm_mul_pd(a1[g], y), _mm_mul_pd(b1[g], x)), s2[g]));
            s2[g] = toFloat(_mm_add_pd(_mm_mul_pd(a2[g], y), _mm_mul_pd(b2[g], x)));
            x = toFloat(y);  // what the next band reads
        }
        _mm_storel_epi64(frame, _mm_castps_si128(_mm_cvtpd_ps(x)));
    }
    for (int g = 0; g < G; ++g) {
        double l1, r1, l2, r2;
        _mm_storel_pd(&l1, s1[g]);
        _mm_storeh_pd(&r1, s1[g]);
        _mm_storel_pd(&l2, s2[g]);
        _mm_storeh_pd(&r2, s2[g]);
        bands[g].stateL1 = static_cast<float>(l1), bands[g].stateR1 = static_cast<float>(r1);
        bands[g].stateL2 = static_cast<float>(l2), bands[g].stateR2 = static_cast<float>(r2);
    }
}

}  // namespace

void ParamEqUnit::filterBands(float* buffer, int frames) {
    for (int i = 0; i < bandCount;) {
        switch (std::min(4, bandCount - i)) {
            case 4:
                runBands<4>(bands.data() + i, buffer, frames);
                i += 4;
                break;
            case 3:
                runBands<3>(bands.data() + i, buffer, frames);
                i += 3;
                break;
            case 2:
                runBands<2>(bands.data() + i, buffer, frames);
                i += 2;
                break;
            default:
                runBands<1>(bands.data() + i, buffer, frames);
                i += 1;
                break;
        }
    }
}

#else

void ParamEqUnit::filterBands(float* buffer, int frames) {
    filterBandsPlain(buffer, frames);
}

#endif

void ParamEqUnit::filterBandsPlain(float* buffer, int frames) {
    for (int i = 0; i < bandCount; ++i) {
        EqBand& band = bands[i];
        for (int j = 0; j < frames; ++j) {
            buffer[2 * j] = filterSample(band, buffer[2 * j], band.stateL1, band.stateL2);
            buffer[2 * j + 1] = filterSample(band, buffer[2 * j + 1], band.stateR1, band.stateR2);
        }
    }
}

bool ParamEqUnit::process(float* buffer, int frames, bool hasInput) {
    return run(buffer, frames, hasInput, &ParamEqUnit::filterBands);
}

bool ParamEqUnit::processPlain(float* buffer, int frames, bool hasInput) {
    return run(buffer, frames, hasInput, &ParamEqUnit::filterBandsPlain);
}

bool ParamEqUnit::run(float* buffer, int frames, bool hasInput,
                      void (ParamEqUnit::*filter)(float*, int)) {
    if (!hasInput) {
        if (soundingFlag == 0) return false;
        // Ring out from silence.
        std::fill(buffer, buffer + 2 * frames, 0.0f);
    }
    (this->*filter)(buffer, frames);
    // The end of the block decides; a chunk shorter than 8 frames is judged
    // on all of its values.
    soundingFlag = 0;
    const int count = std::min(16, 2 * frames);
    for (int k = 2 * frames - count; k < 2 * frames; ++k) {
        if (std::fabs(static_cast<double>(buffer[k])) > silenceThreshold) {
            soundingFlag = 1;
            return true;
        }
    }
    return false;
}

namespace {

// Each band's design and its two filter memories per channel.
template <typename Io, typename U>
void transferParamEq(Io& io, U& u) {
    transferShape(io, u.bandCount);
    transferValues(io, u.bands.data(), static_cast<std::size_t>(u.bandCount));
    transferState(io, u.soundingFlag);
}

}  // namespace

bool ParamEqUnit::saveState(StateWriter& out) const {
    transferParamEq(out, *this);
    return true;
}

bool ParamEqUnit::restoreState(StateReader& in) {
    transferParamEq(in, *this);
    return in.ok();
}

}  // namespace lumbrisk
