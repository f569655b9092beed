// The distortion unit: clip, slew-limit and amplify each sample, then filter
// the block with an envelope-swept cutoff.
#include "units/sdist.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "dsp/maths.h"
#include "engine/byte_order.h"
#include "units/cost_model.h"
#include "units/envelope_state.h"

namespace lumbrisk {

namespace {

// Offsets into the 14-byte global row. The slew and threshold fields are 16-bit values read with
// readU16, so each takes two bytes and the next field starts two further on. All the others are
// single bytes, ending at commandByte 13, which is why globalSize is 14.
enum Byte {
    slewField = 0,
    upperField = 2,
    lowerField = 4,
    clipByte = 6,
    gainByte = 7,
    filterByte = 8,
    cutoffByte = 9,
    resonanceByte = 10,
    depthByte = 11,
    velocityByte = 12,
    commandByte = 13,
};

// Indexed by the filter byte. update turns byte b into filter code b + 1, so lowPass (0) becomes
// code 1, and code 0, the starting value, stays off.
constexpr std::array<std::string_view, 4> filterNames{"lowPass", "highPass", "bandPass", "notch"};
constexpr std::array<std::string_view, 2> commandNames{"release", "trigger"};
constexpr std::array<std::string_view, 1> envelopeNameTable{"cutoff"};

// One entry per field of the row. update skips a field whose value equals its noChange, so a row
// can change any subset of fields and leave the rest as they were.
constexpr std::array<ParamInfo, 11> globalParamTable{{
    {.name = "slewLimit",
     .offset = slewField,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "largest change of a sample from one to the next",
     .mapping = "v + 1 (16-bit sample units)",
     .startsAs = "65536 (no limit)"},
    {.name = "upperThreshold",
     .offset = upperField,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "clipping threshold for positive samples",
     .mapping = "v (16-bit sample units, 32767 = full scale)",
     .startsAs = "0"},
    {.name = "lowerThreshold",
     .offset = lowerField,
     .width = 2,
     .noChange = 0xFFFF,
     .meaning = "clipping threshold for negative samples",
     .mapping = "-v (16-bit sample units)",
     .startsAs = "0"},
    {.name = "clipAmount",
     .offset = clipByte,
     .width = 1,
     .noChange = 255,
     .meaning = "share of the excess beyond a threshold that is removed",
     .mapping = "v/64 (64 = hard clip)",
     .startsAs = "0 (no clipping)"},
    {.name = "outputGain",
     .offset = gainByte,
     .width = 1,
     .noChange = 255,
     .meaning = "gain after clipping and slew limiting",
     .mapping = "2^((v - 64)/8): 64 = 0 dB, one step 0.75 dB",
     .startsAs = "64 (0 dB)"},
    {.name = "filter",
     .offset = filterByte,
     .width = 1,
     .noChange = 255,
     .form = ValueForm::named,
     .valueNames = filterNames,
     .meaning = "the output filter's kind",
     .mapping = "0 ... 3",
     .startsAs = "off"},
    {.name = "cutoff",
     .offset = cutoffByte,
     .width = 1,
     .noChange = 255,
     .meaning = "filter cutoff with the envelope at 0",
     .mapping = "v/127 of the range",
     .startsAs = "0"},
    {.name = "resonance",
     .offset = resonanceByte,
     .width = 1,
     .noChange = 255,
     .meaning = "filter resonance",
     .mapping = "v/127",
     .startsAs = "0"},
    {.name = "envelopeDepth",
     .offset = depthByte,
     .width = 1,
     .noChange = 255,
     .meaning = "how far the cutoff envelope moves the cutoff",
     .mapping = "(v - 64)/64",
     .startsAs = "0"},
    {.name = "velocity",
     .offset = velocityByte,
     .width = 1,
     .noChange = 255,
     .meaning = "morph position (A to B) of the cutoff envelope at its next trigger",
     .mapping = "v/128",
     .startsAs = "0 (A)"},
    // Only 0 and 1 mean something; 255 is what the writers use for "nothing".
    {.name = "envelopeCommand",
     .offset = commandByte,
     .width = 1,
     .noChange = 255,
     .form = ValueForm::named,
     .valueNames = commandNames,
     .meaning = "trigger starts the cutoff envelope, release releases it; other values do nothing",
     .mapping = "0 or 1",
     .startsAs = "envelope not started"},
}};

// Maps bytes 0 ... 127 onto 0 ... 1; larger bytes give values above 1, such as 254 giving 2.
constexpr float per127 = 1.0f / 127.0f;
// The absolute sample value that a block's tail must exceed for the unit to count as still
// sounding.
constexpr float silenceLevel = 0.01f;
// Values inspected at the end of a block for the silence test.
constexpr int tailValues = 16;

// Every row may trigger or release the cutoff envelope.
UnitCost sdistCost(const MachineData& m, const CostContext& c) {
    UnitCost own = cost::plainEffect(c, 2.5e-8);
    own.initSeconds = cost::filterTableSeconds;
    // When no row sets the command byte, as checked against its no-change value 255, the row rate
    // passed for envelope events is zero.
    const bool commands = cost::anyRowSetsGlobal(m, commandByte, 255);
    // One envelope is requested, so front() is its segment count.
    const int segments = cost::envelopeSegmentCounts(m.staticData, 1).front();
    own.secondsPerSecond +=
        cost::envelopeSeconds(segments, 1, commands ? cost::rowsPerSecond(c) : 0, c.callsPerSecond);
    return own;
}

}  // namespace

// Empty data passes and leaves the unit without an envelope. Otherwise the data must hold one
// envelope that uses every byte. For 30 bytes whose envelope ends at 24, the error reads "6 bytes
// follow the envelope definition" with offset 24.
std::optional<StaticDataError> checkSdistStatic(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    std::size_t offset = 0;
    if (auto error = checkEnvelope(data, offset)) return error;
    if (offset != data.size())
        return StaticDataError{
            std::to_string(data.size() - offset) + " bytes follow the envelope definition", offset};
    return std::nullopt;
}

const UnitDescriptor sdistDescriptor{
    .type = UnitType::sdist,
    .name = "sdist",
    .globalSize = 14,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<SdistUnit>()); },
    .checkStatic = checkSdistStatic,
    .globalParams = globalParamTable,
    .trackParams = {},
    .staticForm = StaticForm::envelopes,
    .staticEnvelopeCount = 1,
    .envelopeNames = envelopeNameTable,
    .cost = sdistCost,
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(SdistUnit); },
};

