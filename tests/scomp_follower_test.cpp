// The compressor's block loop against the follower and gain applied one
// frame at a time: the same bits through loud bursts, near silence under the
// level floor, and every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "song_fixtures.h"
#include "units/scomp.h"

using namespace lumbrisk;
using lumbrisk::testing::twinUnits;

namespace {

// One frame at a time, as the follower and the gain are defined.
void plainFrames(ScompUnit& u, float* buffer, int frames) {
    for (int j = 0; j < frames; ++j) {
        float* out = buffer + 2 * j;
        const double x = std::max(std::fabs(static_cast<double>(out[0])),
                                  std::fabs(static_cast<double>(out[1]))) *
                         3.0517578125e-05;
        u.detectorLevel += (x - u.detectorLevel) * (x > u.detectorLevel ? u.attack : u.release);
        if (u.mode == 1) {
            const double g = u.gain();
            out[0] = static_cast<float>(out[0] * g);
            out[1] = static_cast<float>(out[1] * g);
        }
    }
}

TEST(ScompFollower, BlockLoopMatchesFrameByFrame) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> byte(0, 254);
    std::uniform_int_distribution<int> time(1, 300);
    std::uniform_int_distribution<int> frames(1, 128);
    std::uniform_real_distribution<float> loud(-32768.0f, 32768.0f);
    std::uniform_real_distribution<float> faint(-0.01f, 0.01f);  // below the level floor
    std::int32_t samplesPerTick = 5512;
    auto units = twinUnits<ScompUnit>(samplesPerTick);
    ScompUnit& unit = *units[0];
    ScompUnit& plain = *units[1];
    std::array<std::uint8_t, 12> global{};
    int floored = 0;
    for (int call = 0; call < 4000; ++call) {
        if (call % 200 == 0) {
            // The filter stays off: the detector is the input itself.
            global = {4,
                      0,
                      0,
                      static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng) % 60),
                      0,
                      0,
                      0,
                      0,
                      static_cast<std::uint8_t>(byte(rng) % 30),
                      static_cast<std::uint8_t>(call % 600 == 0 ? 1 : byte(rng) % 3)};
            const auto attack = static_cast<std::uint16_t>(time(rng));
            const auto release = static_cast<std::uint16_t>(time(rng));
            global[6] = static_cast<std::uint8_t>(attack), global[7] = attack >> 8;
            global[8] = static_cast<std::uint8_t>(release), global[9] = release >> 8;
            for (ScompUnit* u : {&unit, &plain}) {
                u->globalParams = global.data();
                u->update();
            }
        }
        const int n = frames(rng);
        const bool isFaint = (call / 40) % 3 == 0;
        std::vector<float> a(2 * n);
        for (float& x : a)
            x = isFaint ? faint(rng) : loud(rng);
        std::vector<float> b = a;
        ASSERT_TRUE(unit.process(a.data(), n, true));
        plainFrames(plain, b.data(), n);
        for (int k = 0; k < 2 * n; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a[k]), std::bit_cast<std::uint32_t>(b[k]))
                << "call " << call << " value " << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(unit.detectorLevel),
                  std::bit_cast<std::uint64_t>(plain.detectorLevel))
            << "call " << call;
        floored += unit.detectorLevel == 0.000001;
    }
    // The faint stretches reach the floor.
    EXPECT_GT(floored, 0);
}

}  // namespace
