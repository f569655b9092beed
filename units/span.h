// The `span` unit: a stereo panner that moves one channel into the other, so
// the sum of the outputs always equals the sum of the inputs.
#pragma once

#include "engine/unit.h"
#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor spanDescriptor;

class SpanUnit final : public Unit {
  public:
    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;

    // Weights of each input channel in each output channel; they start at the
    // centre position until a pan byte arrives.
    float leftFromLeft = 1.0f;
    float leftFromRight = 0.0f;
    float rightFromLeft = 0.0f;
    float rightFromRight = 1.0f;
};

}  // namespace lumbrisk
