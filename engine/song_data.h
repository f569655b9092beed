// A song image as plain, editable data: what the image builder writes and the
// checked image reader gives back. Blocks are held whole (0xFF = no change);
// the writer picks each block's smallest encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumbrisk {

struct InputData {
    std::int32_t machine = 0;
    float gain = 1.0f;
    std::uint8_t byte = 0;  // stored in the image, never read by the player
};

struct RowData {
    std::vector<std::int16_t> gains;   // one per input; -1 leaves the gain
    std::vector<std::uint8_t> global;  // G bytes (master: the 5-byte tempo block)
    std::vector<std::uint8_t> track;   // T x trackCount bytes
};

struct PatternData {
    std::uint8_t flag = 0;
    std::vector<RowData> rows;
};

struct OutputData {
    std::int32_t machine = 0;
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
};

struct MachineData {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> staticData;
    std::uint16_t trackCount = 0;
    std::vector<std::uint8_t> defaultGlobal;  // G bytes
    std::vector<std::uint8_t> defaultTrack;   // T x trackCount bytes
    std::vector<InputData> inputs;
    std::vector<PatternData> patterns;
};

struct MasterData {
    std::uint16_t unused = 0;
    std::uint16_t beatsPerMinute = 120;
    std::uint8_t ticksPerBeat = 4;
    std::vector<OutputData> outputs;
    std::vector<PatternData> patterns;  // rows carry 5-byte tempo blocks
};

struct SequenceEventData {
    std::int32_t tick = 0;
    std::uint32_t code = 0;
};

struct SequenceTrackData {
    std::uint16_t machine = 0;
    std::vector<SequenceEventData> events;
};

struct SongData {
    MasterData master;
    std::vector<MachineData> machines;  // machines 1 ... N-1 (index 0 here is machine 1)
    std::int32_t header0 = 0;
    std::int32_t header1 = 0;
    std::uint32_t songLength = 0;
    std::vector<SequenceTrackData> tracks;
};

// The 5-byte master tempo block; 0xFFFF / 0xFF leave a field at the song's start tempo.
std::vector<std::uint8_t> tempoBlock(std::uint16_t beatsPerMinute, std::uint8_t ticksPerBeat,
                                     std::uint16_t unused = 0);

}  // namespace lumbrisk

namespace lumbrisk {

// A machine of `type` with all-0xFF default blocks of the right sizes.
MachineData newMachine(std::uint8_t type, std::uint16_t trackCount = 0);
// A row for `machine` that changes nothing (gains -1, blocks all 0xFF).
RowData newRow(const MachineData& machine);
// A master row that sets the given tempo (0xFFFF / 0xFF: the start tempo).
RowData newTempoRow(std::uint16_t beatsPerMinute, std::uint8_t ticksPerBeat);

}  // namespace lumbrisk
