// The cost model behind the renderer's budget. Its constants lie a few times
// above what the heaviest forms of each kind of work were measured to take
// (a fungus at full load: 16 voices of 16 copies of 3 oscillators spent 0.1 s
// per second of audio on the AVX-512 path; the portable path is slower).
#include "engine/cost_estimate.h"

#include <algorithm>
#include <vector>

#include "engine/factory.h"
#include "engine/song.h"
#include "engine/unit_type.h"
#include "engine/tempo_map.h"

namespace lumbrisk {

namespace {

// Processor seconds per unit of work.
constexpr double perOscillatorSample = 4e-9;    // one unison copy of one oscillator
constexpr double perUnitCall = 4e-7;            // one `process` or `update` call
constexpr double perEffectFrame = 1.5e-7;       // an effect's work per frame

constexpr int fungusOscillators = 3;
constexpr int fungusOversampling = 2;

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
    const double ticksPerSecond = static_cast<double>(sampleRate) / shortestTick(song);
    // A chunk ends at every tick boundary and at every block boundary.
    const double callsPerSecond = ticksPerSecond + static_cast<double>(sampleRate) / framesPerBlock;
    std::vector<int> lanes(song.machines.size() + 1, 0);
    for (const SequenceTrackData& t : song.tracks)
        if (t.machine < lanes.size()) ++lanes[t.machine];
    for (std::size_t i = 0; i < song.machines.size(); ++i) {
        const MachineData& m = song.machines[i];
        double perSecond = callsPerSecond * perUnitCall;
        // Every lane may apply a row at every tick.
        perSecond += ticksPerSecond * lanes[i + 1] * perUnitCall;
        if (m.type == static_cast<std::uint8_t>(UnitType::fungus)) {
            perSecond += perOscillatorSample * fungusSoundingCopies(m) *
                         fungusOscillators * fungusOversampling * sampleRate;
        } else {
            perSecond += perEffectFrame * sampleRate;
        }
        if (m.type == static_cast<std::uint8_t>(UnitType::samplegen))
            cost.initSeconds += samplegenProgramWork(m.staticData);
        cost.secondsPerSecond += perSecond;
    }
    return cost;
}

}  // namespace lumbrisk
