// Byte layouts of envelope definitions and sample programs.
#include "songtext/static_data.h"

#include <bit>
#include <cctype>
#include <cstring>

#include "units/samplegen_program.h"

namespace lumbrisk::songc {

namespace {

// The bytes of one envelope segment are: four u16 fields (timeA, levelA, timeDelta, levelB), an
// 8-byte curve and a 1-byte marker, so 2+2+2+2+8+1 = 17.
constexpr std::size_t segmentBytes = 17;

// Little-endian: 0x1234 is written as 0x34 then 0x12.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The step layouts come from the samplegen unit's own description; the wave
// count that precedes the points is implicit in the text.
struct StepTable {
    std::vector<std::vector<StepField>> fields;
    std::vector<StepKind> kinds;
};

// Built once, on first use, from sampleProgramSteps(). A u16 field directly followed by a
// wavePoints field is dropped, because the wave field writes and reads its own point count. For
// example, fields [u16, wavePoints] become one wave field.
const StepTable& stepTable() {
    static const StepTable table = [] {
        StepTable t;
        const auto steps = sampleProgramSteps();
        t.fields.resize(steps.size());
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const auto& info = steps[k];
            for (std::size_t f = 0; f < info.fields.size(); ++f) {
                const ProgramField& field = info.fields[f];
                const bool countOfWave = field.kind == ProgramFieldKind::u16 &&
                                         f + 1 < info.fields.size() &&
                                         info.fields[f + 1].kind == ProgramFieldKind::wavePoints;
                if (countOfWave) continue;
                FieldKind kind = FieldKind::i8;
                switch (field.kind) {
                    case ProgramFieldKind::i8:
                        kind = FieldKind::i8;
                        break;
                    case ProgramFieldKind::u16:
                        kind = FieldKind::u16;
                        break;
                    case ProgramFieldKind::envelope:
                        kind = FieldKind::envelope;
                        break;
                    case ProgramFieldKind::wavePoints:
                        kind = FieldKind::wave;
                        break;
                }
                t.fields[k].push_back({field.name, kind, field.valueNames});
            }
        }
        // Pairs each step's opcode, narrowed to a signed byte, and its name with the field list
        // gathered above.
        for (std::size_t k = 0; k < steps.size(); ++k)
            t.kinds.push_back(
                {static_cast<std::int8_t>(steps[k].opcode), steps[k].name, t.fields[k]});
        return t;
    }();
    return table;
}

// ASCII comparison that ignores case. Each char is cast to unsigned char before std::tolower,
// which is undefined for negative values other than EOF.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

namespace {
// The holding segment: 1 ms (a segment of 0 ms would repeat without ever
// advancing), a curve that settles at once, the release mark.
constexpr std::uint16_t constantSegmentMs = 1;
constexpr double constantSegmentCurve = 0.5;
constexpr std::int8_t releaseMarker = 2;
}  // namespace

// The envelope has two segments: a start at `level`, then a 1 ms hold at the same level carrying
// the release marker. constantLevel recognises exactly this shape.
Envelope constantEnvelope(std::uint16_t level) {
    Envelope e;
    EnvelopeSegment start{};
    start.levelA = start.levelB = level;
    EnvelopeSegment hold{};
    hold.timeA = constantSegmentMs;
    hold.levelA = hold.levelB = level;
    hold.curve = constantSegmentCurve;
    hold.marker = releaseMarker;
    e.segments = {start, hold};
    return e;
}

// Rebuilds the constant envelope from the first segment's level and compares every field. The
// curves are compared by bit pattern, so 0.0 and -0.0 differ and a NaN can still match. An empty
// envelope fails the size check before any segment is indexed.
std::optional<std::uint16_t> constantLevel(const Envelope& envelope) {
    const Envelope expected =
        envelope.segments.empty() ? Envelope{} : constantEnvelope(envelope.segments[0].levelA);
    if (envelope.segments.size() != 2) return std::nullopt;
    for (std::size_t i = 0; i < 2; ++i) {
        const EnvelopeSegment& a = envelope.segments[i];
        const EnvelopeSegment& b = expected.segments[i];
        if (a.timeA != b.timeA || a.levelA != b.levelA || a.timeDelta != b.timeDelta ||
            a.levelB != b.levelB || std::bit_cast<std::uint64_t>(a.curve) !=
                                        std::bit_cast<std::uint64_t>(b.curve) ||
            a.marker != b.marker)
            return std::nullopt;
    }
    return envelope.segments[0].levelA;
}

void encodeEnvelope(std::vector<std::uint8_t>& out, const Envelope& envelope) {
    writeEnvelope(out, envelope.segments);
}

// Reads a signed 16-bit count, then that many 17-byte segments, starting at `pos`. It refuses a
// negative count, one above maxEnvelopeSegments, or too few bytes left; two segments need 2 + 34 =
// 36 bytes. `pos` moves only on success, and it must not be past the end of `data`.
std::optional<Envelope> decodeEnvelope(std::span<const std::uint8_t> data, std::size_t& pos) {
    if (data.size() - pos < 2) return std::nullopt;
    const auto count = static_cast<std::int16_t>(getU16(data.data() + pos));
    if (count < 0 || static_cast<std::size_t>(count) > maxEnvelopeSegments) return std::nullopt;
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
        // The curve's 8 bytes are read low byte first and reinterpreted as a double.
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t{p[8 + i]} << (8 * i);
        s.curve = std::bit_cast<double>(bits);
        s.marker = static_cast<std::int8_t>(p[16]);
        pos += segmentBytes;
    }
    return envelope;
}

