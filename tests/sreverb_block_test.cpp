// The reverberator's block form against its frame-by-frame form: the same
// bits through input, silence, settings changes and every block length.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "song_fixtures.h"
#include "units/sreverb.h"

using namespace lumbrisk;
using lumbrisk::testing::expectProcessMatchesPlain;
using lumbrisk::testing::twinUnits;

namespace {

class SreverbBlocks : public ::testing::TestWithParam<ReverbPath> {};

TEST_P(SreverbBlocks, MatchFrameByFrame) {
    // A path the processor cannot run is skipped, not failed.
    if (!reverbPathSupported(GetParam())) GTEST_SKIP() << "the processor lacks this path";
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> sample(-30000.0f, 30000.0f);
    std::uniform_int_distribution<int> frames(1, 300);  // also beyond one block
    // Bytes start at 1, so room size and damping never receive 0, their no-change marker.
    std::uniform_int_distribution<int> byte(1, 255);
    std::int32_t samplesPerTick = 5512;
    auto units = twinUnits<SreverbUnit>(samplesPerTick);
    std::vector<std::uint8_t> global(5);
    // Only the first twin is switched to the path under test; the helper then compares the twins
    // call by call.
    units[0]->path = GetParam();
    for (int call = 0; call < 600; ++call) {
        // Every 100 calls both units get the same fresh settings, so the changes come mid-stream
        // while a tail may still be ringing.
        if (call % 100 == 0) {
            for (auto& b : global)
                b = static_cast<std::uint8_t>(byte(rng));
            for (auto& u : units) {
                u->globalParams = global.data();
                u->update();
            }
        }
        const int n = frames(rng);
        // Calls 3, 10, 17 and so on carry no input, which exercises the tail countdown between
        // calls that have input.
        const bool hasInput = call % 7 != 3;
        std::vector<float> input(2 * n);
        for (float& x : input)
            x = sample(rng);
        ASSERT_NO_FATAL_FAILURE(expectProcessMatchesPlain(units, input, n, hasInput, call));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SreverbBlocks,
                         ::testing::Values(ReverbPath::avx512, ReverbPath::portable),
                         [](const auto& info) {
                             return info.param == ReverbPath::avx512 ? "avx512" : "portable";
                         });

}  // namespace
