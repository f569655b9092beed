// The stereo reverberator: parameter mapping, tail bookkeeping and the comb
// and allpass network.
#include "units/sreverb.h"

#include <array>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>

#include "dsp/maths.h"
#include "dsp/simd.h"
#include "engine/unit_state.h"
#include "units/cost_model.h"

namespace lumbrisk {

namespace {

constexpr std::array<ParamInfo, 5> globalParamTable{{
    // 0 leaves room size and damping unchanged; 255 is an ordinary value there.
    {.name = "roomSize",
     .offset = 0,
     .width = 1,
     .noChange = 0,
     .meaning = "feedback of the combs: the length of the tail",
     .mapping = "0.7 + 0.28 v/255 (1 = 0.701, 255 = 0.98)",
     .startsAs = "0 (no tail until set)"},
    {.name = "damping",
     .offset = 1,
     .width = 1,
     .noChange = 0,
     .meaning = "high-frequency loss in the tail",
     .mapping = "0.4 (v - 1)/127 (1 = none, 128 = 0.4, 255 = 0.8)",
     .startsAs = "0"},
    {.name = "wet",
     .offset = 2,
     .width = 1,
     .noChange = 255,
     .meaning = "level of the reverberated sound",
     .mapping = "3 v/128",
     .startsAs = "0 (silent until set)"},
    {.name = "dry",
     .offset = 3,
     .width = 1,
     .noChange = 255,
     .meaning = "level of the input passed through",
     .mapping = "2 v/128",
     .startsAs = "0 (silent until set)"},
    {.name = "width",
     .offset = 4,
     .width = 1,
     .noChange = 255,
     .meaning = "stereo width of the tail",
     .mapping = "v/128 (128 = full)",
     .startsAs = "0"},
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

// Its output is a float, as everything the network passes on is.
inline double runAllpass(ReverbAllpass& a, double x) {
    const float b = a.delayLine[a.index];
    const float out = static_cast<float>(b - x);
    a.delayLine[a.index] = static_cast<float>(x + static_cast<double>(b) * a.feedback);
    if (++a.index >= a.size) a.index = 0;
    return out;
}

}  // namespace

// Both levels start at 0: until one is set the machine is silent.
constexpr std::array<OutputLevel, 2> sreverbOutputLevels{{
    {.offset = 2, .silent = 0, .name = "wet"},
    {.offset = 3, .silent = 0, .name = "dry"},
}};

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
    .cost = [](const MachineData&, const CostContext& c) { return cost::plainEffect(c, 1.2e-7); },
    .outputLevels = sreverbOutputLevels,
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(SreverbUnit); },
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
    const double samples = -10503.0 / maths::log(static_cast<double>(roomSize));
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

namespace {

// A block of a line's frames runs from its index to its end (the first
// `first` of them) and on from its start: the index after the block.
template <typename Line>
LUMBRISK_INLINE void advanceAfterBlock(Line& line, int frames, int first) {
    line.index = first < frames ? frames - first : line.index + frames;
    if (line.index >= line.size) line.index = 0;
}

// The block's mono comb input, one value per frame.
LUMBRISK_INLINE void blockInput(const float* buffer, int frames, bool hasInput, double* input) {
    for (int j = 0; j < frames; ++j) {
        const float inL = hasInput ? buffer[2 * j] : 0.0f;
        const float inR = hasInput ? buffer[2 * j + 1] : 0.0f;
        input[j] =
            (static_cast<double>(inL) + static_cast<double>(inR)) * static_cast<double>(inputGain);
    }
}

LUMBRISK_INLINE void addRun(double* acc, const float* line, int n) {
    for (int k = 0; k < n; ++k)
        acc[k] += line[k];
}

// A comb's output in a block is what it reads, and it reads only values
// written before the block: so each channel's sum is taken frame by frame
// straight from the lines, comb after comb, before the combs run.
LUMBRISK_INLINE void sumCombReads(const ReverbComb* combs, int frames, double* acc) {
    for (int j = 0; j < frames; ++j)
        acc[j] = 0.0;
    for (int i = 0; i < SreverbUnit::combCount; ++i) {
        const ReverbComb& c = combs[i];
        const int first = std::min(frames, c.size - c.index);
        addRun(acc, c.delayLine + c.index, first);
        addRun(acc + first, c.delayLine, frames - first);
    }
}

LUMBRISK_INLINE void allpassRun(double* x, float* line, int n, double feedback) {
    for (int k = 0; k < n; ++k) {
        const double b = line[k];
        const double in = x[k];
        line[k] = static_cast<float>(in + b * feedback);
        x[k] = static_cast<float>(b - in);
    }
}

// The allpass lines are longer than a block too, so within a block the
// frames do not depend on one another: each allpass runs over the whole
// block before the next.
LUMBRISK_INLINE void runAllpasses(ReverbAllpass* allpasses, int frames, double* x) {
    for (int i = 0; i < SreverbUnit::allpassCount; ++i) {
        ReverbAllpass& a = allpasses[i];
        const int first = std::min(frames, a.size - a.index);
        allpassRun(x, a.delayLine + a.index, first, a.feedback);
        allpassRun(x + first, a.delayLine, frames - first, a.feedback);
        advanceAfterBlock(a, frames, first);
    }
}

LUMBRISK_INLINE void blockOutput(const SreverbUnit& u, float* buffer, int frames, bool hasInput,
                                 const double* wetL, const double* wetR) {
    const double wet1 = u.wet1, wet2 = u.wet2, dry = u.dry;
    for (int j = 0; j < frames; ++j) {
        const float inL = hasInput ? buffer[2 * j] : 0.0f;
        const float inR = hasInput ? buffer[2 * j + 1] : 0.0f;
        buffer[2 * j] = static_cast<float>(wetL[j] * wet1 + wetR[j] * wet2 + inL * dry);
        buffer[2 * j + 1] = static_cast<float>(wetR[j] * wet1 + wetL[j] * wet2 + inR * dry);
    }
}

#ifdef LUMBRISK_X86

LUMBRISK_AVX512 LUMBRISK_INLINE __m512d lowHalf(__m512 v) {
    return _mm512_cvtps_pd(_mm512_castps512_ps256(v));
}

LUMBRISK_AVX512 LUMBRISK_INLINE __m512d highHalf(__m512 v) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Transposes a 16 x 16 matrix of floats held as 16 rows.
LUMBRISK_AVX512 LUMBRISK_INLINE void transpose16(__m512 r[16]) {
    __m512 t[16];
    for (int i = 0; i < 8; ++i) {
        t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        const __m512d a = _mm512_castps_pd(t[4 * i]), b = _mm512_castps_pd(t[4 * i + 1]);
        const __m512d c = _mm512_castps_pd(t[4 * i + 2]), d = _mm512_castps_pd(t[4 * i + 3]);
        r[4 * i] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, c));
        r[4 * i + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, c));
        r[4 * i + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(b, d));
        r[4 * i + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(b, d));
    }
    // Now r[4i + c] holds, for rows 4i ... 4i+3, column c of each 4-column
    // lane group; the 128-bit groups still have to be exchanged.
    for (int i = 0; i < 2; ++i) {
        for (int c = 0; c < 4; ++c) {
            t[8 * i + c] = _mm512_shuffle_f32x4(r[8 * i + c], r[8 * i + 4 + c], 0x88);
            t[8 * i + 4 + c] = _mm512_shuffle_f32x4(r[8 * i + c], r[8 * i + 4 + c], 0xDD);
        }
    }
    for (int c = 0; c < 8; ++c) {
        r[c] = _mm512_shuffle_f32x4(t[c], t[8 + c], 0x88);
        r[8 + c] = _mm512_shuffle_f32x4(t[c], t[8 + c], 0xDD);
    }
}

