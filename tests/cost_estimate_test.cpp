// The render-cost estimate against songs written to cost as much as their
// data allows (tests/cost_reproducers.h): each unit type prices its own work,
// the heavy shapes are priced by what makes them heavy, and at their full
// lengths they are refused wherever songs from outside are opened. How the
// estimate compares with the measured work is bench/cost_bench.cpp's part.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/lumbrisk.h"
#include "cost_reproducers.h"
#include "engine/cost_estimate.h"
#include "engine/unit_type.h"
#include "session/session.h"

namespace lumbrisk::testing {
namespace {

std::shared_ptr<const SongSource> compiled(const std::string& text) {
    OpenFailure failure;
    OpenRequest request;
    request.fileName = "reproducer.song";
    auto source = SongSource::fromText(text, request, failure);
    EXPECT_NE(source, nullptr) << (source == nullptr ? failure.first().text : "");
    return source;
}

TEST(CostHooks, EveryUnitTypePricesItsOwnWork) {
    for (int type = 1; type < unitTypeCount; ++type) {
        const UnitDescriptor* d = unitDescriptor(static_cast<std::uint8_t>(type));
        ASSERT_NE(d, nullptr) << type;
        EXPECT_NE(d->cost, nullptr) << d->name << " has no cost hook";
    }
}

struct Reproducer {
    const char* name;
    std::string (*song)(double seconds);
    double fullSeconds;  // the length a hostile song would have
    // The same song without what makes it heavy, for the estimate to rise above.
    std::string (*light)(double seconds);
};

// The heavy shapes' light twins: the same machines and length with what makes
// them heavy taken out (the notes on one track only, envelopes without a
// 0 ms repeating part, rows that change no band).
std::string notesOnOneTrack(double seconds) {
    std::string s = notesEveryTickSong(seconds);
    std::string light;
    for (std::size_t at = 0, next; at < s.size(); at = next + 1) {
        next = s.find('\n', at);
        if (next == std::string::npos) next = s.size();
        std::string line = s.substr(at, next - at);
        if (line.rfind("  C-4", 0) == 0 || line.rfind("  E-4", 0) == 0)
            line = line.substr(0, line.find(" | ")) + " | .";
        light += line + "\n";
    }
    return light;
}

std::string withoutZeroSegments(double seconds) {
    std::string s = loopingEnvelopesSong(seconds);
    std::string light;
    for (std::size_t at = 0, next; at < s.size(); at = next + 1) {
        next = s.find('\n', at);
        if (next == std::string::npos) next = s.size();
        const std::string line = s.substr(at, next - at);
        if (line.rfind("    0ms", 0) == 0 && line.find("release") == std::string::npos) continue;
        light += line + "\n";
    }
    return light;
}

std::string rowsChangingNothing(double seconds) {
    std::string s = eqRowsEveryTickSong(seconds);
    std::string light;
    for (std::size_t at = 0, next; at < s.size(); at = next + 1) {
        next = s.find('\n', at);
        if (next == std::string::npos) next = s.size();
        std::string line = s.substr(at, next - at);
        if (line.rfind("  1000", 0) == 0 || line.rfind("  2000", 0) == 0) line = "  .";
        light += line + "\n";
    }
    return light;
}

class CostReproducers : public ::testing::TestWithParam<Reproducer> {};

TEST_P(CostReproducers, ArePricedByWhatMakesThemHeavy) {
    const auto heavy = compiled(GetParam().song(0.5));
    const auto light = compiled(GetParam().light(0.5));
    ASSERT_NE(heavy, nullptr);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(heavy->tempo().lengthFrames(), light->tempo().lengthFrames());
    // The heavy part alone is several times the rest of the song's work.
    EXPECT_GT(heavy->cost().secondsPerSecond, 3 * light->cost().secondsPerSecond)
        << heavy->cost().secondsPerSecond << " against " << light->cost().secondsPerSecond;
}

TEST_P(CostReproducers, AtFullLengthAreRefusedByDefault) {
    const auto source = compiled(GetParam().song(GetParam().fullSeconds));
    ASSERT_NE(source, nullptr);
    EXPECT_GT(source->wholeCost(), defaultRenderBudgetSeconds);
    OpenFailure failure;
    EXPECT_EQ(Session::open(source, OpenLimits::outsideDefaults(), failure), nullptr);
    EXPECT_NE(failure.first().text.find("processor seconds"), std::string::npos)
        << failure.first().text;

    // The C interface bounds a song from outside unless told otherwise, and
    // says why it refused one; an explicit bound of 0 lifts it.
    const std::string text = GetParam().song(GetParam().fullSeconds);
    EXPECT_EQ(lumbrisk_open_text(text.data(), text.size(), "reproducer.song"), nullptr);
    EXPECT_NE(std::string(lumbrisk_last_error()).find("processor seconds"), std::string::npos)
        << lumbrisk_last_error();
    lumbrisk_set_open_limits(0, 0);
    lumbrisk_song* song = lumbrisk_open_text(text.data(), text.size(), "reproducer.song");
    EXPECT_NE(song, nullptr) << lumbrisk_last_error();
    lumbrisk_close(song);
    const OpenLimits defaults = OpenLimits::outsideDefaults();
    lumbrisk_set_open_limits(defaults.maxCostSeconds, defaults.maxMemoryBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, CostReproducers,
    ::testing::Values(Reproducer{"notesEveryTick", notesEveryTickSong, 3590, notesOnOneTrack},
                      Reproducer{"loopingEnvelopes", loopingEnvelopesSong, 600,
                                 withoutZeroSegments},
                      Reproducer{"eqRowsEveryTick", eqRowsEveryTickSong, 375, rowsChangingNothing}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumbrisk::testing
