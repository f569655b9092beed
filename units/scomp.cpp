// The compressor: filtered peak detector, soft knee in the log domain, makeup.
#include "units/scomp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "dsp/maths.h"
#include "engine/byte_order.h"
#include "engine/unit_state.h"
#include "units/cost_model.h"

namespace lumbrisk {

namespace {

enum Byte {
    filterByte = 0,
    cutoffByte = 1,
    resonanceByte = 2,
    thresholdByte = 3,
    ratioByte = 4,
    kneeByte = 5,
    attackField = 6,
    releaseField = 8,
    makeupByte = 10,
    modeByte = 11,
};

constexpr std::array<std::string_view, 5> filterNames{"lowPass", "highPass", "bandPass", "notch",
                                                      "off"};
constexpr std::array<std::string_view, 3> modeNames{"detector", "compress", "bypass"};

constexpr std::array<ParamInfo, 10> globalParamTable{{
    {.name = "detectorFilter",
     .offset = filterByte,
     .width = 1,
     .noChange = 255,
     .form = ValueForm::named,
     .valueNames = filterNames,
     .meaning = "filter on the detector's copy of the input",
     .mapping = "0 ... 4",
     .startsAs = "off"},
    {.name = "cutoff",
     .offset = cutoffByte,
     .width = 1,
     .noChange = 255,
     .meaning = "detector filter cutoff",
     .mapping = "v/127 of the range",
     .startsAs = "0"},
    {.name = "resonance",
     .offset = resonanceByte,
     .width = 1,
     .noChange = 255,
     .meaning = "detector filter resonance",
     .mapping = "v/127",
     .startsAs = "0"},
    {.name = "threshold",
     .offset = thresholdByte,
     .width = 1,
     .noChange = 255,
     .meaning = "level above which the signal is compressed",
     .mapping = "(v - 128)/2 dB of 16-bit full scale: 128 = 0 dB",
     .startsAs = "128 (0 dB)"},
    {.name = "ratio",
     .offset = ratioByte,
     .width = 1,
     .noChange = 255,
     .meaning = "compression ratio",
     .mapping = "1 + v/10 : 1",
     .startsAs = "0 (1:1)"},
    {.name = "knee",
     .offset = kneeByte,
     .width = 1,
     .noChange = 255,
     .meaning = "half-width of the soft knee",
     .mapping = "v/10 nepers (v x 0.87 dB)",
     .startsAs = "0 (hard)"},
    // A time of 0 would be meaningless, so 0 is the no-change marker here.
    {.name = "attackTime",
     .offset = attackField,
     .width = 2,
     .noChange = 0,
     .meaning = "time the detected level takes to rise 95 % of a step",
     .mapping = "v/10 ms",
     .startsAs = "instant",
     .time = TimeStep::tenthMs},
    {.name = "releaseTime",
     .offset = releaseField,
     .width = 2,
     .noChange = 0,
     .meaning = "time the detected level takes to fall 95 % of a step",
     .mapping = "v/10 ms",
     .startsAs = "instant",
     .time = TimeStep::tenthMs},
    {.name = "makeupGain",
     .offset = makeupByte,
     .width = 1,
     .noChange = 255,
     .meaning = "gain after compression",
     .mapping = "v dB",
     .startsAs = "0 dB"},
    {.name = "mode",
     .offset = modeByte,
     .width = 1,
     .noChange = 255,
     .form = ValueForm::named,
     .valueNames = modeNames,
     .meaning = "detector: output the detector signal; compress; bypass: pass the input through",
     .mapping = "0 ... 2",
     .startsAs = "detector (set mode compress to compress)"},
}};

constexpr float per127 = 1.0f / 127.0f;
constexpr float dbStep = 0.05f;  // 1/20, as stored
constexpr double levelFloor = 0.000001;
constexpr double fullScaleInverse = 3.0517578125e-05;  // 2^-15

// A follower coefficient that reaches 95 % of a step after v tenths of a ms.
double followerCoefficient(std::uint16_t tenthsOfMs) {
    return 1.0 - maths::exp(-3.0 / (tenthsOfMs * 4.41));
}

}  // namespace

const UnitDescriptor scompDescriptor{
    .type = UnitType::scomp,
    .name = "scomp",
    .globalSize = 12,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<ScompUnit>()); },
    .checkStatic = nullptr,
    .globalParams = globalParamTable,
    .trackParams = {},
    .cost =
        [](const MachineData&, const CostContext& c) {
            UnitCost own = cost::plainEffect(c, 2e-8);
            own.initSeconds = cost::filterTableSeconds;  // its detector filter's table
            return own;
        },
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(ScompUnit); },
};