// Where a comb's values for the frames of a block lie: the first `split`
// from `at` on, the rest from the line's start. `wrapped` is the address
// frame 0 would have if the line's start followed its end; it is only ever
// dereferenced for frames from `split` on, which lie inside the line.
struct CombWindow {
    float* at;
    std::uintptr_t wrapped;
    int split;

    float* wrappedAt(int g) const {
        return reinterpret_cast<float*>(wrapped + sizeof(float) * static_cast<std::size_t>(g));
    }
};

LUMBRISK_AVX512 LUMBRISK_INLINE __mmask16 framesBelow(int limit, int g) {
    const int n = std::clamp(limit - g, 0, 16);
    return static_cast<__mmask16>((1u << n) - 1u);
}

// The sixteen comb loops in the lanes of two registers, frame by frame, each
// lane doing the scalar steps in the scalar order and precision. A group of
// 16 frames is read from the lines and transposed into one row per frame
// first, and the rows written are transposed back into the lines after.
LUMBRISK_AVX512 void runCombsAvx512(SreverbUnit& u, const double* input, int frames,
                                    double* sumLeft, double* sumRight) {
    constexpr int half = SreverbUnit::combCount;
    constexpr int lanes = 2 * half;
    CombWindow window[lanes];
    alignas(64) double store[lanes], damp1[lanes], damp2[lanes], feedback[lanes];
    for (int i = 0; i < lanes; ++i) {
        ReverbComb& c = i < half ? u.combLeft[i] : u.combRight[i - half];
        const int first = std::min(frames, c.size - c.index);
        window[i] = {c.delayLine + c.index,
                     reinterpret_cast<std::uintptr_t>(c.delayLine) -
                         sizeof(float) * static_cast<std::size_t>(first),
                     first};
        store[i] = c.filterStore;
        damp1[i] = c.damp1;
        damp2[i] = c.damp2;
        feedback[i] = c.feedback;
    }
    __m512d s0 = _mm512_load_pd(store), s1 = _mm512_load_pd(store + half);
    const __m512d d10 = _mm512_load_pd(damp1), d11 = _mm512_load_pd(damp1 + half);
    const __m512d d20 = _mm512_load_pd(damp2), d21 = _mm512_load_pd(damp2 + half);
    const __m512d fb0 = _mm512_load_pd(feedback), fb1 = _mm512_load_pd(feedback + half);
    for (int g = 0; g < frames; g += 16) {
        const __mmask16 valid = framesBelow(frames, g);
        __m512 rows[16];
        for (int i = 0; i < lanes; ++i) {
            const CombWindow& w = window[i];
            const __mmask16 before = framesBelow(w.split, g) & valid;
            rows[i] = _mm512_mask_loadu_ps(_mm512_maskz_loadu_ps(before, w.at + g), valid & ~before,
                                           w.wrappedAt(g));
        }
        // What each bank puts out is the sum of what its combs read.
        __m512d l0 = _mm512_setzero_pd(), l1 = _mm512_setzero_pd();
        __m512d r0 = _mm512_setzero_pd(), r1 = _mm512_setzero_pd();
        for (int i = 0; i < half; ++i) {
            l0 = _mm512_add_pd(l0, lowHalf(rows[i]));
            l1 = _mm512_add_pd(l1, highHalf(rows[i]));
            r0 = _mm512_add_pd(r0, lowHalf(rows[half + i]));
            r1 = _mm512_add_pd(r1, highHalf(rows[half + i]));
        }
        _mm512_store_pd(sumLeft + g, l0);
        _mm512_store_pd(sumLeft + g + 8, l1);
        _mm512_store_pd(sumRight + g, r0);
        _mm512_store_pd(sumRight + g + 8, r1);
        transpose16(rows);
        const int n = std::min(16, frames - g);
        for (int k = 0; k < n; ++k) {
            const __m512 y = rows[k];
            const __m512d y0 = lowHalf(y);
            const __m512d y1 = highHalf(y);
            s0 = _mm512_cvtps_pd(
                _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(y0, d20), _mm512_mul_pd(s0, d10))));
            s1 = _mm512_cvtps_pd(
                _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(y1, d21), _mm512_mul_pd(s1, d11))));
            const __m512d in = _mm512_set1_pd(input[g + k]);
            const __m256 w0 = _mm512_cvtpd_ps(_mm512_add_pd(in, _mm512_mul_pd(s0, fb0)));
            const __m256 w1 = _mm512_cvtpd_ps(_mm512_add_pd(in, _mm512_mul_pd(s1, fb1)));
            rows[k] = _mm512_castpd_ps(_mm512_insertf64x4(
                _mm512_castpd256_pd512(_mm256_castps_pd(w0)), _mm256_castps_pd(w1), 1));
        }
        transpose16(rows);
        for (int i = 0; i < lanes; ++i) {
            const CombWindow& w = window[i];
            const __mmask16 before = framesBelow(w.split, g) & valid;
            _mm512_mask_storeu_ps(w.at + g, before, rows[i]);
            _mm512_mask_storeu_ps(w.wrappedAt(g), valid & ~before, rows[i]);
        }
    }
    _mm512_store_pd(store, s0);
    _mm512_store_pd(store + half, s1);
    for (int i = 0; i < lanes; ++i) {
        ReverbComb& c = i < half ? u.combLeft[i] : u.combRight[i - half];
        const int first = window[i].split;
        advanceAfterBlock(c, frames, first);
        c.filterStore = static_cast<float>(store[i]);
    }
}

