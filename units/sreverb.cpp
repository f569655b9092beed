// The stereo reverberator: parameter mapping, tail bookkeeping and the comb
// and allpass network.
#include "units/sreverb.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>

namespace lumbrisk {

namespace {

constexpr std::array<ParamInfo, 5> globalParamTable{{
    // 0 leaves room size and damping unchanged; 255 is an ordinary value there.
    {.name = "roomSize", .offset = 0, .width = 1, .noChange = 0},
    {.name = "damping", .offset = 1, .width = 1, .noChange = 0},
    {.name = "wet", .offset = 2, .width = 1, .noChange = 255},
    {.name = "dry", .offset = 3, .width = 1, .noChange = 255},
    {.name = "width", .offset = 4, .width = 1, .noChange = 255},
}};

// The mono input is scaled down before the 16 combs add it up.
constexpr float inputGain = 0.015f;
constexpr float allpassFeedback = 0.5f;

inline double runComb(ReverbComb& c, double input) {
    const float y = c.delayLine[c.index];
    c.filterStore = static_cast<float>(static_cast<double>(y) * c.damp2 +
                                       static_cast<double>(c.filterStore) * c.damp1);
    c.delayLine[c.index] =
        static_cast<float>(input + static_cast<double>(c.filterStore) * c.feedback);
    if (++c.index >= c.size) c.index = 0;
    return y;
}

inline double runAllpass(ReverbAllpass& a, double x) {
    const float b = a.delayLine[a.index];
    const double out = b - x;
    a.delayLine[a.index] = static_cast<float>(x + static_cast<double>(b) * a.feedback);
    if (++a.index >= a.size) a.index = 0;
    return out;
}

}  // namespace

const UnitDescriptor sreverbDescriptor{
    .type = UnitType::sreverb,
    .name = "sreverb",
    .globalSize = 5,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<SreverbUnit>()); },
    .checkStatic = nullptr,
    .globalParams = globalParamTable,
    .trackParams = {},
};

float reverbRoomSize(std::uint8_t v) {
    return static_cast<float>(v * static_cast<double>(1.0f / 255.0f) * static_cast<double>(0.28f) +
                              static_cast<double>(0.7f));
}
float reverbDamping(std::uint8_t v) {
    return static_cast<float>((v - 1) * static_cast<double>(1.0f / 127.0f) *
                              static_cast<double>(0.4f));
}
float reverbWet(std::uint8_t v) {
    return static_cast<float>(v * static_cast<double>(1.0f / 128.0f) * static_cast<double>(3.0f));
}
float reverbDry(std::uint8_t v) {
    return static_cast<float>(v * static_cast<double>(1.0f / 128.0f) * static_cast<double>(2.0f));
}
float reverbWidth(std::uint8_t v) {
    return static_cast<float>(v * static_cast<double>(1.0f / 128.0f));
}

