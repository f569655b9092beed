// The `sdist` unit: clipper, slew-rate limiter and gain, then a resonant
// filter whose cutoff an envelope sweeps.
#pragma once

#include <cstdint>

#include "dsp/envelope.h"
#include "dsp/table_filter.h"
#include "engine/unit.h"
#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor sdistDescriptor;

// Static data: empty (no envelope) or exactly one envelope definition.
std::optional<StaticDataError> checkSdistStatic(std::span<const std::uint8_t> data);

class SdistUnit final : public Unit {
  public:
    SdistUnit();
    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;

    // Until the first row sets them the fields pass the input through: no
    // clipping, no slew limit a 16-bit signal can reach, unity gain, filter off.
    float clipAmount = 0.0f;
    TableFilter filter;
    float cutoffBase = 0.0f;
    float resonance = 0.0f;
    float envelopeDepth = 0.0f;
    float slewLimit = 65536.0f;
    float upperThreshold = 0.0f;
    float lowerThreshold = 0.0f;
    float outputGain = 1.0f;
    float previousLeft = 0.0f;
    float previousRight = 0.0f;
    EnvelopeRuntime envelope;
    EnvelopeDefinition envelopeDefinition;
    float velocity = 0.0f;
    std::uint8_t soundingFlag = 0;
};

}  // namespace lumbrisk
