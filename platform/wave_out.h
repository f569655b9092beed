// The wave output device as the block ring sees it: one looping ring of
// interleaved 16-bit stereo frames, played from its start once written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace lumbrisk {

class WaveOut {
  public:
    virtual ~WaveOut() = default;

    // Opens the default output for 16-bit stereo at 44100 Hz, paused. 0 on
    // success, else a non-zero code; `errorText` then says why.
    virtual int open() = 0;
    // Describes the ring the device will loop over; it must outlive the device.
    virtual int prepare(std::span<const std::int16_t> ring) = 0;
    // Starts playing the ring from its first frame, round and round.
    virtual void write() = 0;
    // Called after the ring was written, so the device's reader sees what
    // was written (the ring itself carries no synchronisation).
    virtual void ringWritten() {}
    // Frames played since `write` or since the last `reset`.
    virtual std::uint64_t position() = 0;
    // Stops at once; no frame is read from the ring after it returns, and
    // the position is 0 again.
    virtual void reset() = 0;
    virtual void close() = 0;
    virtual std::string errorText() const = 0;
    // A hint for the user when the device cannot be opened; may be empty.
    virtual std::string unavailableAdvice() const { return {}; }
};

// The platform's device for the default output, closed.
std::unique_ptr<WaveOut> makeDefaultWaveOut();

}  // namespace lumbrisk
