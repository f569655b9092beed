// The shared pieces of the units' cost hooks (units/cost_model.h).
#include "units/cost_model.h"

#include <algorithm>
#include <array>

#include "dsp/envelope.h"
#include "units/samplegen_program.h"

namespace lumbrisk::cost {

namespace {

// Processor seconds per sample of a sample program's steps.
constexpr double perFilterStepSample = 1.2e-7;  // a filter step
constexpr double perOtherStepSample = 3e-8;     // the other steps

// The blocks of every pattern row (the defaults are applied once, at the start).
template <typename Look>
void forEachBlock(const MachineData& m, bool global, Look look) {
    for (const PatternData& p : m.patterns)
        for (const RowData& r : p.rows)
            look(global ? r.global : r.track);
}

}  // namespace

// One row per lane per tick, so 24 ticks a second over 4 lanes gives 96 rows a second.
double rowsPerSecond(const CostContext& context) {
    return context.ticksPerSecond * context.lanes;
}

// A plain effect builds no tables, so its set-up part is 0, and its per-second part adds the frame
// work at the sample rate to the row work at the most rows a second.
UnitCost plainEffect(const CostContext& context, double perFrame, double perRow) {
    return {0, perFrame * sampleRate + perRow * rowsPerSecond(context)};
}

int mostTracksSetting(const MachineData& m, std::size_t trackSize,
                      std::span<const ParamInfo> fields) {
    int most = 0;
    forEachBlock(m, false, [&](const std::vector<std::uint8_t>& block) {
        int set = 0;
        // Only whole tracks that fit in the block are looked at: a 10-byte block with a track size
        // of 4 holds tracks 0 and 1, and its last 2 bytes are skipped. A track size of 0 counts
        // nothing.
        for (std::size_t t = 0; trackSize > 0 && (t + 1) * trackSize <= block.size(); ++t) {
            const std::uint8_t* bytes = block.data() + t * trackSize;
            for (const ParamInfo& f : fields) {
                // A field that would run past the end of the track is skipped rather than read out
                // of bounds.
                if (f.offset + f.width > trackSize) continue;
                // A two-byte field is little-endian: bytes 0x34 then 0x12 read as 0x1234.
                const int v = f.width == 2 ? bytes[f.offset] | bytes[f.offset + 1] << 8
                                           : bytes[f.offset];
                // A track counts once however many of its fields are set, hence the break.
                if (v != f.noChange) {
                    ++set;
                    break;
                }
            }
        }
        // The result is the largest count over all rows, and 0 when the machine has no patterns.
        most = std::max(most, set);
    });
    return most;
}

bool anyRowSetsGlobal(const MachineData& m, std::size_t offset, std::uint8_t noChange) {
    bool set = false;
    forEachBlock(m, true, [&](const std::vector<std::uint8_t>& block) {
        // A block too short to hold `offset` counts as not setting it.
        if (offset < block.size() && block[offset] != noChange) set = true;
    });
    return set;
}

std::vector<int> envelopeSegmentCounts(std::span<const std::uint8_t> data, int count) {
    std::vector<int> counts;
    std::size_t offset = 0;
    for (int e = 0; e < count; ++e) {
        EnvelopeDefinition d;
        // The shared offset carries each read on to the next definition. A negative segment count
        // is treated as none.
        readEnvelope(data, offset, d);
        counts.push_back(std::max(d.segmentCount, 0));
    }
    return counts;
}

double envelopeSeconds(int segments, int runtimes, double triggersPerSecond,
                       double callsPerSecond) {
    if (segments <= 0 || runtimes <= 0) return 0;
    // With 4 segments, 2 runtimes, 10 triggers and 100 calls a second: starts = 4 × (20 + 2 ×
    // 1003) + 200 = 8304, and the result is 8304 × 2.4e-7 + 40 × 1.6e-7 ≈ 0.0019994 s per second.
    const double starts = segments * (2 * triggersPerSecond + runtimes * loopWalksPerSecond) +
                          runtimes * callsPerSecond;
    return starts * perSegmentStart + segments * triggersPerSecond * perSegmentTrigger;
}

// Samples a program's steps touch: a step that writes a slot makes it that
// long; a filter or a combination runs over what its slot holds.
double samplegenProgramWork(std::span<const std::uint8_t> program) {
    // Every slot starts at length 0, so a filter or combination over a slot nothing has written
    // costs nothing.
    std::array<double, sampleSlotCount> length{};
    double work = 0;
    SampleProgramReader reader(program);
    SampleStep step;
    auto slotLength = [&](std::int8_t slot) {
        // A slot index outside the slot range counts as length 0 here, as it does for the writing
        // steps below.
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
                // A combination is priced over the shorter of its two slots.
                work += perOtherStepSample * std::min(slotLength(step.combine.source),
                                                      slotLength(step.combine.destination));
                break;
            // Any opcode other than these four adds no work.
            case SampleOpcode::filter:
                work += perFilterStepSample * slotLength(step.filter.slot);
                break;
        }
    }
    return work;
}

}  // namespace lumbrisk::cost
