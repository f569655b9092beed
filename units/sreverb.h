// The `sreverb` unit: a stereo reverberator built from two banks of damped
// feedback combs and allpass chains fed by the mono sum of its input.
#pragma once

#include <array>
#include <cstdint>

#include "engine/unit.h"
#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor sreverbDescriptor;

struct ReverbComb {
    float feedback = 0.0f;
    float filterStore = 0.0f;
    float damp1 = 0.0f;
    float damp2 = 0.0f;
    float* delayLine = nullptr;
    std::int32_t size = 0;
    std::int32_t index = 0;
};

struct ReverbAllpass {
    float feedback = 0.0f;
    float* delayLine = nullptr;
    std::int32_t size = 0;
    std::int32_t index = 0;
};

// The parameter mappings of the global bytes.
float reverbRoomSize(std::uint8_t v);
float reverbDamping(std::uint8_t v);
float reverbWet(std::uint8_t v);
float reverbDry(std::uint8_t v);
float reverbWidth(std::uint8_t v);
// Samples of tail after the input stops, for a room size.
std::int32_t reverbTailLength(float roomSize);

// The ways `process` can run its blocks, all with the same bits: `automatic`
// is the fastest the processor supports; tests and benchmarks name the others.
enum class ReverbPath { automatic, avx512, portable };
bool reverbPathSupported(ReverbPath path);

class SreverbUnit final : public Unit {
  public:
    static constexpr int combCount = 8;
    static constexpr int allpassCount = 4;
    // The right channel's lines are this much longer than the left's.
    static constexpr int stereoSpread = 23;
    static constexpr std::array<std::int32_t, combCount> combSizes{1116, 1188, 1277, 1356,
                                                                   1422, 1491, 1557, 1617};
    static constexpr std::array<std::int32_t, allpassCount> allpassSizes{556, 441, 341, 225};
    static constexpr int storageSize = 25450;
    // Frames processed as one block: fewer than the shortest comb line.
    static constexpr int combBlock = 128;
    static_assert(combBlock < 1116);

    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;
    // Up to `combBlock` frames.
    void processBlock(float* buffer, int frames, bool hasInput);
    // The same one frame and one comb at a time: what `process` must match.
    bool processPlain(float* buffer, int frames, bool hasInput);

    float roomSize = 0.0f;
    float damping = 0.0f;
    float wet = 0.0f;
    float width = 0.0f;
    float wet1 = 0.0f;
    float wet2 = 0.0f;
    float dry = 0.0f;
    std::array<ReverbComb, combCount> combLeft{};
    std::array<ReverbComb, combCount> combRight{};
    std::array<ReverbAllpass, allpassCount> allpassLeft{};
    std::array<ReverbAllpass, allpassCount> allpassRight{};
    std::array<float, storageSize> storage{};
    std::int32_t tailLength = 0;
    std::int32_t tailRemaining = 0;
    // A path the processor lacks runs as `automatic`.
    ReverbPath path = ReverbPath::automatic;
};

}  // namespace lumbrisk
