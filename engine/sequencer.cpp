// Ticks, sequence events, the master's tempo lane and pattern rows.
#include "engine/sequencer.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/evaluation.h"
#include "engine/factory.h"
#include "engine/tempo_map.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

// Steps the lane to its next row; past the last row (row 4 of a 4-row pattern) the lane holds no
// pattern until an event starts one, which also resets the row.
void advanceLane(Machine& m, int lane) {
    ++m.laneRow[lane];
    if (m.laneRow[lane] >= m.lanePattern[lane]->rowCount) m.lanePattern[lane] = nullptr;
}

// Codes 2 to 15 do nothing; code 18 starts the machine's third pattern at its first row and lifts
// a mute.
void applyEvent(Machine& m, int lane, std::uint32_t code) {
    if (code == eventMute) {
        m.muted = 1;
    } else if (code == eventStop) {
        m.lanePattern[lane] = nullptr;
    } else if (code >= eventFirstPattern) {
        m.lanePattern[lane] = &m.patterns[code - eventFirstPattern];
        m.laneRow[lane] = 0;
        m.muted = 0;
    }
}

// Only the master's lane 0 sets the tempo; with no pattern playing there the previous
// samplesPerTick holds.
void applyTempoRow(Song& song) {
    Machine& master = song.master();
    const Pattern* pattern = master.lanePattern[0];
    if (pattern == nullptr) return;
    song.samplesPerTick =
        rowTempo(pattern->rows[master.laneRow[0]].globalParams, master.masterBlock).tickFrames;
    advanceLane(master, 0);
}

// Ticks compare unsigned, so a tick of -1 sorts after every other and, since currentTick stays
// below a 32-bit songLength, never fires.
std::uint32_t tickOf(const SequenceTrack& track, std::size_t k) {
    return static_cast<std::uint32_t>(track.events[track.byTick[k]].tick);
}

// Applies the track's events due at `tick`, in list order. The cursor moves
// forward with the ticks; any other step (a position set back) finds its
// place again by binary search.
void fireEvents(SequenceTrack& track, Machine& m, std::uint32_t tick) {
    // Sizes that differ mean the index no longer matches the events, so every event is checked
    // against the tick.
    if (track.byTick.size() != track.events.size()) {
        for (const SequenceEvent& e : track.events)
            if (static_cast<std::uint32_t>(e.tick) == tick) applyEvent(m, track.lane, e.code);
        return;
    }
    std::size_t k = track.nextEvent;
    // With ticks [0, 0, 4, 8] and the cursor at 2 after tick 0, ticks 1 to 4 all find it in place;
    // ticks 1 to 3 fire nothing.
    const bool inPlace = (k == 0 || tickOf(track, k - 1) < tick) &&
                         (k == track.byTick.size() || tickOf(track, k) >= tick);
    if (!inPlace) {
        // Lower bound: the first event whose tick is at least `tick`.
        std::size_t lo = 0, hi = track.byTick.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (tickOf(track, mid) < tick)
                lo = mid + 1;
            else
                hi = mid;
        }
        k = lo;
    }
    // Equal ticks keep list order from the stable sort; the cursor stops past them, ready for the
    // next tick.
    for (; k < track.byTick.size() && tickOf(track, k) == tick; ++k)
        applyEvent(m, track.lane, track.events[track.byTick[k]].code);
    track.nextEvent = k;
}

}  // namespace

void indexSequence(Song& song) {
    for (SequenceTrack& track : song.tracks) {
        track.byTick.resize(track.events.size());
        for (std::size_t i = 0; i < track.byTick.size(); ++i)
            track.byTick[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(track.byTick.begin(), track.byTick.end(),
                         [&](std::uint32_t a, std::uint32_t b) {
                             return static_cast<std::uint32_t>(track.events[a].tick) <
                                    static_cast<std::uint32_t>(track.events[b].tick);
                         });
        track.nextEvent = 0;
    }
}

bool startTick(Song& song) {
    if (song.currentTick >= song.songLength) {
        song.songEnded = 1;
        return false;
    }
    // Events fire before the tempo row, so a master pattern started at this tick sets this tick's
    // tempo.
    for (SequenceTrack& track : song.tracks)
        fireEvents(track, *song.machines[track.machine], song.currentTick);
    applyTempoRow(song);
    for (std::size_t i = 1; i < song.machines.size(); ++i)
        song.machines[i]->rowsApplied = 0;
    ++song.currentTick;
    return true;
}

void applyRows(Machine& m) {
    const bool hasTracks = unitDescriptor(m.type)->trackSize > 0;
    for (int lane = 0; lane < lanesPerMachine; ++lane) {
        const Pattern* pattern = m.lanePattern[lane];
        if (pattern == nullptr) continue;
        const PatternRow& row = pattern->rows[m.laneRow[lane]];
        // A gain of -1 leaves input i as it was; others scale by 1/16384, so 16384 gives 1.0 and
        // 8192 gives 0.5.
        for (int i = 0; i < m.inputCount; ++i) {
            const std::int16_t g = readI16(row.gainColumn + 2 * i);
            if (g != -1) m.inputGains[i] = static_cast<float>(g / 16384.0);
        }
        // Each lane updates the unit in turn, so after the loop the unit points at the last
        // playing lane's row; track params are set only for units with a track block.
        m.unit->globalParams = row.globalParams;
        if (hasTracks) m.unit->trackParams = row.trackParams;
        m.unit->update();
        advanceLane(m, lane);
    }
    m.rowsApplied = 1;
}

int renderFrames(Song& song, std::int16_t* out, int frames) {
    int written = 0;
    while (frames > 0) {
        if (song.tickPosition == 0 && !startTick(song)) break;
        // Chunks also stay within the machines' buffers when a caller asks
        // for more than one block at a time.
        const int n = std::min({frames, song.samplesPerTick - song.tickPosition, maxChunkFrames});
        song.tickPosition += n;
        if (song.tickPosition >= song.samplesPerTick) song.tickPosition = 0;
        frames -= n;
        renderChunk(song, out, n);
        out += 2 * n;
        written += n;
    }
    return written;
}

}  // namespace lumbrisk
