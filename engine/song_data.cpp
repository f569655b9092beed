// Constructors of well-formed `SongData` pieces.
#include "engine/song_data.h"

#include "engine/unit_type.h"

namespace lumbrisk {

std::vector<std::uint8_t> tempoBlock(std::uint16_t beatsPerMinute, std::uint8_t ticksPerBeat,
                                     std::uint16_t unused) {
    // Bytes 0-1 hold `unused` and 2-3 beats per minute, both little-endian, and byte 4 ticks per
    // beat: 120 and 4 give {0, 0, 0x78, 0, 4}.
    return {static_cast<std::uint8_t>(unused & 0xFF), static_cast<std::uint8_t>(unused >> 8),
            static_cast<std::uint8_t>(beatsPerMinute & 0xFF),
            static_cast<std::uint8_t>(beatsPerMinute >> 8), ticksPerBeat};
}

MachineData newMachine(std::uint8_t type, std::uint16_t trackCount) {
    MachineData m;
    m.type = type;
    m.trackCount = trackCount;
    const UnitDescriptor* d = unitDescriptor(type);
    // Sizes come from the type's descriptor: G global bytes, and T bytes for each track.
    m.defaultGlobal.assign(d->globalSize, 0xFF);
    m.defaultTrack.assign(static_cast<std::size_t>(d->trackSize) * trackCount, 0xFF);
    return m;
}

RowData newRow(const MachineData& machine) {
    RowData row;
    // Sized to match the machine's inputs and default blocks, so the row fits that machine.
    row.gains.assign(machine.inputs.size(), -1);
    row.global.assign(machine.defaultGlobal.size(), 0xFF);
    row.track.assign(machine.defaultTrack.size(), 0xFF);
    return row;
}

RowData newTempoRow(std::uint16_t beatsPerMinute, std::uint8_t ticksPerBeat) {
    // Gains and track bytes stay empty; only the 5-byte tempo block is filled, with `unused` 0.
    RowData row;
    row.global = tempoBlock(beatsPerMinute, ticksPerBeat);
    return row;
}

}  // namespace lumbrisk