ScompUnit::ScompUnit() {
    detectorFilter.attach(44100);
}

void ScompUnit::init(const std::uint8_t*, std::size_t) {
    detectorLevel = 1.0;
}

void ScompUnit::update() {
    const std::uint8_t* p = globalParams;
    if (const std::uint8_t b = p[filterByte]; b != 255)
        // Bytes 8 ... 254 give codes above 8, which the filter ignores.
        detectorFilter.setCode(b == 4 ? 0 : (b + 1) % 256);
    if (const std::uint8_t v = p[cutoffByte]; v != 255) cutoff = v * per127;
    if (const std::uint8_t v = p[resonanceByte]; v != 255) resonance = v * per127;
    if (const std::uint8_t v = p[thresholdByte]; v != 255) {
        threshold = maths::pow(10.0, (v - 128) * 0.5 * static_cast<double>(dbStep));
        invThreshold = 1.0 / threshold;
    }
    if (const std::uint8_t v = p[ratioByte]; v != 255) invRatio = 1.0 / (v * 0.1 + 1.0);
    if (const std::uint8_t v = p[kneeByte]; v != 255) {
        knee = v * 0.1;
        kneeFloor = maths::exp(-knee);
    }
    if (const std::uint16_t v = readU16(p + attackField); v != 0) attack = followerCoefficient(v);
    if (const std::uint16_t v = readU16(p + releaseField); v != 0) release = followerCoefficient(v);
    if (const std::uint8_t v = p[makeupByte]; v != 255)
        makeup = static_cast<float>(maths::pow(10.0, v * static_cast<double>(dbStep)));
    if (const std::uint8_t v = p[modeByte]; v != 255) mode = v;

    // Without a knee the quadratic is never reached; 0 keeps it finite.
    kneeA = knee == 0.0 ? 0.0 : (invRatio - 1.0) / (4.0 * knee);
    kneeB = (invRatio + 1.0) * 0.5;
    kneeC = (knee * invRatio - knee) * 0.25;
}

namespace {

// The gain curve with its per-update products taken once.
struct GainCurve {
    explicit GainCurve(const ScompUnit& u)
        : makeup(u.makeup),
          kneeStart(u.threshold * u.kneeFloor),
          invThreshold(u.invThreshold),
          knee(u.knee),
          invRatio(u.invRatio),
          kneeA(u.kneeA),
          kneeB(u.kneeB),
          kneeC(u.kneeC),
          makeupThreshold(static_cast<double>(u.makeup) * u.threshold) {}

    // The gain at level z; may raise a level below the floor to the floor.
    double at(double& z) const {
        if (z < levelFloor) {
            z = levelFloor;
            return makeup;
        }
        if (z < kneeStart) return makeup;
        const double d = maths::log(z * invThreshold);
        const double y = d >= knee ? d * invRatio : (d * kneeA + kneeB) * d + kneeC;
        return makeupThreshold * maths::exp(y) / z;
    }

