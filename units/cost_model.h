// The shared pieces of the units' cost hooks (`UnitDescriptor::cost`): the
// price of each kind of work and the bounds read from a machine's data. The
// prices lie a few times above what each kind of work was measured to take
// on a current x86 core (bench/cost_bench.cpp sets the estimate beside the
// measured time); the bounds (every lane applying its dearest row at every
// tick, envelopes walked as often as their segments allow) are what keep the
// estimate above the work of songs written to be slow.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/song.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"

namespace lumbrisk::cost {

// Processor seconds per unit of work.
constexpr double perUnitCall = 4e-7;          // a `process` call's fixed part
constexpr double perRowUpdate = 1e-6;         // an `update` reading a row's bytes
constexpr double perMathsCall = 8e-8;         // one pow, exp, tan or sin of dsp/maths
constexpr double perSegmentStart = 3 * perMathsCall;    // two pows and the set-up
constexpr double perSegmentTrigger = 2 * perMathsCall;  // a pow and the sums
// Building the shared tables a type needs on first use (counted for every
// machine of the type: only the first builds them, but which one is first
// depends on nothing the estimate looks at).
constexpr double oscillatorTablesSeconds = 0.05;  // wavetables and 88200 Hz filter table
constexpr double filterTableSeconds = 0.02;       // the 44100 Hz filter table
// A repeating part lasting at least 1 ms (a shorter one holds still) is
// walked at most this often per second of audio.
constexpr double loopWalksPerSecond = 1003;

// Rows a machine may apply per second: every lane, every tick.
double rowsPerSecond(const CostContext& context);

// An effect whose work is `perFrame` per frame and `perRow` per row applied.
UnitCost plainEffect(const CostContext& context, double perFrame, double perRow = perRowUpdate);

// The most tracks of any pattern row that set one of `fields`
// (to anything but its no-change marker): e.g. the notes a row can start.
int mostTracksSetting(const MachineData& machine, std::size_t trackSize,
                      std::span<const ParamInfo> fields);
// Whether any pattern row sets the global byte at `offset`.
bool anyRowSetsGlobal(const MachineData& machine, std::size_t offset, std::uint8_t noChange);

// The segment counts of `count` envelope definitions back to back in `data`.
std::vector<int> envelopeSegmentCounts(std::span<const std::uint8_t> data, int count);
// Seconds per second `runtimes` envelope runtimes of `segments` segments,
// triggered `triggersPerSecond` times in all, spend on triggers and segment
// starts: a whole walk per trigger and per release, the repeating part of
// each at most once a millisecond (a shorter one holds still), and a start
// per runtime and call.
double envelopeSeconds(int segments, int runtimes, double triggersPerSecond,
                       double callsPerSecond);

// The seconds a samplegen program takes before the first frame.
double samplegenProgramWork(std::span<const std::uint8_t> program);

}  // namespace lumbrisk::cost
