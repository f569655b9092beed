// The samplegen sample program: the layout of its bytes (for the song compiler
// and decompiler), a decoder that never reads past the program, the checks the
// validator makes, and the synthesis that `init` runs into the four slots.
//
// Layout, little-endian, unaligned; i8 is a signed byte:
//   i8 stepCount (0 or less: no steps), then that many steps, each an i8
//   opcode followed by the fields of `sampleProgramSteps()` in order:
//     0 Generate      u16 freq0, u16 freq1, u16 length, i8 mode, i8 holdPeriod,
//                     envelope sweepEnvelope, u16 loopStart, u16 loopEnd,
//                     u16 leadIn, u16 rateScale, i8 loopMode, u16 waveLength,
//                     waveLength x i8 wave, i8 slot
//     1 EnvelopeFill  u16 length, envelope envelope, i8 slot
//     2 Combine       i8 source, i8 operation, i8 destination
//     3 Filter        u16 cutoff0, u16 cutoff1, u16 filterType,
//                     envelope cutoffEnvelope, envelope resonanceEnvelope, i8 slot
//   Any other opcode is a step of that one byte which does nothing.
//   An envelope is an i16 segment count followed by count x 17 bytes of
//   segments (dsp/envelope.h). Every field is present whatever the mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dsp/noise_generator.h"
#include "engine/unit_type.h"

namespace lumbrisk {

constexpr int sampleSlotCount = 4;

enum class SampleOpcode : std::int8_t {
    generate = 0,
    envelopeFill = 1,
    combine = 2,
    filter = 3,
};

// Values of the enumerated fields.
enum class GenerateMode : std::int8_t { sine = 0, noise = 1, wave = 2 };  // 2: any other value
enum class CombineOperation : std::int8_t { add = 0, multiply = 1, copy = 2 };  // 0: any other
enum class LoopMode : std::int8_t { forward = 0, pingPong = 1 };  // 1: any nonzero value
enum class SampleFilterType : std::uint16_t { lowpass = 0, highpass = 1, bandpass = 2, notch = 3 };

// ---- The layout as data, for tools that write or read programs as text.

enum class ProgramFieldKind : std::uint8_t {
    i8,
    u16,
    envelope,    // an envelope definition in its stream form
    wavePoints,  // i8 points; their count is the step's preceding `waveLength` field
};

struct ProgramField {
    std::string_view name;
    ProgramFieldKind kind;
    // For enumerated fields: the name of each value (index = value).
    std::span<const std::string_view> valueNames = {};
};

struct ProgramStepInfo {
    SampleOpcode opcode;
    std::string_view name;
    std::span<const ProgramField> fields;  // in stream order, after the opcode byte
};

// The four step kinds, in opcode order.
std::span<const ProgramStepInfo> sampleProgramSteps();
// The step kind of an opcode byte, or null for a one-byte step that does nothing.
const ProgramStepInfo* sampleProgramStep(std::int8_t opcode);

// ---- Decoding.

// Where an envelope definition lies in the program.
struct EnvelopeField {
    std::size_t offset = 0;  // of its segment count
    std::int16_t segmentCount = 0;
};

struct GenerateStep {
    std::uint16_t freq0 = 0, freq1 = 0, length = 0;
    std::int8_t mode = 0, holdPeriod = 0;
    EnvelopeField sweepEnvelope;
    std::uint16_t loopStart = 0, loopEnd = 0, leadIn = 0, rateScale = 0;
    std::int8_t loopMode = 0;
    std::span<const std::uint8_t> wave;  // waveLength points, read as i8
    std::int8_t slot = 0;
};

struct EnvelopeFillStep {
    std::uint16_t length = 0;
    EnvelopeField envelope;
    std::int8_t slot = 0;
};

struct CombineStep {
    std::int8_t source = 0, operation = 0, destination = 0;
};

struct FilterStep {
    std::uint16_t cutoff0 = 0, cutoff1 = 0, filterType = 0;
    EnvelopeField cutoffEnvelope, resonanceEnvelope;
    std::int8_t slot = 0;
};

struct SampleStep {
    std::int8_t opcode = -1;
    std::size_t offset = 0;  // of the opcode byte
    GenerateStep generate;
    EnvelopeFillStep envelopeFill;
    CombineStep combine;
    FilterStep filter;
};

// Walks the steps of a program without ever reading outside it.
class SampleProgramReader {
  public:
    explicit SampleProgramReader(std::span<const std::uint8_t> program);

    // The number of steps the program announces (0 when it announces none or
    // has no bytes at all).
    int stepCount() const { return stepCount_; }
    // Decodes the next announced step; false when all have been read or the
    // bytes end inside the step (see `truncated`).
    bool next(SampleStep& step);

    // Set once a read ran past the end: the field it was reading and where.
    bool truncated() const { return truncated_; }
    std::string_view truncatedField() const { return truncatedField_; }
    std::size_t truncatedAt() const { return truncatedAt_; }
    int stepsRead() const { return stepsRead_; }

  private:
    std::int8_t i8(std::string_view field);
    std::uint16_t u16(std::string_view field);
    std::span<const std::uint8_t> bytes(std::size_t n, std::string_view field);
    EnvelopeField envelope(std::string_view field);

    std::span<const std::uint8_t> program_;
    std::size_t offset_ = 0;
    int stepCount_ = 0;
    int stepsRead_ = 0;
    bool truncated_ = false;
    std::string_view truncatedField_;
    std::size_t truncatedAt_ = 0;
};

// The validator's check: refuses a program that reads past its end (an empty
// one included), names a slot outside 0 to 3, has a wave loop whose end is not
// above its start, an unknown filter type, or an envelope of more segments than
// a definition holds. Bytes after the last announced step are allowed.
std::optional<StaticDataError> checkSampleProgram(std::span<const std::uint8_t> program);

// ---- Synthesis.

using SampleSlots = std::array<std::vector<float>, sampleSlotCount>;

// Runs the program into `slots` with `noise`, which the caller has seeded.
// Any bytes are safe: steps cut short by the end of the program are not run,
// and what the checks refuse is given a bounded, defined meaning.
void runSampleProgram(std::span<const std::uint8_t> program, SampleSlots& slots,
                      NoiseGenerator& noise);

// The wave loop adjustments after `pos` has moved, bounded in time for any
// `pos` yet equal to repeating the single adjustment until it no longer applies.
// A ping-pong position on `loopEnd` itself reflects onto itself, so there the
// repetition stops (with `dir` -1) instead of going on for ever.
double wrapForwardLoop(double pos, double loopStart, double loopEnd);
void wrapPingPongLoop(double& pos, double& dir, bool& bounced, double loopStart, double loopEnd);

}  // namespace lumbrisk
