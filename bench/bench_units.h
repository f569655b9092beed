// Songs and units for the benchmarks, built in code from the unit descriptors
// so that every parameter is set by its name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/song.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "units/fungus_oscillators.h"

namespace lumbrisk::bench {

// A block of `size` bytes holding every parameter's no-change marker.
std::vector<std::uint8_t> noChangeBlock(std::span<const ParamInfo> params, std::size_t size);
// Sets a parameter by name (little-endian for 16-bit ones) at `base` + its
// offset; an unknown name ends the program, so a renamed parameter is noticed.
void setParam(std::span<const ParamInfo> params, std::vector<std::uint8_t>& block,
              std::string_view name, int value, std::size_t base = 0);

struct EnvelopeStep {
    std::uint16_t ms;
    double level;  // 0 ... 1
    double curve;
    std::int8_t marker;  // 1 loop-back point, 2 release point
};
// Appends a definition in the static data stream form.
void appendEnvelope(std::vector<std::uint8_t>& out, std::span<const EnvelopeStep> steps);

// What the 16 voices of the full-load fungus play.
enum class FungusLoad {
    typical,  // two saws and a sine sub in oscillator mode 0, two filters
    heavy,    // difference and product modes, phase modulation, hard sync
    noise,    // the heavy set-up with a noise oscillator 2 modulating oscillator 1
};
// One fungus machine, 16 voices of 16 unison copies holding notes for as long
// as the song lasts (about an hour).
SongData fungusFullLoadSong(FungusLoad load);

// Puts every fungus unit of a song on one oscillator path.
void setOscillatorPath(Song& song, OscillatorPath path);

// A unit made and brought into its default state the way the engine does it,
// with its blocks kept alive beside it.
struct UnitRig {
    std::int32_t samplesPerTick = 5512;
    std::vector<std::uint8_t> staticData;
    std::vector<std::uint8_t> global;
    std::vector<std::uint8_t> track;
    std::unique_ptr<Unit> unit;

    void start(UnitType type, int tracks);
    // Applies the blocks again (to retrigger track bytes).
    void update();
};

// The effects with the settings the built-in song gives them.
std::unique_ptr<UnitRig> makeEffect(UnitType type);
// A samplegen machine whose 16 voices play a 1.5 s sample.
std::unique_ptr<UnitRig> makeSamplePlayer();

}  // namespace lumbrisk::bench
