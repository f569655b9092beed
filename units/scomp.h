// The `scomp` unit: a stereo compressor whose level follower listens to an
// optionally filtered copy of the input.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/table_filter.h"
#include "engine/unit.h"
#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor scompDescriptor;

class ScompUnit final : public Unit {
  public:
    static constexpr int maxFrames = 256;

    ScompUnit();
    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;

    // The gain for the current `detectorLevel` in compress mode; may raise a
    // level below the floor to the floor.
    double gain();

    // Until the first row sets them the fields make a unit that passes its
    // input through: detector output with the filter off, unity makeup.
    std::int32_t mode = 0;
    TableFilter detectorFilter;
    float cutoff = 0.0f;
    float resonance = 0.0f;
    double invRatio = 1.0;
    double threshold = 1.0;
    double invThreshold = 1.0;
    double attack = 1.0;
    double release = 1.0;
    double detectorLevel = 1.0;
    double knee = 0.0;
    double kneeFloor = 1.0;
    double kneeA = 0.0, kneeB = 1.0, kneeC = 0.0;
    float makeup = 1.0f;
    std::array<float, 2 * maxFrames> detectorBuffer{};
};

}  // namespace lumbrisk
