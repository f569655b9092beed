// The silent traps of song text, held by what they do to the sound: an
// envelope of only its start reads 0 (so `start 0.3` on a filter's resonance
// is no resonance at all), `constant` holds its level, and glide without
// retrigger keeps every note from starting its envelopes. Each is warned about
// where it was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/noise_generator.h"
#include "engine/song_data.h"
#include "engine/validator.h"
#include "song_fixtures.h"
#include "songtext/song_text.h"
#include "units/samplegen_program.h"

using namespace lumbrisk;
using lumbrisk::songc::compileSongText;
using lumbrisk::songc::decompileImage;

namespace {

std::string warningsText(const songc::CompileResult& r) {
    std::string all;
    for (const auto& w : r.warnings)
        all += w.text() + "\n";
    return all;
}

// A samplegen whose program is a 1000 Hz sine run through one Filter step;
// `resonance` is the body of its resonance envelope.
std::string filteredSine(const std::string& filterType, const std::string& resonance) {
    return "tempo 120 4\n"
           "machine s samplegen tracks 1\n"
           "  program\n"
           "    Generate mode sine freq0 1000 freq1 1000 length 8820 slot 0\n"
           "    end\n"
           "    Filter cutoff0 1000 cutoff1 1000 filterType " +
           filterType +
           " slot 0\n"
           "      resonanceEnvelope\n" +
           resonance +
           "      end\n"
           "    end\n"
           "  end\n"
           "end\n"
           "output s\n"
           "pattern s a\n  columns trigger volume\n  1 100\nend\n"
           "sequence s\n  1:1 play a\nend\n";
}

// The level of the filtered 1000 Hz sine against the unfiltered one, in dB,
// over the second half of the sample (the filter has settled there).
double gainAtCutoffDb(const std::vector<std::uint8_t>& image) {
    SongData data;
    if (auto problem = readImage(image, &data)) {
        ADD_FAILURE() << problem->text();
        return 0.0;
    }
    SampleSlots slots;
    NoiseGenerator noise;
    noise.seed();
    runSampleProgram(data.machines.at(0).staticData, slots, noise);
    const std::vector<float>& s = slots[0];
    double sum = 0.0;
    for (std::size_t k = s.size() / 2; k < s.size(); ++k)
        sum += double{s[k]} * s[k];
    const double rms = std::sqrt(sum / static_cast<double>(s.size() - s.size() / 2));
    return 20.0 * std::log10(rms / std::sqrt(0.5));
}

struct ResonanceCase {
    const char* name;
    const char* filterType;
    const char* envelope;
    bool warned;
    double minDb, maxDb;  // the sine's level at the cutoff
};

class SongcStartOnlyEnvelope : public ::testing::TestWithParam<ResonanceCase> {};

// q = r^4 x 160 + 0.1, and with alpha = sin w / q a low-pass or high-pass
// passes its cutoff at q/2: r = 0.3 gives q = 1.40 (-3.1 dB), the 0 a
// start-only envelope reads gives q = 0.1 (-26 dB).
TEST_P(SongcStartOnlyEnvelope, ReadsZeroIsWarnedAndConstantHolds) {
    const ResonanceCase& c = GetParam();
    const auto result = compileSongText(filteredSine(c.filterType, c.envelope), "t.song");
    ASSERT_TRUE(result.ok()) << result.diagnostics.front().text();
    const std::string warnings = warningsText(result);
    EXPECT_EQ(warnings.find("t.song:7:7: warning: this envelope has only its start: it reads 0, "
                            "not 0.3") != std::string::npos,
              c.warned)
        << warnings;
    const double db = gainAtCutoffDb(result.image);
    EXPECT_GE(db, c.minDb);
    EXPECT_LE(db, c.maxDb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SongcStartOnlyEnvelope,
    ::testing::Values(
        ResonanceCase{"LowpassStartOnly", "lowpass", "        start 0.3\n", true, -28.0, -24.0},
        ResonanceCase{"LowpassConstant", "lowpass", "        constant 0.3\n", false, -4.0, -2.0},
        ResonanceCase{"HighpassStartOnly", "highpass", "        start 0.3\n", true, -28.0,
                      -24.0},
        ResonanceCase{"HighpassConstant", "highpass", "        constant 0.3\n", false, -4.0, -2.0},
        // A ramp that ends at 0.3 is no trap: it is read while it runs.
        ResonanceCase{"LowpassRampThenEnd", "lowpass", "        start 0.3\n        5ms 0.3 0.5\n",
                      false, -28.0, -24.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SongcStartOnlyEnvelope, KeepsItsBytesAndTheirMeaning) {
    // The start-only envelope stays one segment (its level is still 0 when
    // read); `constant` is the start plus one holding segment.
    auto bytesOf = [](const std::string& envelope) {
        const auto r = compileSongText(filteredSine("lowpass", envelope), "t.song");
        EXPECT_TRUE(r.ok());
        SongData data;
        EXPECT_FALSE(readImage(r.image, &data).has_value());
        return data.machines.at(0).staticData;
    };
    const auto startOnly = bytesOf("        start 0.3\n");
    const auto constant = bytesOf("        constant 0.3\n");
    EXPECT_EQ(constant.size(), startOnly.size() + 17);
}

TEST(SongcStartOnlyEnvelope, FungusStartLinesAreWarnedToo) {
    const std::string text =
        "tempo 120 4\n"
        "machine lead fungus tracks 1\n"
        "  unisonCount 1 filter1Type lowpass filter1EnvAmount 100\n"
        "  envelope amp\n    3ms 1 0.5\n  end\n"
        "  envelope filter1\n    start 0.8\n  end\n"
        "end\n"
        "output lead\n"
        "pattern lead a\n  columns note\n  A-4\nend\n"
        "sequence lead\n  1:1 play a\nend\n";
    const auto result = compileSongText(text, "f.song");
    ASSERT_TRUE(result.ok());
    EXPECT_NE(warningsText(result).find("f.song:7:3: warning: this envelope has only its start: "
                                        "it reads 0, not 0.8"),
              std::string::npos)
        << warningsText(result);
}

TEST(SongcConstantEnvelope, RoundTripsAndStandsAlone) {
    const auto result = compileSongText(filteredSine("notch", "        constant 0.3\n"), "t.song");
    ASSERT_TRUE(result.ok());
    const auto text = decompileImage(result.image);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text.text.find("constant 0.3\n"), std::string::npos) << text.text;
    const auto again = compileSongText(text.text, "again");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.image, result.image);

    for (const char* wrong : {"        start 0.3\n        constant 0.3\n",
                              "        constant 0.3\n        5ms 1 0.5\n"}) {
        const auto bad = compileSongText(filteredSine("lowpass", wrong), "t.song");
        ASSERT_EQ(bad.diagnostics.size(), 1u) << wrong;
        EXPECT_NE(bad.diagnostics[0].message.find("'constant' stands alone"), std::string::npos);
    }
}

// A lead that glides: its peak level over one bar, and the warnings.
struct GlideOutcome {
    int peak = 0;
    std::string warnings;
};

GlideOutcome glidingLead(const std::string& settings, const std::string& rowChange = "") {
    const std::string text = "tempo 120 4\n"
                              "machine lead fungus tracks 1\n"
                              "  unisonCount 1 " +
                              settings +
                              "\n"
                              "  envelope amp\n    3ms 1 0.5\n    300ms 0.8 0.99\n  end\n"
                              "end\n"
                              "output lead\n"
                              "pattern lead a\n  columns note velocity\n  A-4 100 " +
                              rowChange +
                              "\n  .\n  .\n  .\n  C-5 100\n  .\n  .\n  .\nend\n"
                              "sequence lead\n  1:1 play a x2\nend\n";
    const auto result = compileSongText(text, "g.song");
    GlideOutcome out;
    if (!result.ok()) {
        ADD_FAILURE() << result.diagnostics.front().text();
        return out;
    }
    out.warnings = warningsText(result);
    SongData data;
    EXPECT_FALSE(readImage(result.image, &data).has_value());
    auto song = lumbrisk::testing::loadData(data);
    for (std::int16_t s : lumbrisk::testing::renderSong(*song))
        out.peak = std::max(out.peak, std::abs(static_cast<int>(s)));
    return out;
}

TEST(SongcGlideWithoutRetrigger, IsSilentAndWarned) {
    const GlideOutcome silent = glidingLead("glideTime 10");
    EXPECT_EQ(silent.peak, 0);
    EXPECT_NE(silent.warnings.find("g.song:2:9: warning: lead cannot sound: glideTime 10 with "
                                   "glideRetrigger 0"),
              std::string::npos)
        << silent.warnings;

    // Either way out sounds and is not warned about: retrigger on, or a
    // played row that turns the glide off so a note can start the envelopes.
    for (const GlideOutcome& sounding :
         {glidingLead("glideTime 10 glideRetrigger 1"), glidingLead("glideTime 10", "| glideTime=0")}) {
        EXPECT_GT(sounding.peak, 1000);
        EXPECT_EQ(sounding.warnings.find("cannot sound"), std::string::npos) << sounding.warnings;
    }
}

}  // namespace
