/*
 * Checks that the span unit's single global byte, read by update through globalParams, sets four
 * pan weights, and that process mixes an interleaved stereo buffer with them. Byte 64 passes each
 * side straight through, bytes 107 and 200 send both inputs right, and bytes 21 and 0 send both
 * left. Byte 85 splits the left input nearly in half. A byte of 255 keeps the weights, and process
 * reports whether it produced sound.
 */
#include "units/span.h"

#include <gtest/gtest.h>

using namespace lumbrisk;

namespace {

struct PanCase {
    std::uint8_t byte;
    float leftFromLeft, leftFromRight, rightFromLeft, rightFromRight;
};

class SpanPanLaw : public ::testing::TestWithParam<PanCase> {};

TEST_P(SpanPanLaw, WeightsFollowThePanLaw) {
    const PanCase c = GetParam();
    SpanUnit unit;
    unit.init(nullptr, 0);
    unit.globalParams = &c.byte;
    unit.update();
    EXPECT_NEAR(unit.leftFromLeft, c.leftFromLeft, 1e-5);
    EXPECT_NEAR(unit.leftFromRight, c.leftFromRight, 1e-5);
    EXPECT_NEAR(unit.rightFromLeft, c.rightFromLeft, 1e-5);
    EXPECT_NEAR(unit.rightFromRight, c.rightFromRight, 1e-5);

    // The outputs always sum to the inputs.
    float buffer[4] = {1000.0f, -250.0f, 3.0f, 7.0f};
    ASSERT_TRUE(unit.process(buffer, 2, true));
    // Frames are interleaved: frame 0 holds left 1000 and right -250, so its two outputs must add
    // up to 750.
    EXPECT_NEAR(buffer[0] + buffer[1], 750.0f, 1e-3);
    EXPECT_NEAR(buffer[2] + buffer[3], 10.0f, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SpanPanLaw,
                         ::testing::Values(PanCase{64, 1, 0, 0, 1}, PanCase{107, 0, 0, 1, 1},
                                           PanCase{200, 0, 0, 1, 1}, PanCase{21, 1, 1, 0, 0},
                                           PanCase{0, 1, 1, 0, 0},
                                           PanCase{85, 0.50780f, 0, 0.49220f, 1}));

TEST(Span, NoChangeByteKeepsWeightsAndSilenceWithoutInput) {
    SpanUnit unit;
    std::uint8_t right = 127;
    unit.globalParams = &right;
    unit.update();
    std::uint8_t keep = 255;
    unit.globalParams = &keep;
    unit.update();
    EXPECT_EQ(unit.leftFromLeft, 0.0f);
    EXPECT_EQ(unit.rightFromRight, 1.0f);

    float buffer[2] = {5.0f, 6.0f};
    // Without input, process returns false and leaves the buffer as it was.
    EXPECT_FALSE(unit.process(buffer, 1, false));
    EXPECT_EQ(buffer[0], 5.0f);  // left unchanged
    float silent[2] = {0.0f, 0.0f};
    EXPECT_TRUE(unit.process(silent, 1, true));  // input present: sounding, even if silent
}

}  // namespace
