// Where a song's ticks fall in frames and beats: the master's tempo lane read
// once, without rendering. The sequencer, the song session, the live player
// and the cost estimate all take their tempo from here.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/song.h"

namespace lumbrisk {

// The master's 5-byte tempo block (its defaults and every row of its
// patterns): beats per minute at byte 2 (little-endian u16), ticks per beat
// at byte 4. In a row, 0xFFFF / 0xFF fall back to the song's start tempo.
constexpr std::size_t tempoBeatsPerMinuteByte = 2;
constexpr std::size_t tempoTicksPerBeatByte = 4;
constexpr std::size_t tempoBlockSize = 5;

struct Tempo {
    std::uint32_t beatsPerMinute = 120;
    std::uint32_t ticksPerBeat = 4;
    std::int32_t tickFrames = 5512;  // frames a tick lasts
    bool operator==(const Tempo&) const = default;
};

Tempo tempoOf(std::uint32_t beatsPerMinute, std::uint32_t ticksPerBeat);
// The song's start tempo from the master's default block.
Tempo startTempo(const std::uint8_t* masterBlock);
// The tempo a master row sets (fields it leaves out: the start tempo's).
Tempo rowTempo(const std::uint8_t* row, const std::uint8_t* masterBlock);

class TempoMap {
  public:
    TempoMap() = default;
    // From a loaded song (its patterns and sequence; its play position is
    // not looked at).
    explicit TempoMap(const Song& song);

    std::uint32_t songLength() const { return songLength_; }
    std::uint64_t lengthFrames() const { return lengthFrames_; }
    // The song's start tempo: bars and beats are counted in its ticks.
    Tempo start() const { return start_; }

    // The frame at which `tick` begins; the song's length at or past its end.
    std::uint64_t frameAtTick(std::uint64_t tick) const;
    // The tick playing at `frame`; the song's length at or past its end.
    std::uint32_t tickAt(std::uint64_t frame) const;
    // Beats from the start (a tick is 1 / ticks-per-beat of a beat at its own
    // tempo), fractional within a tick; the whole song's at or past its end.
    double beatAt(std::uint64_t frame) const;
    // The tempo of the tick playing at `frame` (the last tick's past the end).
    Tempo tempoAt(std::uint64_t frame) const;
    // The shortest tick any part of the song plays, in frames.
    std::int32_t shortestTick() const { return shortestTick_; }

  private:
    // Ticks played in one stretch: either rows of one master pattern, one a
    // tick from `row`, or ticks all of one tempo (`pattern` < 0).
    struct Segment {
        std::uint32_t tick = 0;
        std::uint32_t ticks = 0;
        std::uint64_t frame = 0;
        double beat = 0;
        std::int32_t pattern = -1;
        std::uint32_t row = 0;
        Tempo tempo;
    };
    // Per master pattern: each row's tempo and the frames and beats before it.
    struct PatternTimes {
        std::vector<Tempo> tempo;
        std::vector<std::uint64_t> frames;  // rows + 1
        std::vector<double> beats;          // rows + 1
    };

    void play(std::uint32_t ticks);
    void append(Segment s, std::uint64_t frames, double beats);
    const Segment& segmentAt(std::uint64_t frame) const;
    // Ticks into `s` at which `frame` lies (frame within s).
    std::uint32_t ticksInto(const Segment& s, std::uint64_t frame) const;
    std::uint64_t framesInto(const Segment& s, std::uint32_t ticks) const;
    double beatsInto(const Segment& s, std::uint32_t ticks) const;
    Tempo tempoInto(const Segment& s, std::uint32_t ticks) const;

    std::vector<PatternTimes> patterns_;
    std::vector<Segment> segments_;
    Tempo start_;
    std::uint32_t songLength_ = 0;
    std::uint64_t lengthFrames_ = 0;
    double lengthBeats_ = 0;
    std::int32_t shortestTick_ = 0;
    // While building: where the lane is.
    std::uint32_t tick_ = 0;
    std::int32_t pattern_ = -1;
    std::uint32_t row_ = 0;
    Tempo tempo_;
};

}  // namespace lumbrisk