SdistUnit::SdistUnit() {
    filter.attach(44100);
}

void SdistUnit::init(const std::uint8_t* staticData, std::size_t staticSize) {
    std::size_t offset = 0;
    // A null pointer becomes an empty span whatever staticSize says, so readEnvelope never reads
    // through it.
    readEnvelope(std::span<const std::uint8_t>(staticData, staticData == nullptr ? 0 : staticSize),
                 offset, envelopeDefinition);
}

void SdistUnit::update() {
    const std::uint8_t* p = globalParams;
    // Each field changes only when it differs from its no-change value. The slew limit is v + 1,
    // so 0 gives 1 and 0xFFFE gives 65535; no value reaches the starting 65536.
    if (const std::uint16_t v = readU16(p + slewField); v != 0xFFFF)
        slewLimit = static_cast<float>(v + 1);
    if (const std::uint16_t v = readU16(p + upperField); v != 0xFFFF)
        upperThreshold = static_cast<float>(v);
    if (const std::uint16_t v = readU16(p + lowerField); v != 0xFFFF)
        lowerThreshold = -static_cast<float>(v);
    // 64 gives 1, a hard clip; 32 gives 0.5, removing half the excess.
    if (const std::uint8_t v = p[clipByte]; v != 255) clipAmount = static_cast<float>(v / 64.0);
    // Each step is an eighth of a doubling: 72 gives 2, 56 gives 0.5, 0 gives 1/256.
    if (const std::uint8_t v = p[gainByte]; v != 255)
        outputGain = static_cast<float>(maths::pow(2.0, (v - 64) / 8.0));
    // Bytes 8 ... 254 give codes above 8, which the filter ignores.
    if (const std::uint8_t b = p[filterByte]; b != 255) filter.setCode((b + 1) % 256);
    if (const std::uint8_t v = p[cutoffByte]; v != 255) cutoffBase = v * per127;
    if (const std::uint8_t v = p[resonanceByte]; v != 255) resonance = v * per127;
    // 0 gives -1, 64 gives 0 and 128 gives 1, so the envelope can lower the cutoff as well as
    // raise it.
    if (const std::uint8_t v = p[depthByte]; v != 255)
        envelopeDepth = static_cast<float>((v - 64) / 64.0);
    // Only stored here. The trigger below reads it, so a row that sets velocity and triggers uses
    // the new value.
    if (const std::uint8_t v = p[velocityByte]; v != 255) velocity = static_cast<float>(v / 128.0);

    // The command byte has no no-change test: 1 triggers, 0 releases, and 255 or any other value
    // leaves the envelope alone.
    const std::uint8_t command = p[commandByte];
    if (command == 1)
        trigger(envelopeDefinition, envelope, velocity, false, 1);
    else if (command == 0)
        release(envelope);
}

