// The render-cost model: the frame of the song (tick rate, chunk rate, lanes)
// here, each machine's own work in its unit type's cost hook.
#include "engine/cost_estimate.h"

#include <algorithm>
#include <vector>

#include "engine/factory.h"
#include "engine/song.h"
#include "engine/tempo_map.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

// Processor seconds of the evaluation around the units.
constexpr double perMachineCall = 2e-7;  // pulling a machine and mixing its inputs, per chunk
constexpr double perInputFrame = 2e-9;   // mixing one input, per frame
constexpr double perRowApplied = 3e-7;   // merging one row into a machine's blocks
constexpr double perSongOpened = 0.03;   // a program's start and the song's checks
constexpr double perMachineMade = 2e-5;  // making and initialising a unit
constexpr double perByteMade = 1e-9;     // the memory it takes, cleared

// The shortest tick the song can reach, in frames: every tempo row counts,
// whether the lane plays it or not.
std::int32_t shortestTick(const SongData& song) {
    const MasterData& master = song.master;
    const std::vector<std::uint8_t> start = tempoBlock(master.beatsPerMinute, master.ticksPerBeat);
    std::int32_t shortest = startTempo(start.data()).tickFrames;
    for (const PatternData& p : master.patterns)
        for (const RowData& r : p.rows)
            if (r.global.size() >= tempoBlockSize)
                shortest = std::min(shortest, rowTempo(r.global.data(), start.data()).tickFrames);
    return std::max<std::int32_t>(shortest, 1);
}

}  // namespace

RenderCost estimateRenderCost(const SongData& song) {
    RenderCost cost;
    cost.initSeconds = perSongOpened;
    const double ticksPerSecond = static_cast<double>(sampleRate) / shortestTick(song);
    // A chunk ends at every tick boundary and at every block boundary.
    const double callsPerSecond = ticksPerSecond + static_cast<double>(sampleRate) / framesPerBlock;
    std::vector<int> lanes(song.machines.size() + 1, 0);
    for (const SequenceTrackData& t : song.tracks)
        if (t.machine < lanes.size()) ++lanes[t.machine];
    // The master's lane: a tempo row per tick.
    cost.secondsPerSecond += ticksPerSecond * lanes[0] * perRowApplied;
    for (std::size_t i = 0; i < song.machines.size(); ++i) {
        const MachineData& m = song.machines[i];
        const CostContext context{ticksPerSecond, callsPerSecond, lanes[i + 1]};
        cost.secondsPerSecond += callsPerSecond * perMachineCall +
                                 perInputFrame * static_cast<double>(m.inputs.size()) * sampleRate +
                                 ticksPerSecond * context.lanes * perRowApplied;
        const UnitDescriptor* d = unitDescriptor(m.type);
        if (d == nullptr) continue;
        cost.initSeconds += perMachineMade;
        if (d->memoryBytes != nullptr)
            cost.initSeconds += perByteMade * static_cast<double>(d->memoryBytes(m.staticData));
        if (d->cost == nullptr) continue;
        const UnitCost own = d->cost(m, context);
        cost.initSeconds += own.initSeconds;
        cost.secondsPerSecond += own.secondsPerSecond;
    }
    return cost;
}

}  // namespace lumbrisk
