// The fungus unit: its parameter bytes, set-up, and the block processing that
// steps the control layer per chunk, renders the voices and decimates.
#include "units/fungus.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/maths.h"
#include "dsp/table_filter.h"
#include "engine/unit_state.h"
#include "units/cost_model.h"
#include "units/fungus_bytes.h"

namespace lumbrisk {

using namespace fungus;

namespace {

// Each list's position is the stored byte value the name stands for, e.g. wave byte 4 is noise.
constexpr std::array<std::string_view, 5> waveNames{"sine", "saw", "square", "triangle", "noise"};
constexpr std::array<std::string_view, 4> subWaveNames{"sine", "saw", "square", "triangle"};
constexpr std::array<std::string_view, 3> oscModeNames{"offset", "difference", "product"};
constexpr std::array<std::string_view, 4> phaseModeNames{"free", "copy", "sync", "reset"};
constexpr std::array<std::string_view, 3> combineNames{"add", "subtract", "ring"};
constexpr std::array<std::string_view, 9> filter1TypeNames{"off",       "lowpass",   "highpass",
                                                           "bandpass",  "notch",     "lowpass24",
                                                           "highpass2", "bandpass2", "notch2"};
// Differs from filter 1's list only at value 5, named lowpass2 instead of lowpass24.
constexpr std::array<std::string_view, 9> filter2TypeNames{"off",       "lowpass",   "highpass",
                                                           "bandpass",  "notch",     "lowpass2",
                                                           "highpass2", "bandpass2", "notch2"};
constexpr std::array<std::string_view, 6> lfoShapeNames{"sine",     "saw",   "square",
                                                        "triangle", "steps", "ramps"};
constexpr std::array<std::string_view, 14> lfoTargetNames{
    "none",          "osc1Pitch",        "osc2Pitch",        "osc1Offset",       "osc2Offset",
    "fmAmount",      "oscMix",           "filter1Cutoff",    "filter1Resonance", "filter1EnvAmount",
    "filter2Cutoff", "filter2Resonance", "filter2EnvAmount", "amplitude"};
constexpr std::array<std::string_view, fungusEnvelopeCount> envelopeNameTable{
    "amp", "pitch", "filter1", "filter2", "mod"};

// A plain one-byte parameter whose row value 255 means "no change", the marker `update` skips.
constexpr ParamInfo byteParam(std::string_view name, std::uint16_t offset,
                              std::string_view meaning, std::string_view mapping,
                              std::string_view startsAs) {
    return {.name = name,
            .offset = offset,
            .width = 1,
            .noChange = 255,
            .meaning = meaning,
            .mapping = mapping,
            .startsAs = startsAs};
}
// As `byteParam`, but the value is shown by name from `names`, indexed by the byte.
constexpr ParamInfo namedParam(std::string_view name, std::uint16_t offset,
                               std::span<const std::string_view> names, std::string_view meaning,
                               std::string_view mapping, std::string_view startsAs) {
    return {.name = name,
            .offset = offset,
            .width = 1,
            .noChange = 255,
            .form = ValueForm::named,
            .valueNames = names,
            .meaning = meaning,
            .mapping = mapping,
            .startsAs = startsAs};
}

constexpr std::string_view per128Text = "v/128 (128 = 1)";
constexpr std::string_view centredText = "(v - 64)/64: 0 = -1, 64 = 0, 128 = +1";

// The LFO entries follow `lfo*FirstByte` plus 0 to 4 in the order wave, rate, phase, depth,
// target, which is the field numbering `applyLfoByte` switches on.
constexpr std::array<ParamInfo, 48> globalParamTable{{
    namedParam("osc1Wave", osc1WaveByte, waveNames, "oscillator 1's shape; a wave is taken at the next note, noise at once",
               "0 ... 4", "saw"),
    byteParam("osc1Offset", osc1OffsetByte, "phase offset of oscillator 1's second read (osc1Mode)",
              "v/128 of a cycle", "0"),
    namedParam("osc1Mode", osc1ModeByte, oscModeNames, "how oscillator 1 reads its wave: one read at the offset, the difference or the product of two reads",
               "0 ... 2", "offset"),
    namedParam("osc2Wave", osc2WaveByte, waveNames, "oscillator 2's shape", "0 ... 4", "saw"),
    byteParam("osc2Offset", osc2OffsetByte, "phase offset of oscillator 2's second read", "v/128 of a cycle",
              "0"),
    namedParam("osc2Mode", osc2ModeByte, oscModeNames, "how oscillator 2 reads its wave", "0 ... 2", "offset"),
    byteParam("osc2Transpose", osc2TransposeByte, "oscillator 2's pitch against oscillator 1",
              "v - 64 semitones (64 = same pitch)",
              "factor 0: oscillator 2 stands still until this is set"),
    byteParam("osc2Fine", osc2FineByte, "fine tuning of oscillator 2", "(v - 64)/63 semitone (64 = none)",
              "factor 0: oscillator 2 stands still until this is set"),
    namedParam("phaseMode", phaseModeByte, phaseModeNames, "oscillator phases at a note: free, oscillator 2 copied from 1, hard sync of 2 to 1, all reset to 0",
               "0 ... 3", "free"),
    byteParam("fmInvert", fmInvertByte, "1 inverts the phase modulation of oscillator 1 by oscillator 2",
              "0 or 1", "0"),
    byteParam("fmAmount", fmAmountByte, "base depth of the phase modulation of oscillator 1 by oscillator 2",
              "v x 4096", "0 (none)"),
    byteParam("fmEnvMorph", fmEnvMorphByte, "morph position (A to B) of the mod envelope", per128Text, "0 (A)"),
    byteParam("fmEnvAmount", fmEnvAmountByte, "modulation depth added at full mod envelope",
              "(v - 64) x 2048", "0"),
    byteParam("oscSpread", oscSpreadByte, "oscillator 1 panned left and oscillator 2 right of the voice's pan",
              centredText, "0"),
    byteParam("oscMix", oscMixByte, "oscillator 2's share of the mix; oscillator 1 gets the rest",
              "v/128, 0 ... 128", "0 (oscillator 1 only)"),
    namedParam("combineMode", combineModeByte, combineNames, "how the oscillators combine: sum, difference, ring modulation",
               "0 ... 2", "add"),
    namedParam("subWave", subWaveByte, subWaveNames, "shape of the sub-oscillator, an octave below oscillator 1",
               "0 ... 3", "saw"),
    byteParam("subLevel", subLevelByte, "level of the sub-oscillator", per128Text, "0 (silent)"),
    byteParam("pitchEnvMorph", pitchEnvMorphByte, "morph position of the pitch envelope", per128Text, "0 (A)"),
    byteParam("pitchEnvAmount", pitchEnvAmountByte, "pitch change at full pitch envelope",
              "v - 64 semitones", "0 (no change)"),
    byteParam("pitchEnvTarget", pitchEnvTargetByte, "0: the pitch envelope moves the whole voice; other values oscillator 2 only",
              "0 or 1", "0"),
    byteParam("glideTime", glideTimeByte, "glide between notes; 0 none", "v x 4.99 ms per octave (v x 440 samples at 88200 Hz)",
              "0 (no glide)"),
    byteParam("glideRetrigger", glideRetriggerByte, "with glide on, 0 keeps the envelopes running (legato), other values restart them",
              "0 or 1", "0"),
    namedParam("filter1Type", filter1TypeByte, filter1TypeNames, "filter 1's kind (lowpass24: two low-pass sections in serial routing)",
               "0 ... 8", "off"),
    byteParam("filter1Cutoff", filter1CutoffByte, "filter 1's cutoff; a change glides there", "v/127 of the range",
              "0"),
    byteParam("filter1Resonance", filter1ResonanceByte, "filter 1's resonance", "v/127", "0"),
    byteParam("filter1EnvMorph", filter1EnvMorphByte, "morph position of the filter 1 envelope", per128Text, "0 (A)"),
    byteParam("filter1EnvAmount", filter1EnvAmountByte, "cutoff offset at full filter 1 envelope", centredText, "0"),
    namedParam("filter2Type", filter2TypeByte, filter2TypeNames, "filter 2's kind", "0 ... 8", "off"),
    byteParam("filter2Cutoff", filter2CutoffByte, "filter 2's cutoff; a change glides there", "v/127 of the range",
              "0"),
    byteParam("filter2Resonance", filter2ResonanceByte, "filter 2's resonance", "v/127", "0"),
    byteParam("filter2EnvMorph", filter2EnvMorphByte, "morph position of the filter 2 envelope", per128Text, "0 (A)"),
    byteParam("filter2EnvAmount", filter2EnvAmountByte, "cutoff offset at full filter 2 envelope", centredText, "0"),
    byteParam("filterRouting", filterRoutingByte, "0: filter 1 then filter 2; other values in parallel, filter 2's share v/128",
              "0 ... 128", "0 (serial)"),
    byteParam("ampEnvMorph", ampEnvMorphByte, "morph position of the amp envelope", per128Text, "0 (A)"),
    namedParam("lfo1Wave", lfo1FirstByte, lfoShapeNames, "LFO 1's shape (steps: sample and hold; ramps: random values joined by lines)",
               "0 ... 5", "sine"),
    byteParam("lfo1Rate", lfo1FirstByte + 1, "LFO 1's speed",
              "0 ... 120: 20 x ((2v + 2)/129)^3 Hz (64: about 20 Hz); 121 ... 124: one cycle per v - 120 rows; 125 ... 128: per 8, 16, 32, 64 rows",
              "0 (stopped)"),
    byteParam("lfo1Phase", lfo1FirstByte + 2, "sets LFO 1's phase when it arrives", "v/128 of a cycle", "0"),
    byteParam("lfo1Depth", lfo1FirstByte + 3, "LFO 1's depth", "0 ... 128", "0"),
    namedParam("lfo1Target", lfo1FirstByte + 4, lfoTargetNames, "what LFO 1 modulates", "0 ... 13", "none"),
    namedParam("lfo2Wave", lfo2FirstByte, lfoShapeNames, "LFO 2's shape", "0 ... 5", "sine"),
    byteParam("lfo2Rate", lfo2FirstByte + 1, "LFO 2's speed", "as lfo1Rate", "0 (stopped)"),
    byteParam("lfo2Phase", lfo2FirstByte + 2, "sets LFO 2's phase when it arrives", "v/128 of a cycle", "0"),
    byteParam("lfo2Depth", lfo2FirstByte + 3, "LFO 2's depth", "0 ... 128", "0"),
    namedParam("lfo2Target", lfo2FirstByte + 4, lfoTargetNames, "what LFO 2 modulates", "0 ... 13", "none"),
    byteParam("unisonCount", unisonCountByte, "detuned copies per voice; their level is 1/sqrt(count)",
              "1 ... 16", "1, but the oscillators stand still until one of bytes 45 ... 47 is set"),
    byteParam("unisonDetune", unisonDetuneByte, "spread of the copies' pitches",
              "outermost copies v/2 steps of 1/63 semitone from the centre", "0"),
    byteParam("unisonSpread", unisonSpreadByte, "stereo spread of the copies", "(v - 64)/128", "0"),
}};

// The note is first, which lets `fungusCost` take `first(1)` to count note starts. Its no-change
// marker is 0, while the other track bytes use 255.
constexpr std::array<ParamInfo, 5> trackParamTable{{
    {.name = "note",
     .offset = noteByte,
     .width = 1,
     .noChange = 0,
     .form = ValueForm::note,
     .meaning = "starts a note (restarting the envelopes unless it glides legato); off releases it",
     .mapping = "C--1 ... B-9, A-4 = 440 Hz; off (255)",
     .startsAs = "none"},
    {.name = "velocity",
     .offset = velocityByte,
     .width = 1,
     .noChange = 255,
     .meaning = "the voice's level from now on (also the sub-oscillator's)",
     .mapping = per128Text,
     .startsAs = "128 (1)"},
    {.name = "delay",
     .offset = delayByte,
     .width = 1,
     .noChange = 255,
     .meaning = "the track's changes of this row take effect this much later",
     .mapping = "v/128 row, in steps of 32 output frames",
     .startsAs = "0",
     .time = TimeStep::row128},
    {.name = "length",
     .offset = lengthByte,
     .width = 1,
     .noChange = 255,
     .meaning = "the note is released this long after it starts; 0 never (a note off or the next note ends it)",
     .mapping = "v/128 row",
     .startsAs = "0 (no automatic release)",
     .time = TimeStep::row128},
    {.name = "pan",
     .offset = panByte,
     .width = 1,
     .noChange = 255,
     .meaning = "the voice's place in the stereo field",
     .mapping = "0 left, 64 centre, 128 right",
     .startsAs = "64 (centre)"},
}};

// The five definitions lie back to back and are checked in order with one shared offset, so a
// fault in one stops the check. The first problem found is returned with the envelope's name put
// before its message.
std::optional<StaticDataError> checkFungusStatic(std::span<const std::uint8_t> data) {
    std::size_t offset = 0;
    for (int e = 0; e < fungusEnvelopeCount; ++e) {
        if (auto problem = checkEnvelope(data, offset)) {
            problem->message = std::string(envelopeNameTable[e]) + " " + problem->message;
            return problem;
        }
    }
    return std::nullopt;
}



// v/128 and v/127 as stored.
float per128(std::uint8_t v) {
    // 0.0078125 is exactly 1/128, so 64 gives 0.5 and 128 gives 1.
    return static_cast<float>(v * 0.0078125);
}
float per127(std::uint8_t v) {
    // The factor is the float nearest 1/127, widened to double before the multiply, so 127 gives
    // about 1 rather than exactly 1.
    return static_cast<float>(v * static_cast<double>(0.00787401572f));
}
// (v - 64)/64, the signed offsets.
float centred64(std::uint8_t v) {
    // 0 gives -1, 64 gives 0, 128 gives +1; bytes above 128 go past +1, up to 191/64 at 254.
    return static_cast<float>((v - 64) * 0.015625);
}

// The most a fungus costs: every voice sounding at the widest unison any
// block asks for, every note a row can start re-triggering the five
// envelopes, and each envelope walked as fast as its segments allow.
UnitCost fungusCost(const MachineData& m, const CostContext& c) {
    // Per-item prices local to this unit; the shared ones come from the cost namespace.
    constexpr double perOscillatorSample = 2e-9;  // one unison copy of one oscillator
    constexpr double perVoiceSample = 1e-8;       // a voice's filters and mixing
    constexpr double perVoiceCall = 4e-7;         // a voice's control step per chunk
    constexpr double perNoteStart = 6e-7;         // a note start's fixed part
    constexpr int oscillators = 3;                // two and the sub-oscillator
    constexpr int oversampling = 2;
    // The width starts at 1, the unison count a machine has before any row sets it.
    int widest = 1;
    auto look = [&](const std::vector<std::uint8_t>& global) {
        if (global.size() <= unisonCountByte) return;
        const int v = global[unisonCountByte];
        // Values outside 1 to the unison maximum are ignored here, as `applyGlobalByte` ignores
        // them.
        if (v >= 1 && v <= fungusMaxUnison) widest = std::max(widest, v);
    };
    look(m.defaultGlobal);
    for (const PatternData& p : m.patterns)
        for (const RowData& r : p.rows)
            look(r.global);
    // Tracks beyond the voice maximum get no voice, so they add no cost.
    const int voices = std::clamp<int>(m.trackCount, 0, fungusMaxVoices);
    const double rows = cost::rowsPerSecond(c);
    const double notes =
        rows * cost::mostTracksSetting(m, trackBytes, std::span(trackParamTable).first(1));
    // The voices run at twice the sample rate; `processFungusGroup` renders 2 × frames and then
    // decimates.
    const double frames = static_cast<double>(sampleRate) * oversampling;
    // Per voice and oversampled frame: three oscillators times the unison copies, plus the filters
    // and mix. At a width of 4 this is 2e-9 × 4 × 3 + 1e-8 = 3.4e-8 s. Added to that are the
    // control steps, the row reads with a quarter of a maths call per global byte, and the note
    // starts.
    double perSecond = voices * frames *
                           (perOscillatorSample * widest * oscillators + perVoiceSample) +
                       voices * c.callsPerSecond * perVoiceCall +
                       rows * (cost::perRowUpdate + static_cast<double>(globalByteCount) * cost::perMathsCall / 4) +
                       notes * perNoteStart;
    // Each of the five envelopes is priced with one runtime per voice and every note start as a
    // trigger.
    for (int segments : cost::envelopeSegmentCounts(m.staticData, fungusEnvelopeCount))
        perSecond += cost::envelopeSeconds(segments, voices, notes, c.callsPerSecond);
    // The set-up part is the oscillator table build, counted for every fungus machine.
    return {cost::oscillatorTablesSeconds, perSecond};
}

}  // namespace

const UnitDescriptor fungusDescriptor{
    .type = UnitType::fungus,
    .name = "fungus",
    .globalSize = globalByteCount,
    .trackSize = trackBytes,
    .maxTracks = fungusMaxVoices,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<FungusUnit>()); },
    .checkStatic = checkFungusStatic,
    .globalParams = globalParamTable,
    .trackParams = trackParamTable,
    .staticForm = StaticForm::envelopes,
    .staticEnvelopeCount = fungusEnvelopeCount,
    .envelopeNames = envelopeNameTable,
    .processGroup =
        [](Unit* const* units, float* const* buffers, bool* sounding, double* work, int count,
           int frames) {
            // Splits the engine's units into groups of at most `fungusGroupSize` and casts each to
            // a fungus. The array slots past `members` are left unset and are never passed on.
            for (int first = 0; first < count; first += fungusGroupSize) {
                const int members = std::min(count - first, fungusGroupSize);
                std::array<FungusUnit*, fungusGroupSize> fungus;
                for (int i = 0; i < members; ++i)
                    fungus[i] = static_cast<FungusUnit*>(units[first + i]);
                processFungusGroup(fungus.data(), buffers + first, sounding + first, work + first,
                                   members, frames);
            }
        },
    .cost = fungusCost,
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(FungusUnit) + fungusWorkBufferSize * sizeof(float); },
};

