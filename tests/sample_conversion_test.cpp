// The block conversion of the mix to 16-bit samples against the one-value
// conversion: clips, truncation, signed zeros, infinities and NaN, at every
// block length.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/evaluation.h"

using namespace lumbrisk;

namespace {

// Every block length must give exactly what the one-value conversion gives for each element, so a
// block path may batch the work but must not change rounding, clipping or the handling of NaN and
// infinities.
TEST(SampleConversion, BlockMatchesOneValueAtATime) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values just inside, on and past the int16 limits (32767.5, -32768.5) show rounding against
    // truncation at the clip. The huge, subnormal and NaN inputs take the same comparison as the
    // rest.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 0.9f,
                                 -0.9f,
                                 1.9f,
                                 -1.9f,
                                 32767.0f,
                                 32767.5f,
                                 32768.0f,
                                 -32768.0f,
                                 -32768.5f,
                                 -32769.0f,
                                 inf,
                                 -inf,
                                 3.0e38f,
                                 -3.0e38f,
                                 1.0e-40f,
                                 -1.0e-40f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -12345.67f};
    // A fixed seed keeps the 300 extra values the same on every run. Their range is about twice
    // the int16 span, so many of them clip.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> wide(-70000.0f, 70000.0f);
    for (int i = 0; i < 300; ++i)
        values.push_back(wide(rng));
    // Steps by one up to 20, then by 37 (20, 57, 94, ... 316), so every short length is tried and
    // the longer ones fall on no round block size.
    for (int count = 1; count <= static_cast<int>(values.size()); count += count < 20 ? 1 : 37) {
        // Sized exactly `count`, so the conversion may write only the first `count` outputs.
        std::vector<std::int16_t> out(count);
        toSamples16(values.data(), out.data(), count);
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(out[k], toSample16(values[k])) << "value " << values[k] << " of " << count;
    }
}

}  // namespace
