// The equalizer's two-lane form against its one-band, one-channel form: the
// same bits for any bands, inputs, silences and block lengths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "song_fixtures.h"
#include "units/parameq.h"

using namespace lumbrisk;
using lumbrisk::testing::twinUnits;

namespace {

TEST(ParamEqLanes, MatchOneBandAtATime) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> sample(-30000.0f, 30000.0f);
    std::uniform_int_distribution<int> frames(1, 128);
    std::uniform_int_distribution<int> word(0, 65535);
    std::int32_t samplesPerTick = 5512;
    for (int bands = 1; bands <= 9; ++bands) {
        auto units = twinUnits<ParamEqUnit>(samplesPerTick);
        std::vector<std::uint8_t> track(ParamEqUnit::bytesPerBand * bands);
        for (int b = 0; b < bands; ++b) {
            std::uint8_t* t = track.data() + ParamEqUnit::bytesPerBand * b;
            t[0] = static_cast<std::uint8_t>(b % 3);  // type
            for (int f = 0; f < 3; ++f) {
                // Frequency, gain and Q over most of their range.
                const int v = f == 0 ? word(rng) % 60000 : 20 + word(rng) % 700;
                t[1 + 2 * f] = static_cast<std::uint8_t>(v & 0xFF);
                t[2 + 2 * f] = static_cast<std::uint8_t>(v >> 8);
            }
        }
        for (auto& u : units) {
            u->setTrackCount(bands);
            u->trackParams = track.data();
            u->update();
        }
        for (int call = 0; call < 60; ++call) {
            const int n = frames(rng);
            const bool hasInput = call % 9 != 4;
            std::vector<float> a(2 * n);
            for (float& x : a)
                x = sample(rng);
            std::vector<float> b = a;
            ASSERT_EQ(units[0]->process(a.data(), n, hasInput),
                      units[1]->processPlain(b.data(), n, hasInput));
            for (int k = 0; k < 2 * n; ++k) {
                // An unstable design may run away to NaN: then both must.
                if (std::isnan(a[k]) && std::isnan(b[k])) continue;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a[k]), std::bit_cast<std::uint32_t>(b[k]))
                    << bands << " bands, call " << call << " value " << k;
            }
        }
    }
}

}  // namespace
