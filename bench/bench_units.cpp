// Building the benchmark songs and units by parameter name.
#include "bench_units.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/song_data.h"
#include "units/fungus.h"
#include "units/samplegen_program.h"

namespace lumbrisk::bench {

namespace {

// Looks the descriptor up by the unit's numeric type and ends the program with status 1 when there
// is none or it has no create function, so callers can use the reference and call create() without
// further checks.
const UnitDescriptor& descriptor(UnitType type) {
    const UnitDescriptor* d = unitDescriptor(static_cast<std::uint8_t>(type));
    if (d == nullptr || d->create == nullptr) {
        std::fprintf(stderr, "bench: unit type %d is not available\n", static_cast<int>(type));
        std::exit(1);
    }
    return *d;
}

// Appends the value low byte first: 0x1234 becomes 0x34 then 0x12, the same order setParam uses
// for two-byte parameters.
void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

using Setting = std::pair<std::string_view, int>;

// Applies the pairs in list order through setParam, all at the same base, so a later pair for a
// name overwrites an earlier one and any unknown name ends the program.
void setAll(std::span<const ParamInfo> params, std::vector<std::uint8_t>& block,
            std::initializer_list<Setting> settings, std::size_t base = 0) {
    for (const auto& [name, value] : settings)
        setParam(params, block, name, value, base);
}

// A quick attack to full level held in a loop until release.
constexpr EnvelopeStep sustainSteps[] = {
    {0, 0.0, 0.0, 0}, {2, 1.0, 0.01, 1}, {10, 1.0, 0.5, 2}, {5, 0.0, 0.01, 0}};
// A slow filter sweep that keeps the cutoff moving.
constexpr EnvelopeStep sweepSteps[] = {
    {0, 0.0, 0.0, 0}, {400, 1.0, 0.995, 1}, {900, 0.3, 0.995, 0}, {900, 1.0, 0.995, 2}};
// Starts at full level and falls to zero over 300 ms with marker 0 on both steps, so it decays
// once instead of looping or waiting for a release.
constexpr EnvelopeStep pluckSteps[] = {{0, 1.0, 0.0, 0}, {300, 0.0, 0.995, 0}};

}  // namespace

// Every byte starts at 255, so bytes that no parameter covers keep that value. Each offset, plus
// one more byte for width-2 parameters, must lie below size, because operator[] does no check.
std::vector<std::uint8_t> noChangeBlock(std::span<const ParamInfo> params, std::size_t size) {
    std::vector<std::uint8_t> block(size, 255);
    for (const ParamInfo& p : params) {
        block[p.offset] = static_cast<std::uint8_t>(p.noChange & 0xFF);
        if (p.width == 2) block[p.offset + 1] = static_cast<std::uint8_t>(p.noChange >> 8);
    }
    return block;
}

// The search is linear and the first parameter with the name wins. A width-1 parameter keeps only
// the low 8 bits of value. A width-2 one keeps 16 bits, so 25696 (0x6460) writes 0x60 and then
// 0x64. block.at throws std::out_of_range when base plus the offset falls outside the block.
void setParam(std::span<const ParamInfo> params, std::vector<std::uint8_t>& block,
              std::string_view name, int value, std::size_t base) {
    for (const ParamInfo& p : params) {
        if (p.name != name) continue;
        block.at(base + p.offset) = static_cast<std::uint8_t>(value & 0xFF);
        if (p.width == 2) block.at(base + p.offset + 1) = static_cast<std::uint8_t>(value >> 8);
        return;
    }
    // A name is matched by no parameter, so the message is printed and the program exits with
    // status 1 instead of writing nothing.
    std::fprintf(stderr, "bench: no parameter named %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::exit(1);
}

// The step count is cut to 16 bits. Each step then takes 17 bytes: ms, level, zero and level again
// as 16-bit words, the curve's 8 bytes, and the marker byte.
void appendEnvelope(std::vector<std::uint8_t>& out, std::span<const EnvelopeStep> steps) {
    putU16(out, static_cast<std::uint16_t>(steps.size()));
    for (const EnvelopeStep& s : steps) {
        // Scales 0...1 to 0...65535 and rounds to nearest: 1.0 gives 65535, and 0.3 gives 19660.5
        // + 0.5, which truncates to 19661.
        const auto level = static_cast<std::uint16_t>(s.level * 65535.0 + 0.5);
        putU16(out, s.ms);
        putU16(out, level);
        putU16(out, 0);  // the B set equals the A set
        putU16(out, level);
        std::uint64_t bits;
        // Copies the double's bit pattern rather than converting its value, and the loop below
        // writes those bits low byte first whatever the host's byte order.
        std::memcpy(&bits, &s.curve, sizeof bits);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        // The signed marker is stored as its byte, so -1 would become 255; the tables here use
        // only 0, 1 and 2.
        out.push_back(static_cast<std::uint8_t>(s.marker));
    }
}

// The song holds a single machine. All voices read the global block, and each voice has its own
// track slice in defaultTrack.
SongData fungusFullLoadSong(FungusLoad load) {
    const UnitDescriptor& d = descriptor(UnitType::fungus);
    constexpr int voices = 16;
    SongData song;
    song.master.beatsPerMinute = 120;
    song.master.ticksPerBeat = 4;
    song.master.outputs.push_back({1, 0.5f, 0.5f});
    // 120 beats a minute times 4 ticks a beat is 480 ticks a minute, and 60 minutes of that is
    // 28800 ticks.
    song.songLength = 120 * 4 * 60;  // an hour

    MachineData m = newMachine(static_cast<std::uint8_t>(UnitType::fungus), voices);
    // Envelopes in their static order: amp, pitch, filter 1, filter 2, mod.
    appendEnvelope(m.staticData, sustainSteps);
    appendEnvelope(m.staticData, pluckSteps);
    appendEnvelope(m.staticData, sweepSteps);
    appendEnvelope(m.staticData, sweepSteps);
    appendEnvelope(m.staticData, sweepSteps);

    // g is a reference, so the setAll calls below write straight into the machine's default global
    // block.
    std::vector<std::uint8_t>& g = m.defaultGlobal;
    // Every load starts from this typical set, and the calls that follow overwrite only the names
    // they list.
    setAll(d.globalParams, g,
           {{"osc1Wave", 1},          {"osc1Offset", 0},        {"osc1Mode", 0},
            {"osc2Wave", 1},          {"osc2Offset", 0},        {"osc2Mode", 0},
            {"osc2Transpose", 64},    {"osc2Fine", 71},         {"phaseMode", 0},
            {"fmInvert", 0},          {"fmAmount", 0},          {"fmEnvMorph", 0},
            {"fmEnvAmount", 64},      {"oscSpread", 80},        {"oscMix", 60},
            {"combineMode", 0},       {"subWave", 0},           {"subLevel", 60},
            {"pitchEnvMorph", 0},     {"pitchEnvAmount", 64},   {"pitchEnvTarget", 0},
            {"glideTime", 0},         {"glideRetrigger", 1},    {"filter1Type", 1},
            {"filter1Cutoff", 70},    {"filter1Resonance", 40}, {"filter1EnvMorph", 0},
            {"filter1EnvAmount", 80}, {"filter2Type", 2},       {"filter2Cutoff", 8},
            {"filter2Resonance", 20}, {"filter2EnvMorph", 0},   {"filter2EnvAmount", 64},
            {"filterRouting", 0},     {"ampEnvMorph", 0},       {"lfo1Wave", 0},
            {"lfo1Rate", 12},         {"lfo1Phase", 0},         {"lfo1Depth", 10},
            {"lfo1Target", 7},        {"lfo2Wave", 3},          {"lfo2Rate", 16},
            {"lfo2Phase", 0},         {"lfo2Depth", 40},        {"lfo2Target", 6},
            {"unisonCount", 16},      {"unisonDetune", 20},     {"unisonSpread", 120}});
    // heavy and noise both take these overrides on top of the typical set.
    if (load != FungusLoad::typical) {
        setAll(d.globalParams, g,
               {{"osc1Mode", 1},
                {"osc1Offset", 40},
                {"osc2Mode", 2},
                {"osc2Offset", 24},
                {"osc2Transpose", 71},
                {"phaseMode", 2},
                {"fmAmount", 3},
                {"fmEnvAmount", 90},
                {"combineMode", 1}});
    }
    // Only noise gets this last change, so noise is the heavy set with oscillator 2 switched to
    // wave 4.
    if (load == FungusLoad::noise) setParam(d.globalParams, g, "osc2Wave", 4);

    for (int v = 0; v < voices; ++v) {
        // Voice v's track bytes begin at v * trackSize, so defaultTrack must hold voices *
        // trackSize bytes for setParam's at() to succeed.
        const std::size_t base = static_cast<std::size_t>(v) * d.trackSize;
        // Voices 0-7 start from 0x31 and voices 8-15 from 0x41. (v * 5) % 12 gives offsets 0, 5,
        // 10, 3, 8, 1, 6, 11 for v = 0 to 7, so v = 2 plays 0x3B and v = 9 plays 0x41 + 9 = 0x4A.
        // Pan runs from 40 up to 85.
        const int note = 0x31 + 16 * (v / 8) + (v * 5) % 12;
        setAll(
            d.trackParams, m.defaultTrack,
            {{"note", note}, {"velocity", 100}, {"delay", 0}, {"length", 0}, {"pan", 40 + 3 * v}},
            base);
    }
    song.machines.push_back(std::move(m));
    return song;
}

void setOscillatorPath(Song& song, OscillatorPath path) {
    // dynamic_cast yields null for units that are not FungusUnit and for null unit pointers, and
    // those machines are left as they are.
    for (auto& machine : song.machines)
        if (auto* f = dynamic_cast<FungusUnit*>(machine->unit.get())) f->oscillatorPath = path;
}

// The order matters. The unit gets this rig's samplesPerTick address, then staticData, then its
// track count, and update() comes last. The blocks must already be filled, and the rig is
// heap-allocated so that address does not move.
void UnitRig::start(UnitType type, int tracks) {
    unit = descriptor(type).create();
    unit->attachTickLength(&samplesPerTick);
    unit->init(staticData.data(), staticData.size());
    unit->setTrackCount(tracks);
    update();
}

// Empty blocks are passed as null rather than an empty vector's data(). Resizing global or track
// afterwards leaves the unit with stale pointers until update() runs again.
void UnitRig::update() {
    unit->globalParams = global.empty() ? nullptr : global.data();
    unit->trackParams = track.empty() ? nullptr : track.data();
    unit->update();
}

// Each global block starts as no-change markers, so only the parameters named below differ. A type
// with no case starts with every marker and no tracks.
std::unique_ptr<UnitRig> makeEffect(UnitType type) {
    const UnitDescriptor& d = descriptor(type);
    auto rig = std::make_unique<UnitRig>();
    rig->global = noChangeBlock(d.globalParams, d.globalSize);
    int tracks = 0;
    auto& g = rig->global;
    switch (type) {
        case UnitType::parameq: {
            tracks = 3;
            rig->track.clear();
            // Three no-change track blocks are joined end to end, one for each band.
            for (int t = 0; t < tracks; ++t) {
                const auto block = noChangeBlock(d.trackParams, d.trackSize);
                rig->track.insert(rig->track.end(), block.begin(), block.end());
            }
            // Band t is written at t * trackSize: bytes 0, size and 2 * size.
            const std::size_t size = d.trackSize;
            setAll(d.trackParams, rig->track,
                   {{"type", 0}, {"frequency", 0}, {"gain", 60}, {"q", 448}}, 0);
            setAll(d.trackParams, rig->track,
                   {{"type", 1}, {"frequency", 25696}, {"gain", 340}, {"q", 512}}, size);
            setAll(d.trackParams, rig->track,
                   {{"type", 2}, {"frequency", 54112}, {"gain", 410}, {"q", 448}}, 2 * size);
            break;
        }
        case UnitType::sreverb:
            setAll(d.globalParams, g,
                   {{"roomSize", 196}, {"damping", 96}, {"wet", 40}, {"dry", 0}, {"width", 128}});
            break;
        case UnitType::vardelay:
            setAll(d.globalParams, g,
                   {{"rate", 8},
                    {"amplitude", 10},
                    {"baseDelay", 3629},
                    {"feedback", 90},
                    {"dry", 0},
                    {"wet", 120}});
            break;
        case UnitType::scomp:
            setAll(d.globalParams, g,
                   {{"detectorFilter", 4},
                    {"cutoff", 64},
                    {"resonance", 0},
                    {"threshold", 104},
                    {"ratio", 10},
                    {"knee", 8},
                    {"attackTime", 150},
                    {"releaseTime", 2200},
                    {"makeupGain", 6},
                    {"mode", 1}});
            break;
        case UnitType::sdist:
            // The envelope goes into staticData before start(), which hands the bytes to init().
            appendEnvelope(rig->staticData, pluckSteps);
            setAll(d.globalParams, g,
                   {{"slewLimit", 6000},
                    {"upperThreshold", 9000},
                    {"lowerThreshold", 9000},
                    {"clipAmount", 40},
                    {"outputGain", 75},
                    {"filter", 0},
                    {"cutoff", 42},
                    {"resonance", 44},
                    {"envelopeDepth", 90},
                    {"velocity", 0},
                    {"envelopeCommand", 1}});
            break;
        case UnitType::span:
            setParam(d.globalParams, g, "pan", 74);
            break;
        default:
            break;
    }
    // tracks is 3 for parameq and 0 for every other effect.
    rig->start(type, tracks);
    return rig;
}

// The static data is a sample program: a step count of 1, the generate opcode, then the fields of
// the first entry of sampleProgramSteps() in their listed order, each written by its kind.
std::unique_ptr<UnitRig> makeSamplePlayer() {
    const UnitDescriptor& d = descriptor(UnitType::samplegen);
    auto rig = std::make_unique<UnitRig>();
    // One Generate step: a falling sine of 65535 samples into slot 0.
    std::vector<std::uint8_t>& p = rig->staticData;
    p.push_back(1);
    p.push_back(static_cast<std::uint8_t>(SampleOpcode::generate));
    const auto fields = sampleProgramSteps()[0].fields;
    for (const ProgramField& f : fields) {
        const std::string_view n = f.name;
        switch (f.kind) {
            case ProgramFieldKind::i8:
                p.push_back(0);  // mode sine, hold 0, loop forward, slot 0
                break;
            case ProgramFieldKind::u16:
                // freq0 gets 440, freq1 gets 110 and length gets 65535; every other u16 field is
                // 0.
                putU16(p, n == "freq0" ? 440 : n == "freq1" ? 110 : n == "length" ? 65535 : 0);
                break;
            case ProgramFieldKind::envelope:
                // An envelope field is only a zero 16-bit count, which in appendEnvelope's form is
                // an envelope with no steps.
                putU16(p, 0);
                break;
            case ProgramFieldKind::wavePoints:
                break;  // waveLength is 0
        }
    }
    constexpr int voices = 16;
    for (int v = 0; v < voices; ++v) {
        // Each voice's block is appended before its parameters are set, so at() finds the bytes at
        // v * trackSize. Voice v gets delay 4 * v, which runs from 0 to 60.
        const auto block = noChangeBlock(d.trackParams, d.trackSize);
        rig->track.insert(rig->track.end(), block.begin(), block.end());
        setAll(d.trackParams, rig->track, {{"trigger", 1}, {"volume", 40}, {"delay", 4 * v}},
               static_cast<std::size_t>(v) * d.trackSize);
    }
    rig->start(UnitType::samplegen, voices);
    return rig;
}

}  // namespace lumbrisk::bench