LUMBRISK_AVX512 void processBlockAvx512(SreverbUnit& u, float* buffer, int frames, bool hasInput) {
    // Whole groups of 16 frames are written.
    static_assert(SreverbUnit::combBlock % 16 == 0);
    alignas(64) double input[SreverbUnit::combBlock];
    alignas(64) double wetL[SreverbUnit::combBlock];
    alignas(64) double wetR[SreverbUnit::combBlock];
    blockInput(buffer, frames, hasInput, input);
    runCombsAvx512(u, input, frames, wetL, wetR);
    runAllpasses(u.allpassLeft.data(), frames, wetL);
    runAllpasses(u.allpassRight.data(), frames, wetR);
    blockOutput(u, buffer, frames, hasInput, wetL, wetR);
}

#else

void processBlockAvx512(SreverbUnit& u, float* buffer, int frames, bool hasInput) {
    u.processBlock(buffer, frames, hasInput);
}

#endif

}  // namespace

bool reverbPathSupported(ReverbPath path) {
    return path != ReverbPath::avx512 || cpuHasAvx512();
}

bool SreverbUnit::process(float* buffer, int frames, bool hasInput) {
    if (hasInput) {
        tailRemaining = tailLength;
    } else {
        if (tailRemaining < 0) return false;
        tailRemaining -= frames;
    }
    const bool wide = path != ReverbPath::portable && cpuHasAvx512();
    for (int start = 0; start < frames; start += combBlock) {
        const int n = std::min(combBlock, frames - start);
        if (wide)
            processBlockAvx512(*this, buffer + 2 * start, n, hasInput);
        else
            processBlock(buffer + 2 * start, n, hasInput);
    }
    return true;
}

