// Ticks, sequence events, the master's tempo lane and pattern rows.
#include "engine/sequencer.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/evaluation.h"
#include "engine/factory.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

void advanceLane(Machine& m, int lane) {
    ++m.laneRow[lane];
    if (m.laneRow[lane] >= m.lanePattern[lane]->rowCount) m.lanePattern[lane] = nullptr;
}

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

void applyTempoRow(Song& song) {
    Machine& master = song.master();
    const Pattern* pattern = master.lanePattern[0];
    if (pattern == nullptr) return;
    const std::uint8_t* row = pattern->rows[master.laneRow[0]].globalParams;
    // Fields a row leaves out fall back to the song's initial tempo, not to
    // whatever an earlier row set.
    std::uint32_t bpm = readU16(row + 2);
    std::uint32_t tpb = row[4];
    if (bpm == 0xFFFF) bpm = readU16(master.masterBlock + 2);
    if (tpb == 0xFF) tpb = master.masterBlock[4];
    song.samplesPerTick = tickLengthFor(bpm, tpb);
    advanceLane(master, 0);
}

}  // namespace

bool startTick(Song& song) {
    if (song.currentTick >= song.songLength) {
        song.songEnded = 1;
        return false;
    }
    for (const SequenceTrack& track : song.tracks) {
        Machine& m = *song.machines[track.machine];
        for (const SequenceEvent& e : track.events) {
            if (static_cast<std::uint32_t>(e.tick) == song.currentTick)
                applyEvent(m, track.lane, e.code);
        }
    }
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
        for (int i = 0; i < m.inputCount; ++i) {
            const std::int16_t g = readI16(row.gainColumn + 2 * i);
            if (g != -1) m.inputGains[i] = static_cast<float>(g / 16384.0);
        }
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
