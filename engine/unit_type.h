// One description per unit type: what the loader, factory, validator, song
// compiler and decompiler need to know about it, in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dsp/static_data_error.h"
#include "engine/unit.h"

namespace lumbrisk {

struct MachineData;

enum class UnitType : std::uint8_t {
    master = 0,
    fungus = 1,
    scomp = 2,
    sdist = 3,
    parameq = 4,
    sreverb = 5,
    vardelay = 6,
    samplegen = 7,
    span = 8,
};
constexpr int unitTypeCount = 9;

// How the song text writes a parameter's value.
enum class ValueForm : std::uint8_t {
    number,  // the raw integer
    note,    // fungus-style note byte: C-4, A#3, off, or a number
    named,   // one of `valueNames` (index = value), or a number
};

// What one step of a time-like parameter lasts, for values written in
// musical or physical units.
enum class TimeStep : std::uint8_t {
    none,
    row128,       // 1/128 of a row (a row is a tick)
    tenthMs,      // 0.1 ms
};

struct ParamInfo {
    std::string_view name;
    std::uint16_t offset;    // within the global block, or within one track's bytes
    std::uint8_t width;      // 1 or 2 (little-endian u16)
    std::uint16_t noChange;  // the marker that leaves the parameter as it is
    ValueForm form = ValueForm::number;
    std::span<const std::string_view> valueNames = {};
    // For the song author's reference: what the value does, how a value v
    // maps to a quantity (with its unit), and what a new machine starts with
    // before any block sets the parameter.
    std::string_view meaning = {};
    std::string_view mapping = {};
    std::string_view startsAs = {};
    TimeStep time = TimeStep::none;
};

// How the static data block is laid out, for the song compiler.
enum class StaticForm : std::uint8_t {
    none,           // no static data
    envelopes,      // `staticEnvelopeCount` envelope definitions back to back
    sampleProgram,  // a samplegen program
};

// What the render-cost model knows of a machine's surroundings, for a unit
// type's own cost hook.
struct CostContext {
    double ticksPerSecond = 0;  // at the shortest tick any tempo row sets
    double callsPerSecond = 0;  // `process` calls: a chunk ends at each tick and block
    int lanes = 0;              // sequence tracks that may apply this machine's rows
};

// Processor seconds (on a current x86 core, pessimistically).
struct UnitCost {
    double initSeconds = 0;       // before the first frame
    double secondsPerSecond = 0;  // per second of audio, at the busiest the data allows
};

// A level byte that decides whether a machine passes any sound: while every
// block leaves it at `silent` (or never sets it), the output is silence.
struct OutputLevel {
    std::uint16_t offset;  // within the global block
    std::uint8_t silent;   // the value that means a level of 0
    std::string_view name;
};

struct UnitDescriptor {
    UnitType type;
    std::string_view name;
    std::uint16_t globalSize;  // G
    std::uint16_t trackSize;   // T (per track)
    std::uint16_t maxTracks;   // validator limit on `trackCount`
    // Constructs the unit; null while the type is not available in this build.
    std::unique_ptr<Unit> (*create)() = nullptr;
    // Checks static data from outside; null means "any bytes are fine".
    std::optional<StaticDataError> (*checkStatic)(std::span<const std::uint8_t> data) = nullptr;
    std::span<const ParamInfo> globalParams = {};
    std::span<const ParamInfo> trackParams = {};
    StaticForm staticForm = StaticForm::none;
    std::uint8_t staticEnvelopeCount = 0;
    std::span<const std::string_view> envelopeNames = {};
    // `process` without input of `count` units of this type side by side, with
    // the bits of one call after the other; `sounding[i]` receives unit i's
    // result and `work[i]` how much of the group's work was unit i's (in any
    // measure: the profile shares the group's time out in these proportions).
    // Null when the type has no such form.
    void (*processGroup)(Unit* const* units, float* const* buffers, bool* sounding, double* work,
                         int count, int frames) = nullptr;
    // The most a unit of this type can cost with this machine's data: every
    // row its lanes may apply (note starts, envelope triggers, recomputed
    // coefficients), its per-sample work and what it computes before the
    // first frame. The render-cost estimate is the sum of these.
    UnitCost (*cost)(const MachineData& machine, const CostContext& context) = nullptr;
    // The global bytes that set the output level, for the song warnings.
    std::span<const OutputLevel> outputLevels = {};
    // The memory one unit of this type holds once made and initialised with
    // `staticData` (the object and what it allocates), for the memory budget
    // of a song from outside. Null for a type that makes no units.
    std::size_t (*memoryBytes)(std::span<const std::uint8_t> staticData) = nullptr;
};

// The descriptor of a type byte, or null when the byte names no type.
const UnitDescriptor* unitDescriptor(std::uint8_t type);
const UnitDescriptor* unitDescriptorByName(std::string_view name);
std::string_view unitTypeName(std::uint8_t type);

}  // namespace lumbrisk
