// The wave output device over SDL2's audio subsystem: SDL's callback copies
// from the ring at the play position and counts the frames it has taken.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "platform/wave_out.h"

namespace lumbrisk {

class SdlWaveOut final : public WaveOut {
  public:
    enum ErrorCode : int { initFailed = 1, openFailed = 2, badRing = 3 };

    SdlWaveOut() = default;
    SdlWaveOut(const SdlWaveOut&) = delete;
    SdlWaveOut& operator=(const SdlWaveOut&) = delete;
    ~SdlWaveOut() override;

    int open() override;
    int prepare(std::span<const std::int16_t> ring) override;
    void write() override;
    void ringWritten() override { written_.fetch_add(1, std::memory_order_release); }
    std::uint64_t position() override;
    void reset() override;
    void close() override;
    std::string errorText() const override { return error_; }
    std::string unavailableAdvice() const override {
        return "to play without a sound device, set SDL_AUDIODRIVER=dummy";
    }

  private:
    static void SDLCALL fill(void* self, Uint8* stream, int length);

    SDL_AudioDeviceID device_ = 0;
    const std::int16_t* ring_ = nullptr;
    std::uint64_t ringFrames_ = 0;
    std::atomic<std::uint64_t> played_{0};
    std::atomic<std::uint64_t> written_{0};
    std::string error_;
};

}  // namespace lumbrisk