std::int32_t reverbTailLength(float roomSize) {
    // The time for the comb loop gain to fall far enough; the room sizes the
    // bytes can give keep the quotient well inside 32 bits, the guard only
    // keeps the conversion defined.
    const double samples = -10503.0 / std::log(static_cast<double>(roomSize));
    if (!(samples > -2147483648.0 && samples < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(samples);
}

void SreverbUnit::init(const std::uint8_t*, std::size_t) {
    float* next = storage.data();
    for (int i = 0; i < combCount; ++i) {
        combLeft[i].delayLine = next;
        combLeft[i].size = combSizes[i];
        next += combSizes[i];
        combRight[i].delayLine = next;
        combRight[i].size = combSizes[i] + stereoSpread;
        next += combSizes[i] + stereoSpread;
    }
    for (int i = 0; i < allpassCount; ++i) {
        allpassLeft[i].delayLine = next;
        allpassLeft[i].size = allpassSizes[i];
        allpassLeft[i].feedback = allpassFeedback;
        next += allpassSizes[i];
        allpassRight[i].delayLine = next;
        allpassRight[i].size = allpassSizes[i] + stereoSpread;
        allpassRight[i].feedback = allpassFeedback;
        next += allpassSizes[i] + stereoSpread;
    }
    storage.fill(0.0f);
    tailRemaining = 0;
}

void SreverbUnit::update() {
    if (globalParams == nullptr) return;
    const std::uint8_t* p = globalParams;
    bool changed = false;
    if (p[0] != 0) {
        roomSize = reverbRoomSize(p[0]);
        changed = true;
    }
    if (p[1] != 0) {
        damping = reverbDamping(p[1]);
        changed = true;
    }
    if (p[2] != 255) {
        wet = reverbWet(p[2]);
        changed = true;
    }
    if (p[4] != 255) {
        width = reverbWidth(p[4]);
        changed = true;
    }
    wet1 = static_cast<float>((static_cast<double>(width) + 1.0) * 0.5 * wet);
    wet2 = static_cast<float>((1.0 - static_cast<double>(width)) * 0.5 * wet);
    if (p[3] != 255) {
        dry = reverbDry(p[3]);
        changed = true;
    }
    if (!changed) return;
    const float damp2 = static_cast<float>(1.0 - static_cast<double>(damping));
    for (ReverbComb* bank : {combLeft.data(), combRight.data()}) {
        for (int i = 0; i < combCount; ++i) {
            bank[i].feedback = roomSize;
            bank[i].damp1 = damping;
            bank[i].damp2 = damp2;
        }
    }
    tailLength = reverbTailLength(roomSize);
}

bool SreverbUnit::process(float* buffer, int frames, bool hasInput) {
    if (hasInput) {
        tailRemaining = tailLength;
    } else {
        if (tailRemaining < 0) return false;
        tailRemaining -= frames;
    }
    for (int start = 0; start < frames; start += combBlock)
        processBlock(buffer + 2 * start, std::min(combBlock, frames - start), hasInput);
    return true;
}

void SreverbUnit::processBlock(float* buffer, int frames, bool hasInput) {
    // Within a block shorter than every comb line, the values a comb reads
    // were all written before the block began and its writes land where it
    // has already read: so the reads come first, the sixteen one-pole loops
    // then run side by side frame by frame (a loop over combs the compiler
    // vectorises, each comb doing the scalar steps), and the writes follow.
    constexpr int lanes = 2 * combCount;
    std::array<ReverbComb*, lanes> combs;
    for (int i = 0; i < combCount; ++i) {
        combs[i] = &combLeft[i];
        combs[combCount + i] = &combRight[i];
    }
    alignas(64) float read[combBlock][lanes];
    alignas(64) float write[combBlock][lanes];
    alignas(64) float store[lanes], damp1[lanes], damp2[lanes], feedback[lanes];
    for (int i = 0; i < lanes; ++i) {
        const ReverbComb& c = *combs[i];
        // The line up to its end, then from its start.
        const int first = std::min(frames, c.size - c.index);
        for (int k = 0; k < first; ++k)
            read[k][i] = c.delayLine[c.index + k];
        for (int k = first; k < frames; ++k)
            read[k][i] = c.delayLine[k - first];
        store[i] = c.filterStore;
        damp1[i] = c.damp1;
        damp2[i] = c.damp2;
        feedback[i] = c.feedback;
    }
    alignas(64) double input[combBlock];
    for (int k = 0; k < frames; ++k) {
        const float inL = hasInput ? buffer[2 * k] : 0.0f;
        const float inR = hasInput ? buffer[2 * k + 1] : 0.0f;
        input[k] =
            (static_cast<double>(inL) + static_cast<double>(inR)) * static_cast<double>(inputGain);
    }
    for (int k = 0; k < frames; ++k) {
        for (int i = 0; i < lanes; ++i) {
            store[i] = static_cast<float>(static_cast<double>(read[k][i]) * damp2[i] +
                                          static_cast<double>(store[i]) * damp1[i]);
            write[k][i] =
                static_cast<float>(input[k] + static_cast<double>(store[i]) * feedback[i]);
        }
    }
    for (int i = 0; i < lanes; ++i) {
        ReverbComb& c = *combs[i];
        const int first = std::min(frames, c.size - c.index);
        for (int k = 0; k < first; ++k)
            c.delayLine[c.index + k] = write[k][i];
        for (int k = first; k < frames; ++k)
            c.delayLine[k - first] = write[k][i];
        c.index = first < frames ? frames - first : c.index + frames;
        if (c.index >= c.size) c.index = 0;
        c.filterStore = store[i];
    }

    for (int j = 0; j < frames; ++j) {
        const float inL = hasInput ? buffer[2 * j] : 0.0f;
        const float inR = hasInput ? buffer[2 * j + 1] : 0.0f;
        double accL = 0.0;
        for (int i = 0; i < combCount; ++i)
            accL += read[j][i];
        double accR = 0.0;
        for (int i = combCount; i < lanes; ++i)
            accR += read[j][i];
        double wetL = accL;
        for (ReverbAllpass& a : allpassLeft)
            wetL = runAllpass(a, wetL);
        double wetR = accR;
        for (ReverbAllpass& a : allpassRight)
            wetR = runAllpass(a, wetR);
        buffer[2 * j] =
            static_cast<float>(wetL * wet1 + wetR * wet2 + inL * static_cast<double>(dry));
        buffer[2 * j + 1] =
            static_cast<float>(wetR * wet1 + wetL * wet2 + inR * static_cast<double>(dry));
    }
}

bool SreverbUnit::processPlain(float* buffer, int frames, bool hasInput) {
    if (hasInput) {
        tailRemaining = tailLength;
    } else {
        if (tailRemaining < 0) return false;
        tailRemaining -= frames;
    }
    for (int j = 0; j < frames; ++j) {
        const float inL = hasInput ? buffer[2 * j] : 0.0f;
        const float inR = hasInput ? buffer[2 * j + 1] : 0.0f;
        const double input =
            (static_cast<double>(inL) + static_cast<double>(inR)) * static_cast<double>(inputGain);
        double accL = 0.0;
        for (ReverbComb& c : combLeft)
            accL += runComb(c, input);
        double accR = 0.0;
        for (ReverbComb& c : combRight)
            accR += runComb(c, input);
        double wetL = accL;
        for (ReverbAllpass& a : allpassLeft)
            wetL = runAllpass(a, wetL);
        double wetR = accR;
        for (ReverbAllpass& a : allpassRight)
            wetR = runAllpass(a, wetR);
        buffer[2 * j] =
            static_cast<float>(wetL * wet1 + wetR * wet2 + inL * static_cast<double>(dry));
        buffer[2 * j + 1] =
            static_cast<float>(wetR * wet1 + wetL * wet2 + inR * static_cast<double>(dry));
    }
    return true;
}

}  // namespace lumbrisk
