// The abstract signal processor behind every non-master machine, and the
// contract the engine keeps with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbrisk {

class StateReader;
class StateWriter;

class Unit {
  public:
    // The engine points these at ParamBlocks before `update`; a Unit may keep
    // the pointers, the blocks live as long as the song.
    std::int32_t trackCount = 0;
    const std::uint8_t* globalParams = nullptr;
    const std::uint8_t* trackParams = nullptr;

    // Static data of the machine; the validator has checked it against the
    // unit's own layout for images that did not come from our build. The size
    // is passed so a unit can never read past the block.
    virtual void init(const std::uint8_t* staticData, std::size_t staticSize) = 0;
    // Takes over the blocks `globalParams` and `trackParams` point at.
    virtual void update() = 0;
    // Processes `frames` (1..128) interleaved stereo frames in place; returns
    // false when the output of this chunk is silence.
    virtual bool process(float* buffer, int frames, bool hasInput) = 0;
    virtual void setTrackCount(int n) { trackCount = n; }
    virtual ~Unit() = default;

    // Everything `process` and `update` carry from one chunk to the next,
    // written so that `restoreState` on a unit made the same way (type,
    // static data, track count) continues with the same bits. What `init`
    // alone makes (generated samples, tables, envelope definitions) stays
    // out. A unit that cannot returns false, and its song cannot be
    // snapshot. A restore that does not fit returns false.
    virtual bool saveState(StateWriter&) const { return false; }
    virtual bool restoreState(StateReader&) { return false; }

    // The current tick length in output frames, owned by the song the unit
    // belongs to (so two songs can play side by side in one process).
    std::int32_t samplesPerTick() const { return *tickLength_; }
    void attachTickLength(const std::int32_t* tickLength) { tickLength_ = tickLength; }

  private:
    const std::int32_t* tickLength_ = nullptr;
};

}  // namespace lumbrisk
