// The wave output device over the Windows waveform-audio API: the ring is
// cut into one prepared header per 128-frame block, and every header the
// device has played is queued again, so the device loops over the ring.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/wave_out.h"

namespace lumbrisk {

class WinmmWaveOut final : public WaveOut {
  public:
    WinmmWaveOut() = default;
    WinmmWaveOut(const WinmmWaveOut&) = delete;
    WinmmWaveOut& operator=(const WinmmWaveOut&) = delete;
    ~WinmmWaveOut() override;

    // Error codes are the API's own (MMSYSERR_*, WAVERR_*), all non-zero.
    int open() override;
    int prepare(std::span<const std::int16_t> ring) override;
    void write() override;
    // Also hands every header the device has finished back to it, in ring
    // order: the render thread's polls keep the device fed.
    std::uint64_t position() override;
    void reset() override;
    void close() override;
    std::string errorText() const override { return error_; }

  private:
    void requeuePlayed();
    void unprepare();
    int fail(MMRESULT code, const char* what);

    HWAVEOUT device_ = nullptr;
    std::vector<WAVEHDR> headers_;
    std::size_t nextHeader_ = 0;  // the next header the device will finish
    // Keeps `reset` and the render thread's requeueing apart without a lock:
    // each raises its own flag, then looks at the other's.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> requeueing_{false};
    std::string error_;
};

}  // namespace lumbrisk
