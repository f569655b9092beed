// Static data in a form the song text can show: envelope definitions and
// samplegen sample programs, with exact byte encoders and decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dsp/envelope.h"

namespace lumbrisk::songc {

using lumbrisk::EnvelopeSegment;

// Segment 0 holds the start level; the rest are the ramps.
struct Envelope {
    std::vector<EnvelopeSegment> segments;
};

// The most segments (segment 0 included) an envelope can hold.
constexpr std::size_t maxEnvelopeSegments = 200;

// `constant LEVEL`: a start at LEVEL and one short segment to the same level
// that carries the release mark with no loop mark before it, so it repeats
// for ever: the level holds (until a note is released, where a unit releases).
Envelope constantEnvelope(std::uint16_t level);
// The level of an envelope written exactly as `constantEnvelope` writes it.
std::optional<std::uint16_t> constantLevel(const Envelope& envelope);

void encodeEnvelope(std::vector<std::uint8_t>& out, const Envelope& envelope);
// Reads one envelope at `pos`, advancing it; nothing when the bytes end early
// or the count is outside 0 ... maxEnvelopeSegments (such data is kept raw).
std::optional<Envelope> decodeEnvelope(std::span<const std::uint8_t> data, std::size_t& pos);

// Sample program steps as the text shows them: the samplegen unit's own step
// layouts, with the wave's point count left implicit.
enum class FieldKind : std::uint8_t { u16, i8, envelope, wave };

struct StepField {
    std::string_view name;
    FieldKind kind;
    std::span<const std::string_view> valueNames = {};  // index = value
};

struct StepKind {
    std::int8_t opcode;
    std::string_view name;
    std::span<const StepField> fields;
};

std::span<const StepKind> stepKinds();
// Steps with envelope or wave fields are blocks closed by `end`; the others
// are written on one line.
bool stepIsBlock(const StepKind& kind);
const StepKind* stepKindByName(std::string_view name);
// Whether `word` names `field`: its name in any case, and for envelopes also
// the name without its "Envelope" ending (`sweep` for `sweepEnvelope`).
bool fieldNamed(const StepField& field, std::string_view word);
// The value a name of `field` stands for, in any case; -1 when none.
int fieldValueByName(const StepField& field, std::string_view word);
const StepKind* stepKindByOpcode(std::int8_t opcode);

struct StepValue {
    std::int32_t number = 0;        // u16 and i8 fields
    Envelope envelope;              // envelope fields
    std::vector<std::int8_t> wave;  // the wave field
};

struct ProgramStep {
    std::int8_t opcode = 0;
    std::vector<StepValue> values;  // one per field of its kind (none for unknown opcodes)
};

struct SampleProgram {
    std::vector<ProgramStep> steps;
};

constexpr std::size_t maxProgramSteps = 127;

void encodeProgram(std::vector<std::uint8_t>& out, const SampleProgram& program);
std::optional<SampleProgram> decodeProgram(std::span<const std::uint8_t> data);

// A step of `opcode` with every field at its default.
ProgramStep newStep(std::int8_t opcode);

}  // namespace lumbrisk::songc