// The work buffer is allocated once, and each voice is bound to this unit before any `init`.
FungusUnit::FungusUnit() : workBuffer(std::make_unique<float[]>(fungusWorkBufferSize)) {
    for (FungusVoice& v : voices)
        v.construct(*this);
}

void FungusUnit::init(const std::uint8_t* staticData, std::size_t staticSize) {
    // A null pointer is read as empty data, whatever size is given.
    const std::span<const std::uint8_t> data(staticData, staticData != nullptr ? staticSize : 0);
    std::size_t offset = 0;
    // The five definitions are read in order with one offset, as `checkFungusStatic` walks them.
    for (EnvelopeDefinition& d : envelopes)
        readEnvelope(data, offset, d);

    pitchFactorTable();
    bank = &wavetableBank();

    // Every oscillator starts on the saw, the starting shape the parameter table gives.
    const std::int16_t* saw = bank->shapeStart(WaveShape::sawtooth);
    params.osc1Shape = params.osc2Shape = params.subShape = saw;
    noise.seed();
    cutoffGlides = {};

    // Each voice copies the starting shapes and resets its phases, velocity 1 and glide. The voice
    // loop covers all voices, not only the first `voiceCount`.
    for (FungusVoice& v : voices) {
        v.osc1Waveform = params.osc1Shape;
        v.osc2Waveform = params.osc2Shape;
        v.subWaveform = params.subShape;
        v.osc1Phase.fill(0);
        v.osc2Phase.fill(0);
        v.subPhase.fill(0);
        v.velocity = 1.0f;
        v.glideSteps = 0;
    }

    // One copy at full gain until a row sets the unison bytes.
    params.unisonCount = 1;
    params.unisonGain = 1.0f;
    params.unisonDetune = 0;
    params.unisonSpread = 0;

    // Each LFO is reset whole, then given the sine wavetable as its waveform.
    for (Lfo& lfo : lfos) {
        lfo = Lfo{};
        lfo.lfoWaveform = bank->shapeStart(WaveShape::sine);
    }
}

