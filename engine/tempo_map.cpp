// The tempo map: the master's lane 0 followed event by event; a pattern's
// rows are summed once, so a long lane costs no more than its events.
#include "engine/tempo_map.h"

#include <algorithm>

#include "engine/byte_order.h"
#include "engine/factory.h"

namespace lumbrisk {

Tempo tempoOf(std::uint32_t beatsPerMinute, std::uint32_t ticksPerBeat) {
    return {beatsPerMinute, ticksPerBeat, tickLengthFor(beatsPerMinute, ticksPerBeat)};
}

Tempo startTempo(const std::uint8_t* masterBlock) {
    return tempoOf(readU16(masterBlock + tempoBeatsPerMinuteByte),
                   masterBlock[tempoTicksPerBeatByte]);
}

// A row with 0xFFFF and 6 in a song starting at 120 and 4 gives 120 and 6, even after an earlier
// row set 140.
Tempo rowTempo(const std::uint8_t* row, const std::uint8_t* masterBlock) {
    // Fields a row leaves out fall back to the song's initial tempo, not to
    // whatever an earlier row set.
    std::uint32_t bpm = readU16(row + tempoBeatsPerMinuteByte);
    std::uint32_t tpb = row[tempoTicksPerBeatByte];
    if (bpm == 0xFFFF) bpm = readU16(masterBlock + tempoBeatsPerMinuteByte);
    if (tpb == 0xFF) tpb = masterBlock[tempoTicksPerBeatByte];
    return tempoOf(bpm, tpb);
}

TempoMap::TempoMap(const Song& song) {
    const Machine& master = *song.machines[0];
    start_ = tempo_ = startTempo(master.masterBlock);
    shortestTick_ = start_.tickFrames;
    songLength_ = song.songLength;
    patterns_.resize(master.patterns.size());
    for (std::size_t p = 0; p < master.patterns.size(); ++p) {
        const Pattern& pattern = master.patterns[p];
        PatternTimes& t = patterns_[p];
        // Prefix sums with one entry more than rows: rows of 5512 and 4000 frames give frames {0,
        // 5512, 9512}; each row adds 1 / ticksPerBeat beats.
        t.frames.push_back(0);
        t.beats.push_back(0);
        for (std::size_t r = 0; r < pattern.rowCount; ++r) {
            const Tempo tempo = rowTempo(pattern.rows[r].globalParams, master.masterBlock);
            t.tempo.push_back(tempo);
            t.frames.push_back(t.frames.back() + static_cast<std::uint64_t>(tempo.tickFrames));
            t.beats.push_back(t.beats.back() + 1.0 / tempo.ticksPerBeat);
        }
    }

    // Lane 0 of the master is its first sequence track; only its rows set the
    // tempo. Events match their tick as an unsigned number; events of one
    // tick keep their list order.
    std::vector<SequenceEvent> events;
    // Every track on master lane 0 overwrites `events`, so with several the last one's events are
    // used.
    for (const SequenceTrack& track : song.tracks)
        if (track.machine == 0 && track.lane == 0) events = track.events;
    const auto tickOf = [](const SequenceEvent& e) { return static_cast<std::uint32_t>(e.tick); };
    // Stable sort by unsigned tick, as in indexSequence, so the map follows the order the
    // sequencer fires in.
    std::stable_sort(events.begin(), events.end(),
                     [&](const auto& a, const auto& b) { return tickOf(a) < tickOf(b); });
    for (const SequenceEvent& e : events) {
        const std::uint32_t at = tickOf(e);
        // Sorted, so the first event at or past the song's length ends the walk; the rest never
        // play.
        if (at >= songLength_) break;
        // Plays the ticks up to the event under the lane as it stands; events sharing a tick call
        // it with 0, which does nothing.
        play(at - tick_);
        // Mute and codes 2 to 15 leave the lane alone, since only the lane's pattern sets the
        // tempo.
        if (e.code == eventStop) {
            pattern_ = -1;
        } else if (e.code >= eventFirstPattern) {
            const std::uint32_t p = e.code - eventFirstPattern;
            // A pattern out of range or with no rows counts as none, so the tempo holds.
            pattern_ = p < patterns_.size() && !patterns_[p].tempo.empty()
                           ? static_cast<std::int32_t>(p)
                           : -1;
            row_ = 0;
        }
    }
    // Plays on to the song's length, so segments cover every tick from 0.
    play(songLength_ - tick_);
}

void TempoMap::append(Segment s, std::uint64_t frames, double beats) {
    // Each segment begins where the last ended, so segments stay sorted by frame and by tick for
    // the binary searches.
    s.frame = lengthFrames_;
    s.beat = lengthBeats_;
    segments_.push_back(s);
    lengthFrames_ += frames;
    lengthBeats_ += beats;
    tick_ += s.ticks;
}

void TempoMap::play(std::uint32_t ticks) {
    if (ticks == 0) return;
    if (pattern_ >= 0) {
        const PatternTimes& t = patterns_[static_cast<std::size_t>(pattern_)];
        const auto rows = static_cast<std::uint32_t>(t.tempo.size());
        // A 4-row pattern at row 1 asked for 10 ticks plays rows 1 to 3 as one segment, ends the
        // pattern, then 7 ticks at row 3's tempo.
        const std::uint32_t n = std::min(ticks, rows - row_);
        Segment s;
        s.tick = tick_;
        s.ticks = n;
        s.pattern = pattern_;
        s.row = row_;
        for (std::uint32_t r = row_; r < row_ + n; ++r)
            shortestTick_ = std::min(shortestTick_, t.tempo[r].tickFrames);
        append(s, t.frames[row_ + n] - t.frames[row_], t.beats[row_ + n] - t.beats[row_]);
        // The last row's tempo holds after the pattern ends, as samplesPerTick does in the
        // sequencer when the lane is empty.
        tempo_ = t.tempo[row_ + n - 1];
        row_ += n;
        ticks -= n;
        if (row_ == rows) pattern_ = -1;
        if (ticks == 0) return;
    }
    Segment s;
    s.tick = tick_;
    s.ticks = ticks;
    s.tempo = tempo_;
    append(s, std::uint64_t{ticks} * static_cast<std::uint64_t>(tempo_.tickFrames),
           static_cast<double>(ticks) / tempo_.ticksPerBeat);
}

std::uint64_t TempoMap::framesInto(const Segment& s, std::uint32_t ticks) const {
    // Constant tempo multiplies; a pattern segment takes the difference of prefix sums from its
    // start row.
    if (s.pattern < 0) return std::uint64_t{ticks} * static_cast<std::uint64_t>(s.tempo.tickFrames);
    const PatternTimes& t = patterns_[static_cast<std::size_t>(s.pattern)];
    return t.frames[s.row + ticks] - t.frames[s.row];
}

double TempoMap::beatsInto(const Segment& s, std::uint32_t ticks) const {
    if (s.pattern < 0) return static_cast<double>(ticks) / s.tempo.ticksPerBeat;
    const PatternTimes& t = patterns_[static_cast<std::size_t>(s.pattern)];
    return t.beats[s.row + ticks] - t.beats[s.row];
}

Tempo TempoMap::tempoInto(const Segment& s, std::uint32_t ticks) const {
    if (s.pattern < 0) return s.tempo;
    return patterns_[static_cast<std::size_t>(s.pattern)].tempo[s.row + ticks];
}

std::uint32_t TempoMap::ticksInto(const Segment& s, std::uint64_t frame) const {
    const std::uint64_t into = frame - s.frame;
    if (s.pattern < 0)
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(into / static_cast<std::uint64_t>(s.tempo.tickFrames),
                                    s.ticks - 1));
    const PatternTimes& t = patterns_[static_cast<std::size_t>(s.pattern)];
    const auto first = t.frames.begin() + s.row;
    // Upper bound over the segment's row starts finds the first row starting after the frame; one
    // back is its row: with starts {0, 5512, 9512} and 6000 frames in, row 1.
    const auto after = std::upper_bound(first, first + s.ticks, *first + into);
    return static_cast<std::uint32_t>(after - first) - 1;
}

