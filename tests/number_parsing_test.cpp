// Numbers from the command line and from song text: a tool's number option
// refuses NaN and infinities however they are spelt, and song text takes
// subnormal numbers as the values they are rather than as an underflow.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "session/session.h"
#include "songtext/values.h"
#include "tools/common/command_line.h"

namespace {

struct NumberCase {
    const char* text;
    std::optional<double> expected;  // nullopt: refused
};

class CommandLineNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CommandLineNumbers, AreFiniteAndInRangeOrRefused) {
    const auto v = lumbrisk::tools::parseNumberIn(GetParam().text, 0.02, 0.7);
    ASSERT_EQ(v.has_value(), GetParam().expected.has_value()) << GetParam().text;
    if (v) {
        EXPECT_EQ(*v, *GetParam().expected);
    }

    // The CLI11 check says the same, with the range in its message.
    std::string text = GetParam().text;
    const std::string said = lumbrisk::tools::numberIn(0.02, 0.7)(text);
    EXPECT_EQ(said.empty(), GetParam().expected.has_value()) << said;
    if (!said.empty()) {
        EXPECT_NE(said.find("from 0.02 to 0.7"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CommandLineNumbers,
    ::testing::Values(NumberCase{"0.1", 0.1}, NumberCase{"0.02", 0.02}, NumberCase{"0.7", 0.7},
                      NumberCase{"7e-1", 0.7}, NumberCase{"nan", std::nullopt},
                      NumberCase{"NaN", std::nullopt}, NumberCase{"-nan", std::nullopt},
                      NumberCase{"nan(123)", std::nullopt}, NumberCase{"inf", std::nullopt},
                      NumberCase{"-inf", std::nullopt}, NumberCase{"Infinity", std::nullopt},
                      NumberCase{"1e400", std::nullopt}, NumberCase{"0.01", std::nullopt},
                      NumberCase{"0.71", std::nullopt}, NumberCase{"", std::nullopt},
                      NumberCase{"0.1s", std::nullopt}, NumberCase{" 0.1", std::nullopt},
                      NumberCase{"0x1p-3", std::nullopt}));

TEST(SongTextNumbers, SubnormalsAreTheirValues) {
    const double smallestDouble = std::numeric_limits<double>::denorm_min();
    const float smallestFloat = std::numeric_limits<float>::denorm_min();
    struct {
        const char* text;
        double value;
    } doubles[] = {{"1e-310", 1e-310}, {"4.9406564584124654e-324", smallestDouble},
                   {"-2.5e-320", -2.5e-320}, {"2.2250738585072009e-308", 2.2250738585072009e-308}};
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.text);
        const auto v = lumbrisk::songc::parseDouble(c.text);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(std::fpclassify(*v), FP_SUBNORMAL);
        EXPECT_EQ(*v, c.value);
    }
    struct {
        const char* text;
        float value;
    } floats[] = {{"1e-40", 1e-40f}, {"1.40129846e-45", smallestFloat}, {"-5e-39", -5e-39f}};
    for (const auto& c : floats) {
        SCOPED_TRACE(c.text);
        const auto v = lumbrisk::songc::parseFloat(c.text);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(std::fpclassify(*v), FP_SUBNORMAL);
        EXPECT_EQ(*v, c.value);
    }
    // Below the smallest subnormal there is no value to take.
    EXPECT_FALSE(lumbrisk::songc::parseDouble("1e-400").has_value());
    EXPECT_FALSE(lumbrisk::songc::parseFloat("1e-50").has_value());

    // In a song: an envelope curve written as a subnormal compiles.
    const std::string text =
        "tempo 120 4\nmachine lead fungus tracks 1\n  envelope amp\n    start 0\n"
        "    10ms 1 1e-310\n  end\nend\noutput lead 1 1\nlength 1 bars\n";
    lumbrisk::OpenFailure failure;
    const auto source = lumbrisk::SongSource::fromText(text, {}, failure);
    ASSERT_NE(source, nullptr) << failure.first().text;
}

}  // namespace
