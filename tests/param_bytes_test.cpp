// Every byte value of every parameter of every unit type, played through a
// song: nothing may crash, hang or (under the sanitizer build) read out of
// bounds or hit undefined behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "dsp/envelope.h"
#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

constexpr std::uint8_t samplegenType = static_cast<std::uint8_t>(UnitType::samplegen);

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putEnvelope(std::vector<std::uint8_t>& out, std::initializer_list<EnvelopeSegment> segments) {
    writeEnvelope(out, std::vector<EnvelopeSegment>(segments));
}

// A sustaining envelope with a release point.
void putSustain(std::vector<std::uint8_t>& out) {
    putEnvelope(out, {{0, 0, 0, 0, 0.0, 0},
                      {5, 65535, 0, 65535, 0.5, 0},
                      {400, 50000, 0, 50000, 0.9, 2},
                      {80, 0, 0, 0, 0.9, 0}});
}

// A sample program: one sine of 6000 samples in slot 0.
std::vector<std::uint8_t> sineProgram() {
    std::vector<std::uint8_t> p = {1, 0};  // one step: generate
    put16(p, 220);
    put16(p, 110);
    put16(p, 6000);
    p.push_back(0);  // mode sine
    p.push_back(1);  // hold period
    putEnvelope(p, {{0, 0, 0, 0, 0.0, 0}, {100, 65535, 0, 65535, 0.8, 0}});
    for (int i = 0; i < 4; ++i)
        put16(p, 0);  // loop start/end, lead-in, rate scale
    p.push_back(0);   // loop mode
    put16(p, 0);      // no wave points
    p.push_back(0);   // slot 0
    return p;
}

std::vector<std::uint8_t> staticFor(const UnitDescriptor& d) {
    std::vector<std::uint8_t> data;
    if (d.staticForm == StaticForm::envelopes)
        for (int i = 0; i < d.staticEnvelopeCount; ++i)
            putSustain(data);
    if (d.staticForm == StaticForm::sampleProgram) data = sineProgram();
    return data;
}

void setParam(std::vector<std::uint8_t>& block, std::size_t base, const ParamInfo& p,
              std::uint16_t v) {
    block[base + p.offset] = static_cast<std::uint8_t>(v);
    if (p.width == 2) block[base + p.offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

const ParamInfo* findParam(std::span<const ParamInfo> params, std::string_view name) {
    for (const ParamInfo& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

// Machine 1 is the unit under test, fed by machine 2, a playing samplegen.
// Row r of its one pattern sets the parameter to r, then to r x 257.
SongData sweepSong(const UnitDescriptor& d, const ParamInfo& param, bool isTrackParam) {
    constexpr int rows = 512;
    SongData song = singleMachineSong(static_cast<std::uint8_t>(d.type), d.trackSize > 0 ? 2 : 0,
                                      rows + 40, 10335, 4);  // 64 frames a tick
    MachineData source = newMachine(samplegenType, 1);
    source.staticData = sineProgram();
    source.defaultTrack = {1, 100, 0};
    song.machines.push_back(source);
    MachineData& unit = song.machines[0];
    unit.staticData = staticFor(d);
    unit.inputs.push_back({2, 0.7f, 0});

    // Every other parameter sits at a middle value, so that each unit is doing
    // real work while one parameter sweeps.
    for (const ParamInfo& p : d.globalParams)
        setParam(unit.defaultGlobal, 0, p, p.width == 2 ? 1000 : 64);
    // Sources sound from the start: a held note, a started sample.
    if (const ParamInfo* note = findParam(d.trackParams, "note"))
        for (int t = 0; t < 2; ++t)
            setParam(unit.defaultTrack, t * d.trackSize, *note, 0x45);
    if (const ParamInfo* trigger = findParam(d.trackParams, "trigger"))
        for (int t = 0; t < 2; ++t)
            setParam(unit.defaultTrack, t * d.trackSize, *trigger, 1);

    PatternData pattern;
    for (int r = 0; r < rows; ++r) {
        RowData row = newRow(unit);
        const std::uint16_t value = static_cast<std::uint16_t>(r < 256 ? r : (r - 256) * 257);
        if (isTrackParam)
            setParam(row.track, d.trackSize, param, value);  // track 1
        else
            setParam(row.global, 0, param, value);
        pattern.rows.push_back(row);
    }
    unit.patterns.push_back(pattern);
    song.tracks.push_back({1, {{2, 16}}});
    return song;
}

TEST(ParamBytes, EveryValueOfEveryParameterPlays) {
    for (int type = 1; type < unitTypeCount; ++type) {
        const UnitDescriptor& d = *unitDescriptor(static_cast<std::uint8_t>(type));
        ASSERT_NE(d.create, nullptr) << d.name;
        int sounding = 0;
        for (bool isTrack : {false, true}) {
            for (const ParamInfo& p : isTrack ? d.trackParams : d.globalParams) {
                SCOPED_TRACE(std::string(d.name) + "." + std::string(p.name));
                auto song = loadData(sweepSong(d, p, isTrack));
                const std::vector<std::int16_t> samples = renderSong(*song);
                // The song ends through its length: 552 ticks of 64 frames, less the end block.
                EXPECT_EQ(samples.size() / 2, 552u * 64 / 128 * 128);
                sounding +=
                    std::any_of(samples.begin(), samples.end(), [](auto s) { return s != 0; });
            }
        }
        // The sweeps are only worth their time if the unit really plays.
        EXPECT_EQ(sounding, static_cast<int>(d.globalParams.size() + d.trackParams.size()))
            << d.name;
    }
}

}  // namespace
