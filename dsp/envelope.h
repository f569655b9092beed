// Multi-segment envelopes: the definition a machine carries in its static data
// and the runtime that plays it in steps of n samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dsp/static_data_error.h"

namespace lumbrisk {

// Records per definition, segment 0 (the start level) included.
constexpr int envelopeCapacity = 200;
// Bytes of one segment record in the stream.
constexpr std::size_t envelopeSegmentBytes = 17;
// Values `advance` can write into `chunk`.
constexpr int envelopeChunkLength = 64;
// The `segment` index owners give a runtime that was never triggered.
constexpr std::int32_t envelopeIdleSegment = 255;

struct EnvelopeSegment {
    std::uint16_t timeA = 0;     // ms, A set
    std::uint16_t levelA = 0;    // 65535 is 1.0
    std::int16_t timeDelta = 0;  // ms, B set minus A set
    std::uint16_t levelB = 0;
    double curve = 0.0;
    std::int8_t marker = 0;  // 1 loop-back point, 2 release point
};

struct EnvelopeDefinition {
    std::int32_t segmentCount = 0;  // 0 or less: no segments
    std::array<EnvelopeSegment, envelopeCapacity> segments{};
};

struct EnvelopeRuntime {
    std::int32_t segmentCount = 0;
    // Per segment; index 0 (the start level) is never played.
    std::array<std::int32_t, envelopeCapacity> samples{};
    std::array<double, envelopeCapacity> target{};
    std::array<double, envelopeCapacity> stepFactor{};

    std::int32_t segment = envelopeIdleSegment;
    std::int32_t remaining = 0;
    double product = 1.0;
    double factor = 1.0;
    double factor64 = 1.0;  // factor^64, for the common full-chunk step
    double scale = 0.0;
    double offset = 0.0;
    std::int32_t loopBack = 0;
    std::int32_t releasePoint = 0;
    float level = 0.0f;
    bool finished = true;
    std::array<float, envelopeChunkLength> chunk{};

    // Where the playing segment started from and how long it is: what the
    // guarded evaluation needs when the plain formula leaves the finite range.
    double startLevel = 0.0;
    std::int32_t length = 0;
    double segmentTarget = 0.0;
};

// Reads one definition from `data` at `offset` and moves `offset` past it.
// Never reads outside `data` nor stores more than `envelopeCapacity` records:
// the count is cut to the records that are present and fit.
void readEnvelope(std::span<const std::uint8_t> data, std::size_t& offset,
                  EnvelopeDefinition& definition);

// Appends a definition in the stream form `readEnvelope` reads: the count,
// then one 17-byte record per segment (segment 0 first).
void writeEnvelope(std::vector<std::uint8_t>& out, std::span<const EnvelopeSegment> segments);

// Checks that a definition at `offset` lies within `data` and has at most
// `envelopeCapacity` records; on success moves `offset` past it.
std::optional<StaticDataError> checkEnvelope(std::span<const std::uint8_t> data,
                                             std::size_t& offset);

void trigger(const EnvelopeDefinition& definition, EnvelopeRuntime& runtime, double morph,
             bool applyStartLevel, int timeScale);
void release(EnvelopeRuntime& runtime);
// Writes `count` levels from `level` on, `step` apart: the running sum kept in
// double, each value rounded to f32. `fillRampPlain` is the sum itself, what
// `fillRamp` must match.
void fillRamp(float* out, int count, float level, float step);
void fillRampPlain(float* out, int count, float level, float step);
// Plays n samples and returns the level at their end. With `fill`, the level
// of each sample goes to `chunk` (only the first `envelopeChunkLength`).
float advance(EnvelopeRuntime& runtime, int n, bool fill);

}  // namespace lumbrisk