void FungusUnit::setTrackCount(int n) {
    Unit::setTrackCount(n);
    // The voice count is clamped to the unit's voices, so `update` and the chunk loops never index
    // past them.
    voiceCount = std::clamp(n, 0, fungusMaxVoices);
}

void FungusUnit::applyLfoByte(Lfo& lfo, int field, std::uint8_t v) {
    switch (field) {
        case 0:  // shape
            // Table shapes set both the waveform and the shape. Shapes past the tables (steps,
            // ramps) change only the shape code and keep the last waveform. Anything from
            // `lfoShapeCount` up is ignored.
            if (v < wavetableShapes) {
                lfo.lfoWaveform = bank->shapeStart(static_cast<WaveShape>(v));
                lfo.lfoShape = v;
            } else if (v < lfoShapeCount) {
                lfo.lfoShape = v;
            }
            break;
        case 1:  // rate
            // The increment is worked out from the current samples per tick when the byte arrives.
            // Rates above `lfoMaxRateByte` are ignored.
            if (v <= lfoMaxRateByte) lfo.lfoIncrement = lfoIncrementForRate(v, samplesPerTick());
            break;
        case 2:  // phase, in 1/128 cycle
            // Shifting by 25 makes v/128 of a 32-bit cycle: 64 gives 2^31, half a cycle. Values
            // from 128 up wrap, so 255 lands at 127/128.
            lfo.lfoPhase = static_cast<std::uint32_t>(v) << 25;
            break;
        case 3:
            if (v <= lfoMaxDepth) lfo.lfoDepth = v;
            break;
        default:
            // Field 4, the target, is stored without a range check.
            lfo.lfoTarget = v;
            break;
    }
}