// With no input and a quiet tail on the last block, it returns false and leaves the buffer
// untouched. With no input but still sounding, it zeroes the buffer and still runs the envelope
// and filter, so a resonant filter can ring out. Clipping, slew limiting and gain are skipped
// then, and the slew memory keeps its values.
bool SdistUnit::process(float* buffer, int frames, bool hasInput) {
    const int values = 2 * frames;
    if (!hasInput) {
        if (soundingFlag == 0) return false;
        for (int k = 0; k < values; ++k)
            buffer[k] = 0.0f;
    } else {
        // Clipping moves a sample beyond a threshold back by clipAmount of its excess. With
        // threshold 1000, amount 0.5 and sample 3000, the result is 3000 + (1000 - 3000) * 0.5 =
        // 2000. Both thresholds start at 0, so turning clipping on before setting them acts on
        // every nonzero sample.
        if (clipAmount > 0.0f) {
            const double amount = clipAmount;
            for (int k = 0; k < values; ++k) {
                const double v = buffer[k];
                if (v > upperThreshold)
                    buffer[k] = static_cast<float>(v + (upperThreshold - v) * amount);
                else if (v < lowerThreshold)
                    buffer[k] = static_cast<float>(v + (lowerThreshold - v) * amount);
            }
        }
        // Samples are interleaved, so even k is left and odd k is right; k & 1 picks that
        // channel's last value.
        float* previous[2] = {&previousLeft, &previousRight};
        for (int k = 0; k < values; ++k) {
            float& p = *previous[k & 1];
            float v = buffer[k];
            // With previous 0 and limit 100, a sample of 250 gives d = 250 and is held to 100; a
            // sample of -250 is held to -100.
            const double d = static_cast<double>(v) - p;
            if (d < 0.0 && -d > slewLimit)
                v = static_cast<float>(static_cast<double>(p) - slewLimit);
            else if (d >= 0.0 && d > slewLimit)
                v = static_cast<float>(static_cast<double>(p) + slewLimit);
            // The memory keeps the limited value before gain, so the limit applies to the signal
            // as it comes in, not to the amplified output.
            p = v;
            buffer[k] = static_cast<float>(static_cast<double>(v) * outputGain);
        }
    }

    // The envelope advances on every processed block, filtered or not, so it keeps time. The
    // cutoff is the base plus the envelope times the depth: e = 0.5, depth 1 and base 0.2 give 0.7
    // before filterIndex.
    const float e = advance(envelope, frames, false);
    // Code 0, the starting value, leaves the block unfiltered.
    if (filter.filterCode > 0)
        filter.runAt(buffer, frames,
                     filterIndex(static_cast<double>(e) * envelopeDepth + cutoffBase),
                     filterIndex(resonance));

    // Blocks shorter than eight frames are judged on all their values.
    soundingFlag = 0;
    // Only the last 16 values (8 frames) are checked: with 256 frames, k runs from 496 to 511. The
    // flag is cleared first, so a block that ends quiet makes the next call without input return
    // false.
    for (int k = values > tailValues ? values - tailValues : 0; k < values; ++k)
        if (std::fabs(buffer[k]) > silenceLevel) soundingFlag = 1;
    return true;
}

namespace {

// Settings, the filter, the slew memory and the envelope's run; its
// definition comes from the static data.
template <typename Io, typename U>
void transferSdist(Io& io, U& u) {
    // The order of the fields is the state format. Save and restore share this template, so both
    // walk the fields the same way. The envelope definition is not stored, since init rebuilds it
    // from the static data.
    transferState(io, u.clipAmount, u.filter, u.cutoffBase, u.resonance, u.envelopeDepth,
                  u.slewLimit, u.upperThreshold, u.lowerThreshold, u.outputGain, u.previousLeft,
                  u.previousRight, u.velocity, u.soundingFlag);
    transferEnvelope(io, u.envelope);
}

}  // namespace

bool SdistUnit::saveState(StateWriter& out) const {
    // Saving always reports success; restore instead returns whether the reader stayed ok after
    // every field.
    transferSdist(out, *this);
    return true;
}

bool SdistUnit::restoreState(StateReader& in) {
    transferSdist(in, *this);
    return in.ok();
}

}  // namespace lumbrisk
