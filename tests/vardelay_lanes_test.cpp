// The modulated delay with left and right in two lanes against its one
// channel at a time form: the same bits through swept, tiny and overlong
// delays, decaying lines, silence and settings changes.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "song_fixtures.h"
#include "units/vardelay.h"

using namespace lumbrisk;
using lumbrisk::testing::expectProcessMatchesPlain;
using lumbrisk::testing::twinUnits;

namespace {

TEST(VardelayLanes, MatchOneChannelAtATime) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 254);
    std::uniform_int_distribution<int> frames(1, 128);
    // Short delays read frames written in the same call; long ones reach the
    // line's limit.
    const std::uint16_t amplitudes[] = {0, 1, 40, 900, 30000, 65534};
    const std::uint16_t bases[] = {0, 1, 20, 300, 9000, 65534};
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_real_distribution<float> loud(-32768.0f, 32768.0f);
    std::uniform_real_distribution<float> quiet(-1e-36f, 1e-36f);  // subnormal echoes
    std::int32_t samplesPerTick = 5512;
    auto units = twinUnits<VardelayUnit>(samplesPerTick);
    std::vector<std::uint8_t> global(8);
    for (int call = 0; call < 3000; ++call) {
        if (call % 150 == 0) {
            const std::uint16_t amplitude = amplitudes[pick(rng)];
            const std::uint16_t base = bases[pick(rng)];
            global = {static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(amplitude & 0xFF),
                      static_cast<std::uint8_t>(amplitude >> 8),
                      static_cast<std::uint8_t>(base & 0xFF),
                      static_cast<std::uint8_t>(base >> 8),
                      static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng)),
                      static_cast<std::uint8_t>(byte(rng))};
            for (auto& u : units) {
                u->globalParams = global.data();
                u->update();
            }
        }
        const int n = frames(rng);
        const bool hasInput = call % 9 < 6;
        const bool isQuiet = call % 5 == 0;
        std::vector<float> input(2 * n);
        for (float& x : input)
            x = isQuiet ? quiet(rng) : loud(rng);
        ASSERT_NO_FATAL_FAILURE(expectProcessMatchesPlain(units, input, n, hasInput, call));
    }
    EXPECT_TRUE(units[0]->line == units[1]->line);
}

}  // namespace