void FungusUnit::applyGlobalByte(int index, std::uint8_t v) {
    FungusParams& p = params;
    // Wave bytes: shapes 0 to 3 wait for the next note, noise is at once.
    const auto setWave = [&](const std::int16_t*& shape, bool& isNoise) {
        // A value above the noise code changes nothing.
        if (v < wavetableShapes) {
            shape = bank->shapeStart(static_cast<WaveShape>(v));
            isNoise = false;
        } else if (v == wavetableShapes) {
            isNoise = true;
        }
    };
    // The LFO bytes run up to just before the unison count. `k / 5` picks the LFO and `k % 5` the
    // field, so the two LFOs' five bytes must lie back to back.
    if (index >= lfo1FirstByte && index < unisonCountByte) {
        const int k = index - lfo1FirstByte;
        applyLfoByte(lfos[k / 5], k % 5, v);
        return;
    }
    switch (index) {
        case osc1WaveByte:
            setWave(p.osc1Shape, p.osc1Noise);
            break;
        case osc1OffsetByte:
            // As the LFO phase: v/128 of a 32-bit cycle.
            p.osc1Offset = static_cast<std::uint32_t>(v) << 25;
            break;
        case osc1ModeByte:
            p.osc1Mode = v;
            break;
        case osc2WaveByte:
            setWave(p.osc2Shape, p.osc2Noise);
            break;
        case osc2OffsetByte:
            p.osc2Offset = static_cast<std::uint32_t>(v) << 25;
            break;
        case osc2ModeByte:
            p.osc2Mode = v;
            break;
        case osc2TransposeByte:
            // The base is the float nearest to 2^(1/12).
            p.osc2Transpose = static_cast<float>(maths::pow(1.0594631433486938, v - 64));
            break;
        case osc2FineByte:
            // The base is the float nearest to 2^(1/756).
            p.osc2Fine = static_cast<float>(maths::pow(1.0009173154830933, v - 64));
            break;
        case phaseModeByte:
            p.phaseMode = v;
            break;
        case fmInvertByte:
            p.fmInvert = v;
            break;
        case fmAmountByte:
            p.fmAmount = v * 4096;
            break;
        case fmEnvMorphByte:
            p.fmEnvMorph = per128(v);
            break;
        case fmEnvAmountByte:
            // Signed around 64: byte 0 gives -131072 and byte 128 gives +131072.
            p.fmEnvAmount = (v - 64) * 2048;
            break;
        case oscSpreadByte:
            p.oscSpread = centred64(v);
            break;
        case oscMixByte:
            p.oscMix = v;
            break;
        case combineModeByte:
            // Modes past ring modulation are ignored.
            if (v <= 2) p.combineMode = v;
            break;
        case subWaveByte:
            // The sub-oscillator takes only table shapes, so a noise value is ignored.
            if (v < wavetableShapes) p.subShape = bank->shapeStart(static_cast<WaveShape>(v));
            break;
        case subLevelByte:
            p.subLevel = per128(v);
            break;
        case pitchEnvMorphByte:
            p.pitchEnvMorph = per128(v);
            break;
        case pitchEnvAmountByte:
            // Stored as the ratio minus 1, with the float nearest 1/12 as the step: 76 gives 2^1 -
            // 1 = 1, and 52 gives 2^-1 - 1 = -0.5.
            p.pitchEnvAmount = static_cast<float>(
                maths::pow(2.0, (v - 64) * static_cast<double>(0.0833333358f)) - 1.0);
            break;
        case pitchEnvTargetByte:
            p.pitchEnvTarget = v;
            break;
        case glideTimeByte:
            // In oversampled samples: byte 10 gives 4400.
            p.glideTime = v * 440;
            break;
        case glideRetriggerByte:
            p.glideRetrigger = v;
            break;
        case filter1TypeByte:
            // Filter codes above `maxFilterCode` are ignored.
            if (v <= maxFilterCode) p.filter1Type = v;
            break;
        case filter1CutoffByte:
            p.filter1Cutoff = per127(v);
            // The target is stored, and the cutoff the voices use glides there over one tick's
            // samples.
            cutoffGlides[0].start(p.filter1Cutoff, samplesPerTick());
            break;
        case filter1ResonanceByte:
            p.filter1Resonance = per127(v);
            break;
        case filter1EnvMorphByte:
            p.filter1EnvMorph = per128(v);
            break;
        case filter1EnvAmountByte:
            p.filter1EnvAmount = centred64(v);
            break;
        case filter2TypeByte:
            if (v <= maxFilterCode) p.filter2Type = v;
            break;
        case filter2CutoffByte:
            p.filter2Cutoff = per127(v);
            cutoffGlides[1].start(p.filter2Cutoff, samplesPerTick());
            break;
        case filter2ResonanceByte:
            p.filter2Resonance = per127(v);
            break;
        case filter2EnvMorphByte:
            p.filter2EnvMorph = per128(v);
            break;
        case filter2EnvAmountByte:
            p.filter2EnvAmount = centred64(v);
            break;
        case filterRoutingByte:
            p.filterRouting = v;
            break;
        case ampEnvMorphByte:
            p.ampEnvMorph = per128(v);
            break;
        case unisonCountByte:
            // Counts outside 1 to the maximum leave all the unison values as they were.
            if (v >= 1 && v <= fungusMaxUnison) {
                p.unisonCount = v;
                // 4 copies give a gain of 0.5.
                p.unisonGain = static_cast<float>(std::sqrt(1.0 / v));
            }
            break;
        case unisonDetuneByte:
            p.unisonDetune = v;
            break;
        case unisonSpreadByte:
            // 0 gives -0.5 and 128 gives +0.5.
            p.unisonSpread = static_cast<float>((v - 64) * 0.0078125);
            break;
        default:
            break;
    }
}

