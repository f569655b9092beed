// A rough, pessimistic estimate of what rendering a song costs, read from the
// image alone, so that a song from outside cannot make a render run for hours
// unnoticed. The figures are processor seconds on a current x86 core.
#pragma once

#include <span>

#include "engine/song_data.h"

namespace lumbrisk {

struct RenderCost {
    double initSeconds = 0;       // sample programs run before the first frame
    double secondsPerSecond = 0;  // per second of audio, at the song's busiest
};

// Every fungus counted with all its voices sounding at the widest unison any
// of its rows asks for, every tick at the shortest tick length any tempo row
// sets, every sample program step over the longest sample it can meet.
RenderCost estimateRenderCost(const SongData& song);

// The parts of the model that read a unit type's own bytes (defined beside
// the units, units/cost_model.cpp): a fungus's voices times the widest
// unison any of its blocks asks for, and the processor seconds a sample
// program takes before the first frame.
int fungusSoundingCopies(const MachineData& machine);
double samplegenProgramWork(std::span<const std::uint8_t> program);

// What a render may cost without --max-cost: ten minutes of one core.
constexpr double defaultRenderBudgetSeconds = 600;

}  // namespace lumbrisk
