// Graph evaluation: every reached machine is processed once per chunk, its
// inputs first, then the master's outputs are mixed and converted.
#include "engine/evaluation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dsp/simd.h"
#include "engine/sequencer.h"
#include "engine/timestamp.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

// The mixing loops, value by value in double and rounded once. A float times
// a float is exact in double, so that product rounded to float is the float
// product itself.
void scaleInto(float* out, const float* in, float gain, int count) {
    // Each value is the double product rounded once to float; the AVX-512 routine below must give
    // the same bits.
    for (int k = 0; k < count; ++k)
        out[k] = static_cast<float>(static_cast<double>(in[k]) * gain);
}

// The product and the sum are both formed in double and rounded to float only once, so a plain
// float multiply-add would give different bits.
void addScaledInto(float* out, const float* in, float gain, int count) {
    for (int k = 0; k < count; ++k)
        out[k] = static_cast<float>(static_cast<double>(in[k]) * gain + out[k]);
}

// Both buffers interleave left and right, so even indices take gainLeft and odd ones take
// gainRight. The gains are doubles, so the whole expression is evaluated in double.
void mixStereoInto(float* mix, const float* in, double gainLeft, double gainRight, int frames) {
    for (int j = 0; j < frames; ++j) {
        mix[2 * j] = static_cast<float>(mix[2 * j] + gainLeft * in[2 * j]);
        mix[2 * j + 1] = static_cast<float>(mix[2 * j + 1] + gainRight * in[2 * j + 1]);
    }
}

#if defined(LUMBRISK_X86)

// The same loops, sixteen values at a time with the same operations per value.
LUMBRISK_AVX512 __mmask16 firstValues(int count) {
    // The low min(count, 16) bits are set. For example, count 5 gives 0x1F, and the last pass of a
    // loop handles only the values still left.
    return count >= 16 ? static_cast<__mmask16>(0xFFFF)
                       : static_cast<__mmask16>((1u << count) - 1u);
}

// Widens floats 0 to 7 of the vector to doubles.
LUMBRISK_AVX512 __m512d lowHalf(__m512 v) {
    return _mm512_cvtps_pd(_mm512_castps512_ps256(v));
}

// Widens floats 8 to 15 to doubles by taking the upper 256 bits.
LUMBRISK_AVX512 __m512d highHalf(__m512 v) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Rounds each double back to float once, as the scalar cast does, and puts the sixteen values back
// in their original order.
LUMBRISK_AVX512 __m512 joinHalves(__m512d low, __m512d high) {
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(_mm512_cvtpd_ps(low))),
                           _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1));
}

// Multiplying in float is enough here, by the exactness argument above. The masked load zeroes the
// lanes past count, and the masked store leaves memory past count untouched, so no scalar tail
// loop is needed.
LUMBRISK_AVX512 void scaleIntoAvx512(float* out, const float* in, float gain, int count) {
    const __m512 g = _mm512_set1_ps(gain);
    for (int k = 0; k < count; k += 16) {
        const __mmask16 m = firstValues(count - k);
        _mm512_mask_storeu_ps(out + k, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, in + k), g));
    }
}

// Both operands are widened to double, so each value goes through the same multiply, add and
// single rounding as addScaledInto.
LUMBRISK_AVX512 void addScaledIntoAvx512(float* out, const float* in, float gain, int count) {
    const __m512d g = _mm512_set1_pd(gain);
    for (int k = 0; k < count; k += 16) {
        const __mmask16 m = firstValues(count - k);
        const __m512 s = _mm512_maskz_loadu_ps(m, in + k);
        const __m512 b = _mm512_maskz_loadu_ps(m, out + k);
        const __m512d low = _mm512_add_pd(_mm512_mul_pd(lowHalf(s), g), lowHalf(b));
        const __m512d high = _mm512_add_pd(_mm512_mul_pd(highHalf(s), g), highHalf(b));
        _mm512_mask_storeu_ps(out + k, m, joinHalves(low, high));
    }
}

// The gains alternate left and right. Every window starts at an even index, a multiple of 16, and
// each half holds four whole frames, so the pattern always lines up with the channels.
LUMBRISK_AVX512 void mixStereoIntoAvx512(float* mix, const float* in, double gainLeft,
                                         double gainRight, int frames) {
    const __m512d g = _mm512_setr_pd(gainLeft, gainRight, gainLeft, gainRight, gainLeft, gainRight,
                                     gainLeft, gainRight);
    const int count = 2 * frames;
    for (int k = 0; k < count; k += 16) {
        const __mmask16 m = firstValues(count - k);
        const __m512 s = _mm512_maskz_loadu_ps(m, in + k);
        const __m512 b = _mm512_maskz_loadu_ps(m, mix + k);
        const __m512d low = _mm512_add_pd(lowHalf(b), _mm512_mul_pd(g, lowHalf(s)));
        const __m512d high = _mm512_add_pd(highHalf(b), _mm512_mul_pd(g, highHalf(s)));
        _mm512_mask_storeu_ps(mix + k, m, joinHalves(low, high));
    }
}