void FungusUnit::update() {
    if (globalParams != nullptr) {
        // Every byte but the 255 marker is applied in index order.
        for (int i = 0; i < globalByteCount; ++i)
            if (globalParams[i] != 255) applyGlobalByte(i, globalParams[i]);
        // The unison copies are recomputed once after all three of their bytes, not once per byte.
        if (globalParams[unisonCountByte] != 255 || globalParams[unisonDetuneByte] != 255 ||
            globalParams[unisonSpreadByte] != 255)
            computeUnison(params);
    }
    if (trackParams == nullptr) return;
    // Only the first `voiceCount` tracks are read.
    for (int i = 0; i < voiceCount; ++i) {
        const std::uint8_t* t = trackParams + trackBytes * i;
        const std::int32_t note = t[noteByte];
        // A delay of 255 means none, and a length of 255 becomes -1.
        const std::int32_t delay = t[delayByte] == 255 ? 0 : t[delayByte];
        const std::int32_t length = t[lengthByte] == 255 ? -1 : t[lengthByte];
        // Any note, including an off, wakes the voice and the unit, so the next chunks run it.
        if (note != noteNone) {
            voices[i].active = true;
            active = true;
        }
        // Velocity and pan are passed as raw bytes, 255 included.
        voices[i].setPending(note, t[velocityByte], delay, length, t[panByte]);
    }
}

