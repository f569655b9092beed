// A rough, pessimistic estimate of what rendering a song costs, read from the
// image alone, so that a song from outside cannot make a render run for hours
// unnoticed. The figures are processor seconds on a current x86 core.
// Every program that opens songs from outside checks it: lumbrisk-render, the
// C interface (lumbrisk_open's cost limit) and the session's OpenLimits.
#pragma once

#include "engine/song_data.h"

namespace lumbrisk {

struct RenderCost {
    double initSeconds = 0;       // making the units, sample programs: before the first frame
    double secondsPerSecond = 0;  // per second of audio, at the song's busiest
};

// The sum of every machine's own cost (its type's `UnitDescriptor::cost`,
// beside the unit, so the model follows the unit), with every tick at the
// shortest tick length any tempo row sets, every lane applying a row at every
// tick and the rows' costs at the dearest row a machine holds.
RenderCost estimateRenderCost(const SongData& song);

// What a render may cost without --max-cost: ten minutes of one core.
constexpr double defaultRenderBudgetSeconds = 600;

}  // namespace lumbrisk