void SreverbUnit::processBlock(float* buffer, int frames, bool hasInput) {
    alignas(64) double input[combBlock];
    alignas(64) double wetL[combBlock];
    alignas(64) double wetR[combBlock];
    blockInput(buffer, frames, hasInput, input);
    sumCombReads(combLeft.data(), frames, wetL);
    sumCombReads(combRight.data(), frames, wetR);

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
        advanceAfterBlock(c, frames, first);
        c.filterStore = store[i];
    }

    runAllpasses(allpassLeft.data(), frames, wetL);
    runAllpasses(allpassRight.data(), frames, wetR);
    blockOutput(*this, buffer, frames, hasInput, wetL, wetR);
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

namespace {

// Settings, each filter's memory and position, and the delay storage (its
// silent stretches cost nothing); where each line lies in the storage is
// fixed by `init`.
template <typename Io, typename U>
void transferSreverb(Io& io, U& u) {
    transferState(io, u.roomSize, u.damping, u.wet, u.width, u.wet1, u.wet2, u.dry);
    for (auto* combs : {&u.combLeft, &u.combRight})
        for (auto& c : *combs)
            transferState(io, c.feedback, c.filterStore, c.damp1, c.damp2, c.index);
    for (auto* allpasses : {&u.allpassLeft, &u.allpassRight})
        for (auto& a : *allpasses)
            transferState(io, a.feedback, a.index);
    transferFloats(io, u.storage.data(), u.storage.size());
    transferState(io, u.tailLength, u.tailRemaining);
}

}  // namespace

bool SreverbUnit::saveState(StateWriter& out) const {
    transferSreverb(out, *this);
    return true;
}

bool SreverbUnit::restoreState(StateReader& in) {
    transferSreverb(in, *this);
    return in.ok();
}

}  // namespace lumbrisk