// Refreshed at every chunk from the parameters and the gliding cutoffs before the LFOs act on
// them. The pitch factors restart at 1, so LFO changes do not pile up from chunk to chunk.
void FungusUnit::prepareWorkingValues() {
    work.workOsc1Offset = params.osc1Offset;
    work.workOsc2Offset = params.osc2Offset;
    work.workFmAmount = params.fmAmount;
    work.workCutoff1 = cutoffGlides[0].cutoff;
    work.workResonance1 = params.filter1Resonance;
    work.workEnvAmount1 = params.filter1EnvAmount;
    work.workCutoff2 = cutoffGlides[1].cutoff;
    work.workResonance2 = params.filter2Resonance;
    work.workEnvAmount2 = params.filter2EnvAmount;
    work.mix = params.oscMix;
    work.osc1PitchFactor = 1.0f;
    work.osc2PitchFactor = 1.0f;
}

bool FungusUnit::process(float* buffer, int frames, bool) {
    FungusUnit* self = this;
    bool sounding = false;
    // One unit as a group of one. With no work array, nothing is counted.
    processFungusGroup(&self, &buffer, &sounding, nullptr, 1, frames);
    return sounding;
}

int FungusUnit::startChunk(int n, StereoSectionJob* jobs) {
    // The glides and the LFOs advance even when the unit is silent, so they keep time.
    for (CutoffGlide& g : cutoffGlides)
        g.advance(n);
    prepareWorkingValues();
    lfos[0].step(n, noise);
    lfos[1].step(n, noise);
    // A silent unit adds no filter jobs.
    if (!active) return 0;
    work.ampFactor = 1.0f;
    applyLfo(lfos[0], work);
    applyLfo(lfos[1], work);
    setOscillatorGains(work);
    for (int i = 0; i < voiceCount; ++i) {
        FungusVoice& v = voices[i];
        v.tickVoice(n);
        // A sounding voice starts its chunk and an idle one only plans its filters. Either result
        // can mark the call as sounding.
        const bool added = v.active ? v.beginChunk(n) : v.planFilters(n, false);
        callSounding = callSounding || added;
    }
    int count = 0;
    // Each voice appends its filter jobs after the previous voice's, and the total is returned so
    // the caller can place the next unit's jobs.
    for (int i = 0; i < voiceCount; ++i)
        count += voices[i].filterJobs(jobs + count);
    return count;
}

