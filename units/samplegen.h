// The `samplegen` unit: synthesizes one short sample from its sample program at
// `init` and plays it on up to 16 voices, started, stopped and delayed by the
// track bytes. The program's byte layout is described in samplegen_program.h.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "dsp/noise_generator.h"
#include "engine/unit.h"
#include "engine/unit_type.h"
#include "units/samplegen_program.h"

namespace lumbrisk {

extern const UnitDescriptor samplegenDescriptor;

struct SampleVoice {
    static constexpr std::uint8_t idle = 255;
    static constexpr std::int32_t nothingPending = std::numeric_limits<std::int32_t>::max();

    std::uint8_t state = idle;
    float gain = 0.0f;
    std::int32_t countdown = nothingPending;
    float pendingGain = 32768.0f;  // the gain of volume 128
    // The countdown also runs while nothing is pending and, after about 13.5
    // hours, "starts" whatever is pending: before any trigger that is a stop.
    std::uint8_t pendingState = idle;
    std::int32_t position = 0;
};

class SampleGenUnit final : public Unit {
  public:
    static constexpr int maxVoices = 16;
    static constexpr int bytesPerTrack = 3;

    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;
    void setTrackCount(int n) override;

    std::span<const float> slot(int i) const { return slots_[i]; }
    const SampleVoice& voice(int i) const { return voices_[i]; }
    int voiceCount() const { return voiceCount_; }

  private:
    SampleSlots slots_;
    NoiseGenerator noise_;
    int voiceCount_ = 0;  // the track count, at most `maxVoices`
    std::array<SampleVoice, maxVoices> voices_{};
};

}  // namespace lumbrisk
