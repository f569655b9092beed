// Saving and restoring a playing song, one field list for both directions.
#include "engine/song_state.h"

#include <cstring>

#include "engine/sequencer.h"
#include "engine/unit_state.h"

namespace lumbrisk {

namespace {

// A lane's pattern as its index among the machine's patterns, -1 for none.
std::int32_t patternIndex(const Machine& m, int lane) {
    const Pattern* p = m.lanePattern[lane];
    // The pointer's distance from the first pattern is its index.
    return p == nullptr ? -1 : static_cast<std::int32_t>(p - m.patterns.data());
}

void transferLanes(StateWriter& w, const Machine& m) {
    for (int lane = 0; lane < lanesPerMachine; ++lane)
        w.value(patternIndex(m, lane));
}

// Any negative index reads as no pattern; one at or past the pattern count fails the reader and
// leaves the lane empty instead of pointing outside.
void transferLanes(StateReader& r, Machine& m) {
    for (int lane = 0; lane < lanesPerMachine; ++lane) {
        std::int32_t index = -1;
        r.value(index);
        if (index >= static_cast<std::int32_t>(m.patterns.size())) {
            r.fail();
            index = -1;
        }
        m.lanePattern[lane] = index < 0 ? nullptr : &m.patterns[static_cast<std::size_t>(index)];
    }
}

// One template for writing and reading keeps both directions in the same field order; the byTick
// index is not stored, only each track's cursor into it.
template <typename Io, typename S>
void transferSequencer(Io& io, S& song) {
    transferState(io, song.currentTick, song.tickPosition, song.samplesPerTick, song.songEnded);
    transferShape(io, static_cast<std::int32_t>(song.tracks.size()));
    for (auto& track : song.tracks)
        transferState(io, track.nextEvent);
    transferFloats(io, song.mixBuffer.data(), song.mixBuffer.size());
}

template <typename Io, typename M>
void transferMachine(Io& io, M& m) {
    transferLanes(io, m);
    transferShape(io, m.inputCount);
    transferValues(io, m.inputGains.data(), m.inputGains.size());
    transferState(io, m.laneRow, m.muted, m.rowsApplied, m.evalState);
    transferFloats(io, m.buffer.data(), m.buffer.size());
}

}  // namespace

bool saveSongState(const Song& song, std::vector<std::uint8_t>& out, SongStateBytes* bytes,
                   bool settingsSeen) {
    // Where this state starts in `out`, so a failing unit can cut `out` back to what it held.
    const std::size_t start = out.size();
    StateWriter w(out, settingsSeen);
    transferShape(w, static_cast<std::int32_t>(song.machines.size()));
    transferSequencer(w, song);
    for (const auto& m : song.machines)
        transferMachine(w, *m);
    std::size_t unitsBytes = 0;
    // Units start from machine 1; the master's unit is not saved.
    for (std::size_t i = 1; i < song.machines.size(); ++i) {
        const Machine& m = *song.machines[i];
        // Each unit's state behind its length, so that a restore can tell
        // that the unit took exactly what it wrote.
        const std::size_t at = out.size();
        // A zero placeholder for the length, patched below once the unit has written; memcpy
        // stores it in the host's byte order.
        w.value(std::uint32_t{0});
        if (m.unit == nullptr || !m.unit->saveState(w)) {
            out.resize(start);
            return false;
        }
        const auto length = static_cast<std::uint32_t>(out.size() - at - sizeof(std::uint32_t));
        std::memcpy(out.data() + at, &length, sizeof length);
        // Per-type counts include the 4-byte length; what all units take is subtracted so `song`
        // holds the rest.
        if (bytes != nullptr && m.type < unitTypeCount) bytes->units[m.type] += out.size() - at;
        unitsBytes += out.size() - at;
    }
    if (bytes != nullptr) bytes->song += out.size() - start - unitsBytes;
    return true;
}

bool restoreSongState(Song& song, std::span<const std::uint8_t> state) {
    StateReader r(state);
    // The machine count is checked before anything in the song is overwritten.
    transferShape(r, static_cast<std::int32_t>(song.machines.size()));
    if (!r.ok()) return false;
    transferSequencer(r, song);
    for (auto& m : song.machines)
        transferMachine(r, *m);
    // Stops at the first failure; a unit must read exactly its stored length, no more (take) and
    // no less (atEnd).
    for (std::size_t i = 1; i < song.machines.size() && r.ok(); ++i) {
        Machine& m = *song.machines[i];
        std::uint32_t length = 0;
        r.value(length);
        // The unit reads its own stretch, and all of it.
        StateReader unitState(r.take(length));
        if (!r.ok() || m.unit == nullptr || !m.unit->restoreState(unitState) ||
            !unitState.atEnd())
            return false;
    }
    // Bytes left over also reject the state.
    return r.ok() && r.atEnd();
}

void seeEveryRow(Song& song) {
    // Each tick fires events and the master's tempo row in startTick, then gives every machine
    // with a unit its rows; nothing is rendered, and the loop ends with songEnded set.
    while (startTick(song))
        for (std::size_t i = 1; i < song.machines.size(); ++i)
            if (song.machines[i]->unit != nullptr) applyRows(*song.machines[i]);
}

}  // namespace lumbrisk