void FungusUnit::endChunk(int n, int done) {
    if (!active) return;
    // The buffer holds interleaved stereo, so `done` frames in means 2 × `done` floats.
    for (int i = 0; i < voiceCount; ++i)
        voices[i].finishChunk(n, workBuffer.get() + 2 * done);
}

void processFungusGroup(FungusUnit* const* units, float* const* buffers, bool* sounding,
                        double* work, int count, int frames) {
    // The engine never asks for more than 128 frames; the work buffer holds 512.
    frames = std::clamp(frames, 0, fungusWorkBufferSize / 4);
    for (int start = 0; start < count; start += fungusGroupSize) {
        const int members = std::min(count - start, fungusGroupSize);
        FungusUnit* const* group = units + start;
        for (int u = 0; u < members; ++u) {
            FungusUnit& unit = *group[u];
            // Only sounding units are cleared. A unit left silent is never decimated, so its stale
            // buffer is not read.
            if (unit.active) std::fill_n(unit.workBuffer.get(), 4 * frames, 0.0f);
            unit.callSounding = false;
        }
        // The voices run at twice the output rate, split into chunks of at most `fungusChunk`.
        int total = 2 * frames;
        int done = 0;
        while (total > 0) {
            const int n = std::min(total, fungusChunk);
            // The voices' filter sections, of all the units, are independent of
            // each other, and a voice's own sections follow one another sample
            // by sample: run them all side by side.
            std::array<StereoSectionJob,
                       FungusVoice::maxFilterSections * fungusMaxVoices * fungusGroupSize>
                jobs;
            int jobCount = 0;
            for (int u = 0; u < members; ++u) {
                FungusUnit& unit = *group[u];
                // Each unit's jobs are packed after the previous unit's in the shared array.
                const int added = unit.startChunk(n, jobs.data() + jobCount);
                jobCount += added;
                if (work != nullptr && unit.active) {
                    int copies = 0;
                    for (int i = 0; i < unit.voiceCount; ++i)
                        copies += unit.voices[i].active ? unit.params.unisonCount : 0;
                    // Counted as the chunk's samples times 3 oscillators per unison copy of each
                    // sounding voice, plus one per filter job. For example, 32 × (3 × 8 + 5) = 928
                    // for two voices of 4 copies with 5 jobs.
                    work[start + u] += static_cast<double>(n) * (3 * copies + added);
                }
            }
            // All units' filter jobs run only after every `startChunk` of the chunk and before any
            // `endChunk`, which reads their results.
            runStereoSections(jobs.data(), jobCount, n);
            for (int u = 0; u < members; ++u)
                group[u]->endChunk(n, done);
            total -= n;
            done += n;
        }

        // Decimate the units that sounded together; their recursions overlap.
        std::array<HalfBandDecimator*, fungusGroupSize> decimators;
        std::array<const float*, fungusGroupSize> inputs;
        std::array<float*, fungusGroupSize> outputs;
        int decimated = 0;
        for (int u = 0; u < members; ++u) {
            FungusUnit& unit = *group[u];
            // The unit stays active while any of its voices is.
            unit.active = std::any_of(unit.voices.begin(), unit.voices.begin() + unit.voiceCount,
                                      [](const FungusVoice& v) { return v.active; });
            bool& result = sounding[start + u];
            // A unit reports sound only if it is active and some voice produced output this call.
            result = unit.active && unit.callSounding;
            if (result) {
                // The decimation adds one unit of work per oversampled frame.
                if (work != nullptr) work[start + u] += 2 * frames;
                decimators[decimated] = &unit.decimator;
                inputs[decimated] = unit.workBuffer.get();
                outputs[decimated] = buffers[start + u];
                ++decimated;
            } else if (unit.active) {
                // An active unit that stayed silent has its decimator history cleared, so its next
                // sounding call starts from rest.
                unit.decimator.clear();
            }
        }
        // Halves the 2 × frames oversampled frames to `frames` output frames for every sounding
        // unit at once.
        HalfBandDecimator::processGroup(decimators.data(), inputs.data(), outputs.data(), decimated,
                                        frames);
    }
}

// Parameters as the rows left them, the glides, LFOs, noise, the voices and
// the decimator; envelope definitions and the wavetables are the machine's
// own from `init`, the work buffer is filled afresh in every chunk.
bool FungusUnit::saveState(StateWriter& out) const {
    // The voice count comes first, and only that many voices follow. `restoreState` reads them in
    // this same order.
    transferShape(out, voiceCount);
    transferState(out, params, cutoffGlides, work, lfos, noise, active, callSounding);
    for (int i = 0; i < voiceCount; ++i)
        voices[i].saveState(out);
    decimator.saveState(out);
    return true;
}

bool FungusUnit::restoreState(StateReader& in) {
    transferShape(in, voiceCount);
    // A failed read of the shape stops the restore before any state is overwritten.
    if (!in.ok()) return false;
    transferState(in, params, cutoffGlides, work, lfos, noise, active, callSounding);
    // Each voice restores its own state in the order the voices were saved.
    for (int i = 0; i < voiceCount; ++i)
        voices[i].restoreState(in);
    decimator.restoreState(in);
    // The result reflects every read, the decimator's included.
    return in.ok();
}

}  // namespace lumbrisk