const TempoMap::Segment& TempoMap::segmentAt(std::uint64_t frame) const {
    // The last segment starting at or before `frame`; callers pass only frames below
    // lengthFrames_, so one exists.
    auto after = std::upper_bound(segments_.begin(), segments_.end(), frame,
                                  [](std::uint64_t f, const Segment& s) { return f < s.frame; });
    return *(after - 1);  // the first segment starts at frame 0
}

std::uint64_t TempoMap::frameAtTick(std::uint64_t tick) const {
    if (tick >= songLength_) return lengthFrames_;
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](std::uint64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *(after - 1);
    return s.frame + framesInto(s, static_cast<std::uint32_t>(tick - s.tick));
}

std::uint32_t TempoMap::tickAt(std::uint64_t frame) const {
    if (frame >= lengthFrames_) return songLength_;
    const Segment& s = segmentAt(frame);
    return s.tick + ticksInto(s, frame);
}

double TempoMap::beatAt(std::uint64_t frame) const {
    if (frame >= lengthFrames_) return lengthBeats_;
    const Segment& s = segmentAt(frame);
    const std::uint32_t k = ticksInto(s, frame);
    const Tempo tempo = tempoInto(s, k);
    const std::uint64_t tickStart = s.frame + framesInto(s, k);
    // Beats up to the tick's start plus the fraction of it: 2756 frames into a 5512-frame tick at
    // 4 ticks per beat adds 2756 / 22048 = 0.125.
    return s.beat + beatsInto(s, k) +
           static_cast<double>(frame - tickStart) /
               (static_cast<double>(tempo.tickFrames) * tempo.ticksPerBeat);
}

Tempo TempoMap::tempoAt(std::uint64_t frame) const {
    // A song 0 ticks long has no segments; its start tempo is returned.
    if (segments_.empty()) return start_;
    if (frame >= lengthFrames_) {
        const Segment& last = segments_.back();
        return tempoInto(last, last.ticks - 1);
    }
    const Segment& s = segmentAt(frame);
    return tempoInto(s, ticksInto(s, frame));
}

}  // namespace lumbrisk
