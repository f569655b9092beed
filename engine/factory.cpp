// Unit creation in machine index order: construction, init, track count,
// defaults and the first update, each unit complete before the next.
#include "engine/factory.h"

#include "engine/evaluation.h"
#include "engine/tempo_map.h"
#include "engine/unit_type.h"

namespace lumbrisk {

// The division truncates toward zero, giving a whole number of frames per tick.
std::int32_t tickLengthFor(std::uint32_t beatsPerMinute, std::uint32_t ticksPerBeat) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(maxTempoProduct) /
                                     (beatsPerMinute * ticksPerBeat));
}

std::unique_ptr<Unit> createUnit(std::uint8_t type) {
    const UnitDescriptor* d = unitDescriptor(type);
    if (d == nullptr || d->create == nullptr) return nullptr;
    return d->create();
}

void createUnits(Song& song) {
    // The tick length is set before any unit exists, because each unit is handed its address
    // rather than its value.
    song.samplesPerTick = startTempo(song.master().masterBlock).tickFrames;
    // Index 0 is the master, which gets no unit here. Every other unit is fully set up before the
    // next one is created.
    for (std::size_t i = 1; i < song.machines.size(); ++i) {
        Machine& m = *song.machines[i];
        const UnitDescriptor* d = unitDescriptor(m.type);
        m.unit = createUnit(m.type);
        Unit& unit = *m.unit;
        unit.attachTickLength(&song.samplesPerTick);
        unit.init(m.staticData, m.staticSize);
        // Track parameters are set only for types with a track block, and only after the track
        // count is known.
        if (d->trackSize > 0) {
            unit.setTrackCount(m.trackCount);
            unit.trackParams = m.defaults.trackParams;
        }
        unit.globalParams = m.defaults.globalParams;
        // update runs once, after both default blocks are in place.
        unit.update();
        m.lanePattern.fill(nullptr);
        m.muted = 0;
    }
    song.master().lanePattern.fill(nullptr);
    song.currentTick = 0;
    // Grouping runs last because it skips machines whose unit is still null.
    planUnitGroups(song);
}

}  // namespace lumbrisk
