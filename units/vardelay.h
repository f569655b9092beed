// The `vardelay` unit: a stereo delay line whose delay time a sine oscillator
// sweeps, with feedback and separate dry and wet levels.
#pragma once

#include <array>
#include <cstdint>

#include "engine/unit.h"
#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor vardelayDescriptor;

// ln(0.01 / 32768): how far a full-scale echo falls before it counts as gone.
inline constexpr double echoDecayLog = -15.002377894387271;

// Samples to keep running after the input stops, for a largest delay
// 2A + B and a feedback gain.
std::int32_t vardelayTailSamples(double amplitude, double baseDelay, float feedback);

class VardelayUnit final : public Unit {
  public:
    static constexpr std::int32_t lineFrames = 131072;
    // The longest delay the line can serve: both interpolated frames stay
    // within one wrap of the write frame. Longer delays are held here.
    static constexpr double maxDelay = lineFrames - 1;

    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;
    // The same one channel at a time: what `process` must match.
    bool processPlain(float* buffer, int frames, bool hasInput);

    double phaseIncrement = 0.0;
    double amplitude = 0.0;
    double baseDelay = 0.0;
    float feedback = 0.0f;
    float dry = 0.0f;
    float wet = 0.0f;
    double phase = 0.0;
    std::array<float, 2 * lineFrames> line{};
    std::int32_t writeFrame = 0;
    std::uint8_t idle = 1;
    std::int32_t tailSamples = 10;
    std::int32_t silentSamples = 0;
    // The farthest back any setting so far reads, in frames: a state saved
    // after every setting was seen keeps only that much of the line.
    std::int32_t reachSeen = 0;

  private:
    bool run(float* buffer, int frames, bool hasInput, bool paired);
};

}  // namespace lumbrisk