std::span<const StepKind> stepKinds() {
    return stepTable().kinds;
}

// Besides a name match that ignores case, an envelope field called "xEnvelope" also answers to
// "x": "pitchEnvelope" matches "PITCH". The "Envelope" ending itself must match exactly, and
// something must come before it.
bool fieldNamed(const StepField& field, std::string_view word) {
    if (sameIgnoringCase(field.name, word)) return true;
    constexpr std::string_view ending = "Envelope";
    const std::string_view name = field.name;
    return field.kind == FieldKind::envelope && name.size() > ending.size() &&
           name.substr(name.size() - ending.size()) == ending &&
           sameIgnoringCase(name.substr(0, name.size() - ending.size()), word);
}

// Gives the index of the value name that matches while ignoring case, skipping empty names, or -1
// when none match.
int fieldValueByName(const StepField& field, std::string_view word) {
    for (std::size_t v = 0; v < field.valueNames.size(); ++v)
        if (!field.valueNames[v].empty() && sameIgnoringCase(field.valueNames[v], word))
            return static_cast<int>(v);
    return -1;
}

// A step is a block if any of its fields is an envelope or a wave.
bool stepIsBlock(const StepKind& kind) {
    for (const StepField& f : kind.fields)
        if (f.kind == FieldKind::envelope || f.kind == FieldKind::wave) return true;
    return false;
}

const StepKind* stepKindByName(std::string_view name) {
    for (const StepKind& k : stepTable().kinds)
        if (sameIgnoringCase(k.name, name)) return &k;
    return nullptr;
}

const StepKind* stepKindByOpcode(std::int8_t opcode) {
    for (const StepKind& k : stepTable().kinds)
        if (k.opcode == opcode) return &k;
    return nullptr;
}

// Sizes values to the field count so encoders can index values[f]. An unknown opcode gets no
// values.
ProgramStep newStep(std::int8_t opcode) {
    ProgramStep step;
    step.opcode = opcode;
    if (const StepKind* kind = stepKindByOpcode(opcode)) step.values.resize(kind->fields.size());
    return step;
}

// Writes a step-count byte, then each step's opcode byte and its fields in table order. An unknown
// opcode gets only its opcode byte, and decodeProgram reads no fields for it either. Numbers are
// narrowed to the field's width.
void encodeProgram(std::vector<std::uint8_t>& out, const SampleProgram& program) {
    out.push_back(static_cast<std::uint8_t>(program.steps.size()));
    for (const ProgramStep& step : program.steps) {
        out.push_back(static_cast<std::uint8_t>(step.opcode));
        const StepKind* kind = stepKindByOpcode(step.opcode);
        if (kind == nullptr) continue;
        for (std::size_t f = 0; f < kind->fields.size(); ++f) {
            const StepValue& v = step.values[f];
            switch (kind->fields[f].kind) {
                case FieldKind::u16:
                    putU16(out, static_cast<std::uint16_t>(v.number));
                    break;
                case FieldKind::i8:
                    out.push_back(static_cast<std::uint8_t>(v.number));
                    break;
                case FieldKind::envelope:
                    encodeEnvelope(out, v.envelope);
                    break;
                case FieldKind::wave:
                    // A wave is a u16 point count followed by one byte per point.
                    putU16(out, static_cast<std::uint16_t>(v.wave.size()));
                    for (std::int8_t point : v.wave)
                        out.push_back(static_cast<std::uint8_t>(point));
                    break;
            }
        }
    }
}

// The count byte is read as signed and a negative one is refused, so at most 127 steps are
// accepted. Each bounds check is written as size - pos < n, which cannot overflow while pos stays
// within the data.
std::optional<SampleProgram> decodeProgram(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    const auto count = static_cast<std::int8_t>(data[0]);
    if (count < 0) return std::nullopt;
    std::size_t pos = 1;
    SampleProgram program;
    for (int s = 0; s < count; ++s) {
        // A step needs at least its opcode byte.
        if (pos >= data.size()) return std::nullopt;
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
    // Bytes left after the last step make the whole program invalid.
    if (pos != data.size()) return std::nullopt;
    return program;
}

}  // namespace lumbrisk::songc