    double makeup, kneeStart, invThreshold, knee, invRatio, kneeA, kneeB, kneeC, makeupThreshold;
};

// The larger magnitude of a frame, as std::max(|left|, |right|) gives it (the
// left one when they compare unordered), without a branch on which is larger.
inline double peak(const float* frame) {
#if defined(__SSE2__)
    const __m128d sign = _mm_set_sd(-0.0);
    const __m128d left = _mm_andnot_pd(sign, _mm_set_sd(frame[0]));
    const __m128d right = _mm_andnot_pd(sign, _mm_set_sd(frame[1]));
    // right > left ? right : left
    return _mm_cvtsd_f64(_mm_max_sd(right, left));
#else
    return std::max(std::fabs(static_cast<double>(frame[0])),
                    std::fabs(static_cast<double>(frame[1])));
#endif
}

// The peak follower over the detector frames, and what the mode makes of
// each output frame.
template <int Mode>
double followLevel(const ScompUnit& u, float* buffer, const float* detector, int frames) {
    const double attack = u.attack;
    const double release = u.release;
    const GainCurve curve(u);
    double level = u.detectorLevel;
    for (int j = 0; j < frames; ++j) {
        float* out = buffer + 2 * j;
        const float* in = detector + 2 * j;
        const double x = peak(in) * fullScaleInverse;
        // Whether the level rises or falls follows the music closely enough
        // for a predicted branch to beat selecting between both steps (the
        // empty statement keeps the compiler from making it a selection).
        if (x > level) {
            level = level + (x - level) * attack;
            asm volatile("");
        } else {
            level = level + (x - level) * release;
        }
        if constexpr (Mode == 0) {
            out[0] = in[0];
            out[1] = in[1];
        }
    }
    return level;
}

// Compress mode in passes: the follower's levels first (the one chain from
// frame to frame), then the gains of the levels past the knee's start, their
// logarithms and exponentials run over the whole block in vector lanes. Each
// gain is GainCurve::at's, operation for operation.
double followAndCompress(const ScompUnit& u, float* buffer, const float* detector, int frames) {
    constexpr int most = ScompUnit::maxFrames;
    const double attack = u.attack;
    const double release = u.release;
    const GainCurve curve(u);
    double level = u.detectorLevel;
    double gain[most];
    double z[most], arg[most], value[most];
    int frame[most];
    int curved = 0;
    arg[0] = 1.0;  // (an empty block hands logEach no unset values)
    for (int j = 0; j < frames; ++j) {
        const double x = peak(detector + 2 * j) * fullScaleInverse;
        if (x > level) {
            level = level + (x - level) * attack;
            asm volatile("");
        } else {
            level = level + (x - level) * release;
        }
        const bool floored = level < levelFloor;
        if (floored) level = levelFloor;
        gain[j] = curve.makeup;
        // Listed without a branch; only the listed ones count.
        frame[curved] = j;
        z[curved] = level;
        arg[curved] = level * curve.invThreshold;
        curved += !floored && !(level < curve.kneeStart);
    }
    maths::logEach(arg, value, curved);
    for (int k = 0; k < curved; ++k) {
        const double d = value[k];
        arg[k] = d >= curve.knee ? d * curve.invRatio
                                 : (d * curve.kneeA + curve.kneeB) * d + curve.kneeC;
    }
    maths::expEach(arg, value, curved);
    for (int k = 0; k < curved; ++k) gain[frame[k]] = curve.makeupThreshold * value[k] / z[k];
    for (int j = 0; j < frames; ++j) {
        float* out = buffer + 2 * j;
        out[0] = static_cast<float>(out[0] * gain[j]);
        out[1] = static_cast<float>(out[1] * gain[j]);
    }
    return level;
}

}  // namespace

double ScompUnit::gain() {
    return GainCurve(*this).at(detectorLevel);
}

bool ScompUnit::process(float* buffer, int frames, bool hasInput) {
    if (!hasInput) {
        detectorLevel *= maths::pow(1.0 - release, frames);
        return false;
    }
    frames = std::clamp(frames, 0, maxFrames);
    float* detector = detectorBuffer.data();
    std::copy(buffer, buffer + 2 * frames, detector);
    detectorFilter.run(detector, frames, cutoff, resonance);

    if (mode == 0)
        detectorLevel = followLevel<0>(*this, buffer, detector, frames);
    else if (mode == 1)
        detectorLevel = followAndCompress(*this, buffer, detector, frames);
    else
        detectorLevel = followLevel<2>(*this, buffer, detector, frames);
    return true;
}

namespace {

// The detector's filter and level and the gain computer's settings; the
// detector buffer is filled afresh in every chunk.
template <typename Io, typename U>
void transferScomp(Io& io, U& u) {
    transferState(io, u.mode, u.detectorFilter, u.cutoff, u.resonance, u.invRatio, u.threshold,
                  u.invThreshold, u.attack, u.release, u.detectorLevel, u.knee, u.kneeFloor,
                  u.kneeA, u.kneeB, u.kneeC, u.makeup);
}

}  // namespace

bool ScompUnit::saveState(StateWriter& out) const {
    transferScomp(out, *this);
    return true;
}

bool ScompUnit::restoreState(StateReader& in) {
    transferScomp(in, *this);
    return in.ok();
}

}  // namespace lumbrisk
