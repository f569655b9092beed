// The cost model behind the renderer's budget. Its constants lie a few times
// above what the heaviest forms of each kind of work were measured to take
// (a fungus at full load: 16 voices of 16 copies of 3 oscillators spent 0.1 s
// per second of audio on the AVX-512 path; the portable path is slower).
#include "tools/render/render_cost.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/factory.h"
#include "engine/song.h"
#include "engine/unit_type.h"
#include "units/fungus.h"
#include "units/samplegen_program.h"

namespace lumbrisk {

namespace {

// Processor seconds per unit of work.
constexpr double perOscillatorSample = 4e-9;    // one unison copy of one oscillator
constexpr double perUnitCall = 4e-7;            // one `process` or `update` call
constexpr double perEffectFrame = 1.5e-7;       // an effect's work per frame
constexpr double perFilterStepSample = 1.2e-7;  // a sample program's filter step
constexpr double perOtherStepSample = 3e-8;     // its other steps

constexpr int fungusOscillators = 3;
constexpr int fungusOversampling = 2;
constexpr std::size_t fungusUnisonByte = 45;

int widestUnison(const MachineData& m) {
    int widest = 1;
    auto look = [&](const std::vector<std::uint8_t>& global) {
        if (global.size() <= fungusUnisonByte) return;
        const int v = global[fungusUnisonByte];
        if (v >= 1 && v <= fungusMaxUnison) widest = std::max(widest, v);
    };
    look(m.defaultGlobal);
    for (const PatternData& p : m.patterns)
        for (const RowData& r : p.rows)
            look(r.global);
    return widest;
}

// The shortest tick the song can reach, in frames.
std::int32_t shortestTick(const SongData& song) {
    const MasterData& master = song.master;
    std::int32_t shortest = tickLengthFor(master.beatsPerMinute, master.ticksPerBeat);
    for (const PatternData& p : master.patterns) {
        for (const RowData& r : p.rows) {
            if (r.global.size() < 5) continue;
            std::uint32_t bpm = static_cast<std::uint32_t>(r.global[2] | (r.global[3] << 8));
            std::uint32_t tpb = r.global[4];
            if (bpm == 0xFFFF) bpm = master.beatsPerMinute;
            if (tpb == 0xFF) tpb = master.ticksPerBeat;
            shortest = std::min(shortest, tickLengthFor(bpm, tpb));
        }
    }
    return std::max<std::int32_t>(shortest, 1);
}

// Samples a program's steps touch: a step that writes a slot makes it that
// long; a filter or a combination runs over what its slot holds.
double programWork(std::span<const std::uint8_t> program) {
    std::array<double, sampleSlotCount> length{};
    double work = 0;
    SampleProgramReader reader(program);
    SampleStep step;
    auto slotLength = [&](std::int8_t slot) {
        return slot >= 0 && slot < sampleSlotCount ? length[slot] : 0.0;
    };
    while (reader.next(step)) {
        switch (static_cast<SampleOpcode>(step.opcode)) {
            case SampleOpcode::generate:
                if (step.generate.slot >= 0 && step.generate.slot < sampleSlotCount)
                    length[step.generate.slot] = step.generate.length;
                work += perOtherStepSample * step.generate.length;
                break;
            case SampleOpcode::envelopeFill:
                if (step.envelopeFill.slot >= 0 && step.envelopeFill.slot < sampleSlotCount)
                    length[step.envelopeFill.slot] = step.envelopeFill.length;
                work += perOtherStepSample * step.envelopeFill.length;
                break;
            case SampleOpcode::combine:
                work += perOtherStepSample * std::min(slotLength(step.combine.source),
                                                      slotLength(step.combine.destination));
                break;
            case SampleOpcode::filter:
                work += perFilterStepSample * slotLength(step.filter.slot);
                break;
        }
    }
    return work;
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
            perSecond += perOscillatorSample * fungusMaxVoices * widestUnison(m) *
                         fungusOscillators * fungusOversampling * sampleRate;
        } else {
            perSecond += perEffectFrame * sampleRate;
        }
        if (m.type == static_cast<std::uint8_t>(UnitType::samplegen))
            cost.initSeconds += programWork(m.staticData);
        cost.secondsPerSecond += perSecond;
    }
    return cost;
}

}  // namespace lumbrisk
