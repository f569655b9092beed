// The loaded song: machines, patterns, lanes, outputs, sequence tracks and the
// play position. Everything that changes while a song plays lives here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/unit.h"

namespace lumbrisk {

constexpr int sampleRate = 44100;
constexpr int framesPerBlock = 128;
constexpr int maxChunkFrames = 128;
constexpr int lanesPerMachine = 8;
constexpr int maxInputs = 64;
constexpr int maxOutputs = 64;
// Not a limit of the format (its count is 16 bits) but of what an image from
// outside may ask of memory: a modulated delay alone holds a megabyte.
constexpr int maxMachines = 512;
constexpr std::int32_t maxTempoProduct = sampleRate * 60;
// What an image from outside may hold in all, over all machines and tracks:
// sequence events, and pattern rows counted by what each may cost as song
// text (a gain, a global byte, a track byte, the row itself), so that any
// valid image turns into song text of bounded size that compiles back. The
// song compiler keeps to the same bounds.
constexpr std::size_t maxSongEvents = std::size_t{1} << 20;
constexpr std::size_t patternRowCost(std::size_t inputCount, std::size_t globalBytes,
                                     std::size_t trackBytes) {
    return 32 * inputCount + 24 * globalBytes + 8 * trackBytes + 100;
}
constexpr std::size_t maxPatternCost = std::size_t{64} << 20;

struct PatternRow {
    const std::uint8_t* gainColumn = nullptr;  // inputCount little-endian i16, in the image
    const std::uint8_t* globalParams = nullptr;
    const std::uint8_t* trackParams = nullptr;
};

struct Pattern {
    std::uint16_t rowCount = 0;
    std::vector<PatternRow> rows;
};

struct SequenceEvent {
    std::int32_t tick;
    std::uint32_t code;
};

constexpr std::uint32_t eventMute = 0;
constexpr std::uint32_t eventStop = 1;
constexpr std::uint32_t eventFirstPattern = 16;

struct SequenceTrack {
    std::uint16_t machine = 0;
    int lane = 0;
    std::vector<SequenceEvent> events;
    // The events' indices sorted by tick (as an unsigned tick, keeping list
    // order among equal ticks) and the first one not yet due, so that a tick
    // looks only at its own events (`indexSequence`).
    std::vector<std::uint32_t> byTick;
    std::size_t nextEvent = 0;
};

enum class EvalState : std::uint8_t { Pending, Ready, Silent };

struct Machine {
    std::uint8_t type = 0;
    const std::uint8_t* masterBlock = nullptr;
    const std::uint8_t* staticData = nullptr;
    std::uint16_t staticSize = 0;
    std::uint16_t trackCount = 0;
    PatternRow defaults;
    std::vector<Pattern> patterns;
    std::vector<Machine*> inputs;
    std::vector<float> inputGains;
    std::int32_t inputCount = 0;
    std::int32_t laneCount = 0;
    std::unique_ptr<Unit> unit;
    std::array<const Pattern*, lanesPerMachine> lanePattern{};
    std::array<std::uint16_t, lanesPerMachine> laneRow{};
    std::int32_t muted = 0;
    // Auditioning (the song session's mute and solo); unlike `muted` no
    // sequence event changes them. `forcedMute` silences the machine's output
    // everywhere; `inputCut[i]` keeps input i out of this machine alone (a
    // solo hears an effect's output, not its dry inputs elsewhere).
    bool forcedMute = false;
    std::vector<std::uint8_t> inputCut;  // one per input
    std::int32_t rowsApplied = 0;
    EvalState evalState = EvalState::Pending;
    alignas(64) std::array<float, 2 * maxChunkFrames> buffer{};
    double profileClocks = 0;
    double profileSamples = 0;
};

struct MasterOutput {
    Machine* machine = nullptr;
    float gainLeft = 0;
    float gainRight = 0;
    bool cut = false;  // left out of the mix by a solo
};

struct Song {
    std::vector<std::uint8_t> image;  // the restored image the song refers into
    std::vector<std::unique_ptr<Machine>> machines;
    std::vector<MasterOutput> outputs;
    std::uint32_t songLength = 0;
    std::vector<SequenceTrack> tracks;
    // Sparse ParamBlocks expanded at load time.
    std::vector<std::unique_ptr<std::uint8_t[]>> ownedBlocks;

    // Play position.
    std::uint32_t currentTick = 0;
    std::int32_t tickPosition = 0;
    std::int32_t samplesPerTick = 0;
    std::int32_t songEnded = 0;

    alignas(64) std::array<float, 2 * maxChunkFrames> mixBuffer{};

    // Machines without inputs whose units run side by side at the start of
    // every chunk, one list per unit type that can (see `planUnitGroups`).
    std::vector<std::vector<Machine*>> unitGroups;

    Machine& master() { return *machines[0]; }
};

}  // namespace lumbrisk
