// Decoding, checking and running samplegen sample programs.
#include "units/samplegen_program.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "dsp/envelope.h"
#include "dsp/maths.h"

namespace lumbrisk {

namespace {

using Kind = ProgramFieldKind;

// Each name's index is the byte value it stands for. `isWaveMode` still treats every mode byte
// other than sine and noise as wave.
constexpr std::array<std::string_view, 3> modeNames{"sine", "noise", "wave"};
constexpr std::array<std::string_view, 2> loopModeNames{"forward", "pingPong"};
constexpr std::array<std::string_view, 3> operationNames{"add", "multiply", "copy"};
constexpr std::array<std::string_view, 4> filterTypeNames{"lowpass", "highpass", "bandpass",
                                                          "notch"};

// The rows are in the order `next` reads the fields. The wave's bytes come right after
// `waveLength`, which gives their count.
constexpr std::array<ProgramField, 14> generateFields{{
    {"freq0", Kind::u16},
    {"freq1", Kind::u16},
    {"length", Kind::u16},
    {"mode", Kind::i8, modeNames},
    {"holdPeriod", Kind::i8},
    {"sweepEnvelope", Kind::envelope},
    {"loopStart", Kind::u16},
    {"loopEnd", Kind::u16},
    {"leadIn", Kind::u16},
    {"rateScale", Kind::u16},
    {"loopMode", Kind::i8, loopModeNames},
    {"waveLength", Kind::u16},
    {"wave", Kind::wavePoints},
    {"slot", Kind::i8},
}};

// The step's fields in the order `next` reads them.
constexpr std::array<ProgramField, 3> envelopeFillFields{{
    {"length", Kind::u16},
    {"envelope", Kind::envelope},
    {"slot", Kind::i8},
}};

// The step's fields in the order `next` reads them. An operation byte outside the names is still
// accepted: the synth reads it as add.
constexpr std::array<ProgramField, 3> combineFields{{
    {"source", Kind::i8},
    {"operation", Kind::i8, operationNames},
    {"destination", Kind::i8},
}};

// `filterType` takes two bytes, unlike the other named fields, and `checkSampleProgram` refuses
// any value above 3.
constexpr std::array<ProgramField, 6> filterFields{{
    {"cutoff0", Kind::u16},
    {"cutoff1", Kind::u16},
    {"filterType", Kind::u16, filterTypeNames},
    {"cutoffEnvelope", Kind::envelope},
    {"resonanceEnvelope", Kind::envelope},
    {"slot", Kind::i8},
}};

// `sampleProgramStep` looks up rows by opcode, so row i must hold opcode i.
constexpr std::array<ProgramStepInfo, 4> stepInfos{{
    {SampleOpcode::generate, "Generate", generateFields},
    {SampleOpcode::envelopeFill, "EnvelopeFill", envelopeFillFields},
    {SampleOpcode::combine, "Combine", combineFields},
    {SampleOpcode::filter, "Filter", filterFields},
}};

// Slot numbers run from 0 to `sampleSlotCount` - 1. Negative bytes are refused.
bool isSlot(std::int8_t slot) {
    return slot >= 0 && slot < sampleSlotCount;
}

bool isWaveMode(std::int8_t mode) {
    return mode != static_cast<std::int8_t>(GenerateMode::sine) &&
           mode != static_cast<std::int8_t>(GenerateMode::noise);
}

}  // namespace

std::span<const ProgramStepInfo> sampleProgramSteps() {
    return stepInfos;
}

// Negative opcodes and opcodes of 4 or more have no row and give null.
const ProgramStepInfo* sampleProgramStep(std::int8_t opcode) {
    return opcode >= 0 && opcode < static_cast<int>(stepInfos.size()) ? &stepInfos[opcode]
                                                                      : nullptr;
}

// ---- Decoding

SampleProgramReader::SampleProgramReader(std::span<const std::uint8_t> program)
    : program_(program) {
    // The first byte is a signed step count, and a negative one means no steps. For example, byte
    // 200 reads as -56, which gives 0 steps. An empty program is truncated here at offset 0.
    const std::int8_t count = i8("stepCount");
    stepCount_ = std::max<int>(count, 0);
}

// `offset_` never passes the program's size, so the subtraction cannot wrap. After the first short
// read, every later read returns empty. The first field that fell short, and its offset, are the
// ones kept.
std::span<const std::uint8_t> SampleProgramReader::bytes(std::size_t n, std::string_view field) {
    if (truncated_) return {};
    if (program_.size() - offset_ < n) {
        truncated_ = true;
        truncatedField_ = field;
        truncatedAt_ = offset_;
        return {};
    }
    const std::span<const std::uint8_t> taken = program_.subspan(offset_, n);
    offset_ += n;
    return taken;
}

std::int8_t SampleProgramReader::i8(std::string_view field) {
    const auto b = bytes(1, field);
    return b.empty() ? std::int8_t{0} : static_cast<std::int8_t>(b[0]);
}

// Little-endian: the bytes 0x34 0x12 read as 0x1234. A short read gives 0.
std::uint16_t SampleProgramReader::u16(std::string_view field) {
    const auto b = bytes(2, field);
    return b.empty() ? std::uint16_t{0} : static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

// The returned offset points at the count field, so `readEnvelope` and `checkEnvelope` can parse
// the envelope again from there. The step itself only skips over the segments.
EnvelopeField SampleProgramReader::envelope(std::string_view field) {
    EnvelopeField e;
    e.offset = offset_;
    // A count of 32768 or more turns negative in `int16_t`, so no segment bytes are skipped.
    e.segmentCount = static_cast<std::int16_t>(u16(field));
    if (e.segmentCount > 0)
        bytes(static_cast<std::size_t>(e.segmentCount) * envelopeSegmentBytes, field);
    return e;
}

// Returns false when the count is used up or the bytes run out. The caller cannot tell these apart
// without asking `truncated`.
bool SampleProgramReader::next(SampleStep& step) {
    if (truncated_ || stepsRead_ >= stepCount_) return false;
    step = SampleStep{};
    step.offset = offset_;
    step.opcode = i8("opcode");
    switch (step.opcode) {
        case static_cast<std::int8_t>(SampleOpcode::generate): {
            GenerateStep& g = step.generate;
            g.freq0 = u16("freq0");
            g.freq1 = u16("freq1");
            g.length = u16("length");
            g.mode = i8("mode");
            g.holdPeriod = i8("holdPeriod");
            g.sweepEnvelope = envelope("sweepEnvelope");
            g.loopStart = u16("loopStart");
            g.loopEnd = u16("loopEnd");
            g.leadIn = u16("leadIn");
            g.rateScale = u16("rateScale");
            g.loopMode = i8("loopMode");
            const std::uint16_t waveLength = u16("waveLength");
            // The wave is a view into the program, so the program's bytes must outlive the step.
            g.wave = bytes(waveLength, "wave");
            g.slot = i8("slot");
            break;
        }
        case static_cast<std::int8_t>(SampleOpcode::envelopeFill): {
            EnvelopeFillStep& f = step.envelopeFill;
            f.length = u16("length");
            f.envelope = envelope("envelope");
            f.slot = i8("slot");
            break;
        }
        case static_cast<std::int8_t>(SampleOpcode::combine): {
            CombineStep& c = step.combine;
            c.source = i8("source");
            c.operation = i8("operation");
            c.destination = i8("destination");
            break;
        }
        case static_cast<std::int8_t>(SampleOpcode::filter): {
            FilterStep& f = step.filter;
            f.cutoff0 = u16("cutoff0");
            f.cutoff1 = u16("cutoff1");
            f.filterType = u16("filterType");
            f.cutoffEnvelope = envelope("cutoffEnvelope");
            f.resonanceEnvelope = envelope("resonanceEnvelope");
            f.slot = i8("slot");
            break;
        }
        // An unknown opcode consumes only its opcode byte but still counts as a step, and the next
        // byte is read as the next opcode.
        default:
            break;
    }
    // A step cut short is neither counted nor handed out.
    if (truncated_) return false;
    ++stepsRead_;
    return true;
}

// ---- Checking

std::optional<StaticDataError> checkSampleProgram(std::span<const std::uint8_t> program) {
    SampleProgramReader reader(program);
    SampleStep step;
    int number = 0;
    std::string name;
    // Messages number the steps from 1 and name the step's type. The offset given is the step's
    // start, or for envelopes the offset of the problem.
    auto refuse = [&](const std::string& what, std::size_t at) {
        return StaticDataError{
            "sample program step " + std::to_string(number) + " (" + name + "): " + what, at};
    };
    auto slotProblem = [&](std::string_view field, std::int8_t slot) {
        return std::string(field) + " " + std::to_string(slot) + " is not a slot (0 to 3)";
    };
    auto envelopeProblem = [&](std::string_view field,
                               const EnvelopeField& e) -> std::optional<StaticDataError> {
        // The envelope is parsed again from its count field. Any problem it reports carries its
        // own offset.
        std::size_t at = e.offset;
        if (auto problem = checkEnvelope(program, at))
            return refuse(std::string(field) + ": " + problem->message, problem->offset);
        return std::nullopt;
    };

    while (reader.next(step)) {
        ++number;
        const ProgramStepInfo* info = sampleProgramStep(step.opcode);
        // Unknown opcodes pass without complaint, since running them does nothing.
        if (info == nullptr) continue;
        name = info->name;
        switch (info->opcode) {
            case SampleOpcode::generate: {
                const GenerateStep& g = step.generate;
                if (auto p = envelopeProblem("sweepEnvelope", g.sweepEnvelope)) return p;
                // A loop is required only when a wave will actually be played. Sine, noise and
                // empty waves never reach the loop code.
                if (isWaveMode(g.mode) && !g.wave.empty() && g.loopEnd <= g.loopStart)
                    return refuse("loopEnd " + std::to_string(g.loopEnd) +
                                      " is not greater than loopStart " +
                                      std::to_string(g.loopStart) + ", so the loop never ends",
                                  step.offset);
                if (!isSlot(g.slot)) return refuse(slotProblem("slot", g.slot), step.offset);
                break;
            }
            case SampleOpcode::envelopeFill: {
                const EnvelopeFillStep& f = step.envelopeFill;
                if (auto p = envelopeProblem("envelope", f.envelope)) return p;
                if (!isSlot(f.slot)) return refuse(slotProblem("slot", f.slot), step.offset);
                break;
            }
            case SampleOpcode::combine: {
                const CombineStep& c = step.combine;
                if (!isSlot(c.source)) return refuse(slotProblem("source", c.source), step.offset);
                if (!isSlot(c.destination))
                    return refuse(slotProblem("destination", c.destination), step.offset);
                break;
            }
            case SampleOpcode::filter: {
                const FilterStep& f = step.filter;
                // The filter type is checked before the envelopes, so a bad type is reported
                // first.
                if (f.filterType > static_cast<std::uint16_t>(SampleFilterType::notch))
                    return refuse("filterType " + std::to_string(f.filterType) +
                                      " is not a filter type (0 to 3)",
                                  step.offset);
                if (auto p = envelopeProblem("cutoffEnvelope", f.cutoffEnvelope)) return p;
                if (auto p = envelopeProblem("resonanceEnvelope", f.resonanceEnvelope)) return p;
                if (!isSlot(f.slot)) return refuse(slotProblem("slot", f.slot), step.offset);
                break;
            }
        }
    }
    // Truncation is reported only after every whole step has passed its checks. Offset 0 with no
    // steps read means not even the count byte was there.
    if (reader.truncated()) {
        if (reader.stepsRead() == 0 && reader.truncatedAt() == 0)
            return StaticDataError{"sample program is empty: its step count is missing", 0};
        return StaticDataError{"sample program ends inside step " +
                                   std::to_string(reader.stepsRead() + 1) + " of " +
                                   std::to_string(reader.stepCount()) + ", in its field " +
                                   std::string(reader.truncatedField()),
                               reader.truncatedAt()};
    }
    return std::nullopt;
}

// ---- Loop adjustment

namespace {

// Below this every value the loop adjustment produces is a multiple of the
// spacing of doubles at `pos`, so its subtractions are exact and many of them
// can be made at once without changing a bit.
constexpr double exactLimit = 4503599627370496.0;  // 2^52

}  // namespace

// Each call removes whole loop lengths until the position is below `loopEnd`. For example, start
// 2, end 8 and pos 30 give length 6 and k = floor(22 / 6) + 1 = 4, so the result is 30 - 24 = 6. A
// NaN position is returned unchanged.
double wrapForwardLoop(double pos, double loopStart, double loopEnd) {
    if (!(pos >= loopEnd)) return pos;
    const double length = loopEnd - loopStart;
    // This also covers a NaN length.
    if (!(length > 0.0)) return loopEnd;  // a loop of no length holds its end
    // From 2^52 on, the exact steps can no longer be promised, so the position jumps to the loop's
    // start.
    if (!(pos < exactLimit)) return loopStart;
    // The smallest k with pos - k * length < loopEnd: the number of single
    // subtractions the loop would make.
    double k = std::floor((pos - loopEnd) / length) + 1.0;
    // These two loops correct any rounding in the division, so k ends as the true smallest count.
    while (k > 1.0 && pos - (k - 1.0) * length < loopEnd)
        k -= 1.0;
    while (pos - k * length >= loopEnd)
        k += 1.0;
    return pos - k * length;
}

// The position bounces between the loop's ends, with `dir` following each bounce. `bounced` stays
// false until the position first reaches `loopEnd`, so a lead-in below `loopStart` plays through
// unreflected.
void wrapPingPongLoop(double& pos, double& dir, bool& bounced, double loopStart, double loopEnd) {
    const double length = loopEnd - loopStart;
    if (!(length > 0.0)) {
        if (pos >= loopEnd) pos = loopEnd;  // a loop of no length holds its end
        return;
    }
    // Below `loopEnd`, only a bounced position that has fallen under `loopStart` is reflected. If
    // that reflection lands at or past the end, it continues below as a bounce off the top.
    if (!(pos >= loopEnd)) {
        if (!(bounced && pos < loopStart)) return;
        // This reflection can round, so it is made as written.
        pos = 2.0 * loopStart - pos;
        dir = 1.0;
        if (!(pos >= loopEnd)) return;
    }
    bounced = true;
    if (!(pos < exactLimit)) {
        pos = loopStart;
        dir = 1.0;
        return;
    }
    // From here on the reflections alternate between the ends and are exact.
    // Reflection j (1, 2, ...) is the last one when the distance u past the end
    // satisfies u <= j * length (odd j, at the top end) or u < j * length (even j).
    const double u = pos - loopEnd;
    // For example, with start 2 and end 8 (length 6), pos 16 gives u = 8 and c = 2. Since 8 < 12,
    // j stays 2, so pos = 16 - 12 = 4 moving up. Pos 20 gives u = 12 and c = 2, but 12 is not
    // below 12, so j = 3, pos = 16 - 8 = 8 moving down.
    double c = std::ceil(u / length);  // the smallest c >= 0 with u <= c * length
    while (c > 0.0 && u <= (c - 1.0) * length)
        c -= 1.0;
    while (u > c * length)
        c += 1.0;
    double j = c;
    // u = 0, exactly at the end, counts as one bounce: pos stays at `loopEnd` and turns downward.
    if (c == 0.0)
        j = 1.0;
    else if (std::fmod(c, 2.0) == 0.0 && !(u < c * length))
        j = c + 1.0;
    // An odd number of bounces last hits the top end, so the position is mirrored about `loopEnd`
    // and moves down. An even number leaves it moving up.
    if (std::fmod(j, 2.0) != 0.0) {
        pos = 2.0 * loopEnd - (pos - (j - 1.0) * length);
        dir = -1.0;
    } else {
        pos = pos - j * length;
        dir = 1.0;
    }
}

// ---- Synthesis

namespace {

constexpr double sineAnglePerHz = 0.00014247585732426305;  // 2 pi / 44100
// Rounded to `float`; the filter multiplies it by a cutoff that is itself rounded to `float`.
constexpr float filterAnglePerHz = 0.00014247587f;         // 2 pi / 44100, single precision
constexpr double perSampleRate = 2.2675736961451248e-05;   // 1 / 44100
constexpr double noiseScale = 3.0517578125e-05;            // 1 / 32768

// The wave point at a (floored) position; positions outside the wave read the
// nearest end point.
int wavePoint(std::span<const std::uint8_t> wave, double index) {
    // The caller only calls this with a non-empty wave, since `size() - 1` would wrap on an empty
    // one. Negative positions read point 0. Each byte is read as signed, from -128 to 127.
    std::size_t i = 0;
    if (index >= static_cast<double>(wave.size() - 1))
        i = wave.size() - 1;
    else if (index > 0.0)
        i = static_cast<std::size_t>(index);
    return static_cast<std::int8_t>(wave[i]);
}

// Runs decoded steps against the shared slots and noise. Each step that uses an envelope restarts
// runtime A, and the filter also uses runtime B for resonance, so no envelope state carries from
// step to step.
class SampleSynth {
  public:
    SampleSynth(std::span<const std::uint8_t> program, SampleSlots& slots, NoiseGenerator& noise)
        : program_(program), slots_(slots), noise_(noise) {}

    // Unknown opcodes change nothing.
    void run(const SampleStep& step) {
        switch (step.opcode) {
            case static_cast<std::int8_t>(SampleOpcode::generate):
                generate(step.generate);
                break;
            case static_cast<std::int8_t>(SampleOpcode::envelopeFill):
                envelopeFill(step.envelopeFill);
                break;
            case static_cast<std::int8_t>(SampleOpcode::combine):
                combine(step.combine);
                break;
            case static_cast<std::int8_t>(SampleOpcode::filter):
                filter(step.filter);
                break;
            default:
                break;
        }
    }

  private:
    // A fresh, never triggered runtime started on the definition, so that only
    // the definition's own markers count.
    void start(const EnvelopeField& field, EnvelopeDefinition& definition,
               EnvelopeRuntime& runtime) {
        // The envelope is read from the count field's offset that the reader recorded.
        std::size_t at = field.offset;
        readEnvelope(program_, at, definition);
        runtime = EnvelopeRuntime{};
        trigger(definition, runtime, 0.0, true, 1);
    }

    void generate(const GenerateStep& g) {
        if (!isSlot(g.slot)) return;
        std::vector<float>& out = slots_[g.slot];
        // The slot is resized to `length` and zeroed first. This leaves a silent slot for a wave
        // mode with no wave bytes, and leaves the part before `leadIn` silent.
        out.assign(g.length, 0.0f);
        if (g.mode == static_cast<std::int8_t>(GenerateMode::sine))
            sine(g, out);
        else if (g.mode == static_cast<std::int8_t>(GenerateMode::noise))
            noise(g, out);
        else if (!g.wave.empty())
            wave(g, out);
    }

    void sine(const GenerateStep& g, std::vector<float>& out) {
        start(g.sweepEnvelope, definitionA_, runtimeA_);
        // The per-sample frequency is freq0 + e × (freq1 - freq0), where e is the sweep envelope's
        // value, so e = 0 plays freq0 and e = 1 plays freq1.
        const double span = static_cast<int>(g.freq1) - static_cast<int>(g.freq0);
        double phase = 0.0;
        // The phases of a run first, then their sines together in vector lanes.
        constexpr std::size_t run = 256;
        double phases[run], sines[run];
        for (std::size_t at = 0; at < out.size(); at += run) {
            const std::size_t n = std::min(run, out.size() - at);
            for (std::size_t k = 0; k < n; ++k) {
                phases[k] = phase;
                const double e = advance(runtimeA_, 1, false);
                // The first sample is the sine of phase 0. At 441 Hz, for example, the phase grows
                // by 2π/100 per sample, a period of 100 samples.
                phase += (g.freq0 + e * span) * sineAnglePerHz;
            }
            maths::sinEach(phases, sines, static_cast<int>(n));
            for (std::size_t k = 0; k < n; ++k) out[at + k] = static_cast<float>(sines[k]);
        }
    }

    void noise(const GenerateStep& g, std::vector<float>& out) {
        // Starting `count` at `holdPeriod` makes the first sample draw. A holdPeriod of 3 draws a
        // new value every 3 samples, and 1 draws every sample. A holdPeriod of 0 or below never
        // matches again, so the first value holds for the whole slot.
        int count = g.holdPeriod;
        float held = 0.0f;
        for (float& sample : out) {
            if (count == g.holdPeriod) {
                held = static_cast<float>(noise_.next() * noiseScale);
                count = 0;
            }
            sample = held;
            ++count;
        }
    }

    void wave(const GenerateStep& g, std::vector<float>& out) {
        start(g.sweepEnvelope, definitionA_, runtimeA_);
        const double span = static_cast<int>(g.freq1) - static_cast<int>(g.freq0);
        const double loopStart = g.loopStart, loopEnd = g.loopEnd;
        const bool forward = g.loopMode == static_cast<std::int8_t>(LoopMode::forward);
        double pos = 0.0, dir = 1.0;
        bool bounced = false;
        // Positions are counted in wave points: each sample moves by frequency × rateScale /
        // 44100. For example, 441 Hz with rateScale 1 moves 0.01 point per sample. The envelope
        // starts advancing only at `leadIn`.
        for (std::size_t k = g.leadIn; k < out.size(); ++k) {
            const double i = std::floor(pos);
            const int a = wavePoint(g.wave, i);
            const int b = wavePoint(g.wave, i + 1.0);
            // Linear interpolation between neighbouring points, scaled by 1/128, so a byte of 64
            // plays as 0.5.
            out[k] = static_cast<float>((a + (pos - i) * (b - a)) / 128.0);
            const double e = advance(runtimeA_, 1, false);
            pos += (g.freq0 + e * span) * g.rateScale * dir * perSampleRate;
            if (forward)
                pos = wrapForwardLoop(pos, loopStart, loopEnd);
            else
                wrapPingPongLoop(pos, dir, bounced, loopStart, loopEnd);
        }
    }

    void envelopeFill(const EnvelopeFillStep& f) {
        // The envelope is started even when the slot is invalid and nothing is written.
        start(f.envelope, definitionA_, runtimeA_);
        if (!isSlot(f.slot)) return;
        std::vector<float>& out = slots_[f.slot];
        // Each sample is the envelope's next value.
        out.assign(f.length, 0.0f);
        for (float& sample : out)
            sample = advance(runtimeA_, 1, false);
    }

    void combine(const CombineStep& c) {
        if (!isSlot(c.source) || !isSlot(c.destination)) return;
        const std::vector<float>& source = slots_[c.source];
        std::vector<float>& destination = slots_[c.destination];
        // Only the samples the two slots share are combined. Operation bytes other than copy and
        // multiply add.
        const std::size_t n = std::min(source.size(), destination.size());
        for (std::size_t k = 0; k < n; ++k) {
            const double s = source[k], d = destination[k];
            if (c.operation == static_cast<std::int8_t>(CombineOperation::copy))
                destination[k] = source[k];
            else if (c.operation == static_cast<std::int8_t>(CombineOperation::multiply))
                destination[k] = static_cast<float>(s * d);
            else
                destination[k] = static_cast<float>(s + d);
        }
    }

    void filter(const FilterStep& f) {
        // Both envelopes are started before the step is checked, as in `envelopeFill`.
        start(f.cutoffEnvelope, definitionA_, runtimeA_);
        start(f.resonanceEnvelope, definitionB_, runtimeB_);
        if (!isSlot(f.slot) || f.filterType > static_cast<std::uint16_t>(SampleFilterType::notch))
            return;
        const auto type = static_cast<SampleFilterType>(f.filterType);
        const bool bandShaped =
            type == SampleFilterType::bandpass || type == SampleFilterType::notch;
        const double cutoffSpan = static_cast<int>(f.cutoff1) - static_cast<int>(f.cutoff0);
        // The filter memory starts at zero for each step and does not outlive it.
        float z1 = 0.0f, z2 = 0.0f;
        for (float& sample : slots_[f.slot]) {
            const double eC = advance(runtimeA_, 1, false);
            const float cutoff = static_cast<float>(f.cutoff0 + eC * cutoffSpan);
            const double eR = advance(runtimeB_, 1, false);
            // Q follows the fourth power of the resonance envelope. For example, eR = 0.5 gives
            // 0.0625 × 160 + 0.1 = 10.1 for lowpass and highpass, or 0.0625 × 4 + 0.1 = 0.35 for
            // bandpass and notch.
            const float q =
                static_cast<float>(maths::pow(eR, 4.0) * (bandShaped ? 4.0f : 160.0f) + 0.1f);
            const double w = static_cast<double>(cutoff) * filterAnglePerHz;
            // The sine and cosine are rounded to `float` before they are used.
            const double sn = static_cast<float>(maths::sin(w));
            const double cs = static_cast<float>(maths::cos(w));
            const double alpha = bandShaped ? sn * maths::sinh(q * w / sn) : sn / q;

            double b0 = 0.0, b1 = 0.0, b2 = 0.0;
            // The coefficients are designed anew for every sample, since the cutoff and Q can
            // change from one sample to the next.
            switch (type) {
                case SampleFilterType::lowpass:
                    b0 = (1.0 - cs) / 2.0;
                    b1 = 1.0 - cs;
                    b2 = (1.0 - cs) / 2.0;
                    break;
                case SampleFilterType::highpass:
                    b0 = (1.0 + cs) / 2.0;
                    b1 = -(1.0 + cs);
                    b2 = (1.0 + cs) / 2.0;
                    break;
                case SampleFilterType::bandpass:
                    b0 = alpha;
                    b1 = 0.0;
                    b2 = -alpha;
                    break;
                case SampleFilterType::notch:
                    b0 = 1.0;
                    b1 = -2.0 * cs;
                    b2 = 1.0;
                    break;
            }
            const double a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
            // Dividing by a0 normalizes the coefficients. The denominator's terms are negated, so
            // the update below only adds.
            const double B0 = b0 / a0, B1 = b1 / a0, B2 = b2 / a0;
            const double A1 = -a1 / a0, A2 = -a2 / a0;

            const double x = sample;
            // Transposed direct form II: the output is computed in double, while both memories are
            // rounded to `float`.
            const double y = B0 * x + z1;
            z1 = static_cast<float>(B1 * x + A1 * y + z2);
            z2 = static_cast<float>(B2 * x + A2 * y);
            sample = static_cast<float>(y);
        }
    }

    std::span<const std::uint8_t> program_;
    SampleSlots& slots_;
    NoiseGenerator& noise_;
    EnvelopeDefinition definitionA_, definitionB_;
    EnvelopeRuntime runtimeA_, runtimeB_;
};

}  // namespace

void runSampleProgram(std::span<const std::uint8_t> program, SampleSlots& slots,
                      NoiseGenerator& noise) {
    // Definitions and runtimes are a few kilobytes each: keep them off the stack.
    auto synth = std::make_unique<SampleSynth>(program, slots, noise);
    SampleProgramReader reader(program);
    SampleStep step;
    // Steps run in program order. At a truncation, the steps before it have already written their
    // slots, and slots that no step writes keep their contents.
    while (reader.next(step))
        synth->run(step);
}

}  // namespace lumbrisk