#else

// Without x86 support, the wide names fall back to the scalar loops, so callers can use them
// unconditionally.
void scaleIntoAvx512(float* out, const float* in, float gain, int count) {
    scaleInto(out, in, gain, count);
}

void addScaledIntoAvx512(float* out, const float* in, float gain, int count) {
    addScaledInto(out, in, gain, count);
}

void mixStereoIntoAvx512(float* mix, const float* in, double gainLeft, double gainRight,
                         int frames) {
    mixStereoInto(mix, in, gainLeft, gainRight, frames);
}

#endif

}  // namespace

// The range tests come first. A NaN fails both and reaches the isnan test. Conversion truncates,
// so -1.7 gives -1 and 32767.9 clamps to 32767.
std::int16_t toSample16(float x) {
    if (x < -32768.0f) return -32768;
    if (x > 32767.0f) return 32767;
    if (std::isnan(x)) return 0;  // would be undefined as an integer conversion
    return static_cast<std::int16_t>(x);
}

void toSamples16(const float* in, std::int16_t* out, int count) {
    int k = 0;
#if defined(__SSE2__)
    // Clipping first leaves every value in range for the truncating
    // conversion; a NaN fails the ordered test and becomes +0.
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    // Eight values per pass. The pack of the two four-lane results cannot saturate because every
    // lane is already clipped. The scalar loop below finishes the last count % 8 values.
    for (; k + 8 <= count; k += 8) {
        __m128 a = _mm_loadu_ps(in + k);
        __m128 b = _mm_loadu_ps(in + k + 4);
        a = _mm_and_ps(_mm_min_ps(_mm_max_ps(a, low), high), _mm_cmpord_ps(a, a));
        b = _mm_and_ps(_mm_min_ps(_mm_max_ps(b, low), high), _mm_cmpord_ps(b, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
    }
#endif
    for (; k < count; ++k)
        out[k] = toSample16(in[k]);
}

// The result is memoized by evalState for the chunk. Silent and Ready return at once, so a machine
// feeding several others is processed only once. Any other state pulls its inputs depth first.
const float* evaluate(Song& song, Machine& m, int n) {
    if (m.evalState == EvalState::Silent) return nullptr;
    if (m.evalState == EvalState::Ready) return m.buffer.data();
    // Rows for this chunk are merged before the unit runs, unless they have already been applied.
    if (m.rowsApplied == 0) applyRows(m);

    const bool wide = cpuHasAvx512();
    bool hasInput = false;
    float* buffer = m.buffer.data();
    for (int i = 0; i < m.inputCount; ++i) {
        Machine& input = *m.inputs[i];
        // Each input is pulled before the mute, cut and gain tests. A muted or cut input therefore
        // still processes this chunk; only its contribution is dropped.
        const float* s = evaluate(song, input, n);
        const float gain = m.inputGains[i];
        if (input.muted == 1 || input.forcedMute || m.inputCut[i] != 0 || gain == 0.0f ||
            s == nullptr)
            continue;
        // The first contributing input overwrites the buffer and later ones add to it. Nothing
        // left over from the previous chunk is mixed in when hasInput is true. When no input
        // contributes, the buffer is not cleared.
        if (!hasInput) {
            if (wide)
                scaleIntoAvx512(buffer, s, gain, 2 * n);
            else
                scaleInto(buffer, s, gain, 2 * n);
        } else {
            if (wide)
                addScaledIntoAvx512(buffer, s, gain, 2 * n);
            else
                addScaledInto(buffer, s, gain, 2 * n);
        }
        hasInput = true;
    }
    m.evalState = EvalState::Ready;

    // The timestamp difference is accumulated as a double, so only the unit's own processing
    // counts toward profileClocks.
    const std::uint64_t t0 = readTimeStamp();
    const bool sounding = m.unit->process(buffer, n, hasInput);
    const std::uint64_t t1 = readTimeStamp();
    m.profileClocks += static_cast<double>(t1) - static_cast<double>(t0);
    // A silent chunk counts as one profile sample, not n.
    if (!sounding) {
        m.profileSamples += 1;
        m.evalState = EvalState::Silent;
        return nullptr;
    }
    m.profileSamples += n;
    return buffer;
}

// The outputs are walked depth first. The search through reached skips machines already seen, so
// shared inputs and cycles are visited once.
void planUnitGroups(Song& song) {
    song.unitGroups.clear();
    std::vector<const Machine*> reached;
    std::vector<const Machine*> pending;
    for (const MasterOutput& output : song.outputs)
        pending.push_back(output.machine);
    while (!pending.empty()) {
        const Machine* m = pending.back();
        pending.pop_back();
        if (std::find(reached.begin(), reached.end(), m) != reached.end()) continue;
        reached.push_back(m);
        for (int i = 0; i < m->inputCount; ++i)
            pending.push_back(m->inputs[i]);
    }
    std::vector<std::uint8_t> types;
    // Index 0 is skipped. Only machines with a unit, a group routine, no inputs and a path from an
    // output qualify.
    for (std::size_t i = 1; i < song.machines.size(); ++i) {
        Machine& m = *song.machines[i];
        const UnitDescriptor* d = unitDescriptor(m.type);
        if (m.unit == nullptr || d == nullptr || d->processGroup == nullptr || m.inputCount != 0 ||
            std::find(reached.begin(), reached.end(), &m) == reached.end())
            continue;
        // kind is the position of this type in types, which grows in step with unitGroups. Types
        // 3, 5, 3 give groups [first, third] and [second].
        const auto kind =
            static_cast<std::size_t>(std::find(types.begin(), types.end(), m.type) - types.begin());
        if (kind == types.size()) {
            types.push_back(m.type);
            song.unitGroups.emplace_back();
        }
        song.unitGroups[kind].push_back(&m);
    }
    // A group of one gains nothing from being run side by side; the unit is left for evaluate to
    // process.
    std::erase_if(song.unitGroups, [](const auto& group) { return group.size() < 2; });
}

namespace {

// A group's units processed side by side, as `evaluate` would process each
// one (rows first, no input); the time is shared out by each one's work.
void processGroupAhead(const std::vector<Machine*>& group, int n) {
    // Units are passed in portions of at most 16. For example, 40 units run as 16, 16 and 8.
    constexpr std::size_t portion = 16;
    for (std::size_t first = 0; first < group.size(); first += portion) {
        const int count = static_cast<int>(std::min(portion, group.size() - first));
        std::array<Unit*, portion> units;
        std::array<float*, portion> buffers;
        std::array<bool, portion> sounding{};
        std::array<double, portion> work{};
        for (int i = 0; i < count; ++i) {
            Machine& m = *group[first + static_cast<std::size_t>(i)];
            if (m.rowsApplied == 0) applyRows(m);
            units[i] = m.unit.get();
            buffers[i] = m.buffer.data();
        }
        const std::uint64_t t0 = readTimeStamp();
        unitDescriptor(group[first]->type)
            ->processGroup(units.data(), buffers.data(), sounding.data(), work.data(), count, n);
        const std::uint64_t t1 = readTimeStamp();
        // The portion's clocks are shared by reported work. With clocks 900 and work 1 and 2, the
        // units get 300 and 600. When all work is zero, the clocks are split evenly.
        const double clocks = static_cast<double>(t1) - static_cast<double>(t0);
        double total = 0;
        for (int i = 0; i < count; ++i)
            total += work[i];
        for (int i = 0; i < count; ++i) {
            Machine& m = *group[first + static_cast<std::size_t>(i)];
            m.profileClocks += total > 0 ? clocks * (work[i] / total) : clocks / count;
            m.profileSamples += sounding[i] ? n : 1;
            // Setting the state makes the later evaluate call return this buffer, or null, without
            // processing again.
            m.evalState = sounding[i] ? EvalState::Ready : EvalState::Silent;
        }
    }
}

}  // namespace

void renderChunk(Song& song, std::int16_t* out, int n) {
    float* mix = song.mixBuffer.data();
    // The mix is interleaved stereo, 2n floats, and starts from silence on every chunk.
    for (int k = 0; k < 2 * n; ++k)
        mix[k] = 0.0f;
    // Every machine but the master is reset, so evaluate processes each one afresh for this chunk.
    for (std::size_t i = 1; i < song.machines.size(); ++i)
        song.machines[i]->evalState = EvalState::Pending;
    // The groups must run before the pull so that evaluate finds their machines already Ready or
    // Silent.
    for (const std::vector<Machine*>& group : song.unitGroups)
        processGroupAhead(group, n);
    const bool wide = cpuHasAvx512();
    for (const MasterOutput& output : song.outputs) {
        // Outputs are evaluated before the mute and cut tests, so a muted output still advances.
        const float* b = evaluate(song, *output.machine, n);
        if (output.machine->muted == 1 || output.machine->forcedMute || output.cut || b == nullptr)
            continue;
        if (wide)
            mixStereoIntoAvx512(mix, b, output.gainLeft, output.gainRight, n);
        else
            mixStereoInto(mix, b, output.gainLeft, output.gainRight, n);
    }
    toSamples16(mix, out, 2 * n);
}

}  // namespace lumbrisk
