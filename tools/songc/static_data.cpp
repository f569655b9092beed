// Byte layouts of envelope definitions and sample programs.
#include "tools/songc/static_data.h"

#include <array>
#include <bit>
#include <cstring>

namespace lumbrisk::songc {

namespace {

// One encoded envelope segment: four 16-bit fields (8 bytes), the 8 bytes of the curve double, and
// one marker byte, so 8 + 8 + 1 = 17.
constexpr std::size_t segmentBytes = 17;

// Little-endian: 0x1234 is pushed as 0x34, then 0x12.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::array<std::string_view, 3> modeNames{"sine", "noise", "wave"};
constexpr std::array<std::string_view, 2> loopModeNames{"forward", "pingpong"};
constexpr std::array<std::string_view, 3> operationNames{"add", "multiply", "copy"};
constexpr std::array<std::string_view, 4> filterTypeNames{"lowpass", "highpass", "bandpass",
                                                          "notch"};

// A step's fields are written and read in exactly this array order, so reordering or inserting
// entries changes the byte format. A generate step is 21 fixed bytes plus its envelope (2 + 17 per
// segment) plus its wave (2 + one byte per point).
constexpr std::array<StepField, 13> generateFields{{
    {"freq0", FieldKind::u16},
    {"freq1", FieldKind::u16},
    {"length", FieldKind::u16},
    {"mode", FieldKind::i8, modeNames},
    {"holdPeriod", FieldKind::i8},
    {"sweep", FieldKind::envelope},
    {"loopStart", FieldKind::u16},
    {"loopEnd", FieldKind::u16},
    {"leadIn", FieldKind::u16},
    {"rateScale", FieldKind::u16},
    {"loopMode", FieldKind::i8, loopModeNames},
    {"wave", FieldKind::wave},
    {"slot", FieldKind::i8},
}};

constexpr std::array<StepField, 3> envelopeFillFields{{
    {"length", FieldKind::u16},
    {"envelope", FieldKind::envelope},
    {"slot", FieldKind::i8},
}};

// The only kind with neither an envelope nor a wave, so it is the only one stepIsBlock reports as
// not a block; it is always 3 bytes after its opcode.
constexpr std::array<StepField, 3> combineFields{{
    {"source", FieldKind::i8},
    {"operation", FieldKind::i8, operationNames},
    {"destination", FieldKind::i8},
}};

constexpr std::array<StepField, 6> filterFields{{
    {"cutoff0", FieldKind::u16},
    {"cutoff1", FieldKind::u16},
    {"filterType", FieldKind::u16, filterTypeNames},
    {"cutoff", FieldKind::envelope},
    {"resonance", FieldKind::envelope},
    {"slot", FieldKind::i8},
}};

// Lookups by name or opcode scan this table in order, and the first match wins.
constexpr std::array<StepKind, 4> kinds{{
    {0, "generate", generateFields},
    {1, "envelopeFill", envelopeFillFields},
    {2, "combine", combineFields},
    {3, "filter", filterFields},
}};

}  // namespace

// Layout: a 16-bit segment count, then 17 bytes per segment. timeDelta is stored as the
// two's-complement bits of its signed value. An envelope of 2 segments takes 2 + 34 = 36 bytes.
void encodeEnvelope(std::vector<std::uint8_t>& out, const Envelope& envelope) {
    putU16(out, static_cast<std::uint16_t>(envelope.segments.size()));
    for (const EnvelopeSegment& s : envelope.segments) {
        putU16(out, s.timeA);
        putU16(out, s.levelA);
        putU16(out, static_cast<std::uint16_t>(s.timeDelta));
        putU16(out, s.levelB);
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(s.curve);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        out.push_back(static_cast<std::uint8_t>(s.marker));
    }
}

// pos must not exceed data.size(), because the length checks subtract it unsigned. On success pos
// is moved past the envelope. On any failure it is left unchanged, since pos is only advanced
// after every check has passed.
std::optional<Envelope> decodeEnvelope(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (data.size() - pos < 2) return std::nullopt;
    const auto count = static_cast<std::int16_t>(getU16(data.data() + pos));
    // The count is read as signed, so counts of 0x8000 and above are rejected, as is anything over
    // maxEnvelopeSegments.
    if (count < 0 || static_cast<std::size_t>(count) > maxEnvelopeSegments) return std::nullopt;
    // The whole body must fit before anything is resized; for example, a count of 3 needs 51 bytes
    // after the count. A short buffer therefore never causes an over-read or a large allocation.
    if (static_cast<std::size_t>(count) * segmentBytes > data.size() - pos - 2) return std::nullopt;
    pos += 2;
    Envelope envelope;
    envelope.segments.resize(static_cast<std::size_t>(count));
    for (EnvelopeSegment& s : envelope.segments) {
        const std::uint8_t* p = data.data() + pos;
        s.timeA = getU16(p);
        s.levelA = getU16(p + 2);
        s.timeDelta = static_cast<std::int16_t>(getU16(p + 4));
        s.levelB = getU16(p + 6);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t{p[8 + i]} << (8 * i);
        // Reassembling the raw bits restores the double exactly as it was encoded.
        s.curve = std::bit_cast<double>(bits);
        s.marker = static_cast<std::int8_t>(p[16]);
        pos += segmentBytes;
    }
    return envelope;
}

std::span<const StepKind> stepKinds() {
    return kinds;
}

bool stepIsBlock(const StepKind& kind) {
    for (const StepField& f : kind.fields)
        if (f.kind == FieldKind::envelope || f.kind == FieldKind::wave) return true;
    return false;
}

const StepKind* stepKindByName(std::string_view name) {
    for (const StepKind& k : kinds)
        if (k.name == name) return &k;
    return nullptr;
}

const StepKind* stepKindByOpcode(std::int8_t opcode) {
    for (const StepKind& k : kinds)
        if (k.opcode == opcode) return &k;
    return nullptr;
}

// Gives the step one default value per field of its kind. An unknown opcode gets no values, which
// is what encodeProgram and decodeProgram expect.
ProgramStep newStep(std::int8_t opcode) {
    ProgramStep step;
    step.opcode = opcode;
    if (const StepKind* kind = stepKindByOpcode(opcode)) step.values.resize(kind->fields.size());
    return step;
}

// Layout: one count byte, then for each step its opcode byte and its fields in table order. A step
// with an unknown opcode is written as the opcode byte alone. step.values needs one entry per
// field, as newStep provides.
void encodeProgram(std::vector<std::uint8_t>& out, const SampleProgram& program) {
    // decodeProgram reads this byte as signed and rejects values above 127.
    out.push_back(static_cast<std::uint8_t>(program.steps.size()));
    for (const ProgramStep& step : program.steps) {
        out.push_back(static_cast<std::uint8_t>(step.opcode));
        const StepKind* kind = stepKindByOpcode(step.opcode);
        if (kind == nullptr) continue;
        for (std::size_t f = 0; f < kind->fields.size(); ++f) {
            const StepValue& v = step.values[f];
            switch (kind->fields[f].kind) {
                case FieldKind::u16:
                    // Only the low 16 bits of number are kept here, and only the low 8 bits for
                    // i8.
                    putU16(out, static_cast<std::uint16_t>(v.number));
                    break;
                case FieldKind::i8:
                    out.push_back(static_cast<std::uint8_t>(v.number));
                    break;
                case FieldKind::envelope:
                    encodeEnvelope(out, v.envelope);
                    break;
                case FieldKind::wave:
                    putU16(out, static_cast<std::uint16_t>(v.wave.size()));
                    for (std::int8_t point : v.wave)
                        out.push_back(static_cast<std::uint8_t>(point));
                    break;
            }
        }
    }
}

// Mirrors encodeProgram exactly. Any read past the end, an invalid envelope, or bytes left over at
// the end gives nullopt.
std::optional<SampleProgram> decodeProgram(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    const auto count = static_cast<std::int8_t>(data[0]);
    if (count < 0) return std::nullopt;
    std::size_t pos = 1;
    SampleProgram program;
    for (int s = 0; s < count; ++s) {
        if (pos >= data.size()) return std::nullopt;
        // An unknown opcode is accepted and decoded as a step with no fields, matching how it was
        // encoded.
        ProgramStep step = newStep(static_cast<std::int8_t>(data[pos++]));
        const StepKind* kind = stepKindByOpcode(step.opcode);
        for (std::size_t f = 0; kind != nullptr && f < kind->fields.size(); ++f) {
            StepValue& v = step.values[f];
            switch (kind->fields[f].kind) {
                case FieldKind::u16:
                    if (data.size() - pos < 2) return std::nullopt;
                    v.number = getU16(data.data() + pos);
                    pos += 2;
                    break;
                case FieldKind::i8:
                    if (data.size() - pos < 1) return std::nullopt;
                    // Sign-extended, so a slot written as -1 (byte 0xFF) decodes as -1.
                    v.number = static_cast<std::int8_t>(data[pos++]);
                    break;
                case FieldKind::envelope: {
                    auto envelope = decodeEnvelope(data, pos);
                    if (!envelope) return std::nullopt;
                    v.envelope = std::move(*envelope);
                    break;
                }
                case FieldKind::wave: {
                    if (data.size() - pos < 2) return std::nullopt;
                    const std::size_t n = getU16(data.data() + pos);
                    pos += 2;
                    // Checks that the wave's n point bytes are all present before any are copied.
                    if (data.size() - pos < n) return std::nullopt;
                    for (std::size_t i = 0; i < n; ++i)
                        v.wave.push_back(static_cast<std::int8_t>(data[pos + i]));
                    pos += n;
                    break;
                }
            }
        }
        program.steps.push_back(std::move(step));
    }
    // The program must use up the buffer exactly; trailing bytes are treated as invalid.
    if (pos != data.size()) return std::nullopt;
    return program;
}

}  // namespace lumbrisk::songc
