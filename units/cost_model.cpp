// The parts of the render-cost model (engine/cost_estimate.h) that read a
// unit type's own bytes.
#include "engine/cost_estimate.h"

#include <algorithm>
#include <array>

#include "units/fungus.h"
#include "units/samplegen_program.h"

namespace lumbrisk {

namespace {

constexpr std::size_t fungusUnisonByte = 45;
// Processor seconds per sample of a sample program's steps.
constexpr double perFilterStepSample = 1.2e-7;  // a filter step
constexpr double perOtherStepSample = 3e-8;     // the other steps

}  // namespace

int fungusSoundingCopies(const MachineData& m) {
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
    return fungusMaxVoices * widest;
}

// Samples a program's steps touch: a step that writes a slot makes it that
// long; a filter or a combination runs over what its slot holds.
double samplegenProgramWork(std::span<const std::uint8_t> program) {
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

}  // namespace lumbrisk
