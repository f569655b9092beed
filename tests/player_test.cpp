// The player around the engine, with a fake device: the command line, the
// start-up failures and what they leave behind.
#include "host/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "engine/image_writer.h"
#include "host_fakes.h"

namespace lumbrisk::testing {
namespace {

// args excludes the program name; dump is the expected dumpEnabled.
struct CommandLine {
    std::vector<const char*> args;  // after the program name
    bool dump;
};

class PlayerCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(PlayerCommandLine, OnlyExactlyMinusWavAloneAsksForTheDump) {
    std::vector<const char*> argv{"lumbrisk"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // The program name "lumbrisk" is put in front, as a real argv would have it.
    const PlayerOptions options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.dumpEnabled, GetParam().dump);
    // The dump path is set only together with dumpEnabled, and is empty otherwise.
    EXPECT_EQ(options.dumpPath, GetParam().dump ? "korva_-_lumbrisk.wav" : "");
}

// Of all these cases, only the single argument "-wav" is true. Extra arguments, other case, extra
// characters, a trailing space and an empty argument all turn the dump off.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerCommandLine,
    ::testing::Values(CommandLine{{}, false}, CommandLine{{"-wav"}, true},
                      CommandLine{{"-wav", "x"}, false}, CommandLine{{"x", "-wav"}, false},
                      CommandLine{{"-WAV"}, false}, CommandLine{{"-Wav"}, false},
                      CommandLine{{"-wav2"}, false}, CommandLine{{"-wa"}, false},
                      CommandLine{{"wav"}, false}, CommandLine{{"--wav"}, false},
                      CommandLine{{"-wav "}, false}, CommandLine{{""}, false}));

// A stored image of a silent two-machine song; ticks of 5512 frames.
std::vector<std::uint8_t> storedSong(std::uint32_t ticks = 8) {
    return storeImage(writeImage(countingSongData(ticks, 120, 4)));
}

// Rewinds first because the player wrote through the same FILE, which leaves the position at the
// end.
std::string readAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text.push_back(static_cast<char>(c));
    return text;
}

TEST(Player, WithoutADeviceTheDumpIsAValidEmptyWavAndTheReasonIsReported) {
    TempDir dir;
    const auto path = dir.path() / "korva_-_lumbrisk.wav";
    // The first pair fails the device open with 4. The second opens, then fails prepare with 9.
    // startPlayer must return whichever one failed.
    for (const auto& [open, prepare] : {std::pair{4, 0}, std::pair{0, 9}}) {
        FakeWaveOut device;
        device.openResult = open;
        device.prepareResult = prepare;
        std::FILE* errors = std::tmpfile();
        Player player({true, path.string()}, device, errors);
        EXPECT_EQ(player.startPlayer(storedSong()), open != 0 ? open : prepare);
        EXPECT_EQ(player.session()->position(), 0u);  // nothing was rendered
        EXPECT_NE(readAll(errors).find("the fake device says no"), std::string::npos);
        const auto bytes = readBytes(path);
        ASSERT_EQ(bytes.size(), 44u);
        EXPECT_EQ(u32At(bytes, 4), 36u);
        EXPECT_EQ(u32At(bytes, 40), 0u);

        // After the failed start, starting playback and printing the profile must not touch the
        // device.
        player.startPlayback();
        std::FILE* report = std::tmpfile();
        player.printProfile(report);
        EXPECT_EQ(device.writes, 0);
        EXPECT_EQ(device.resets, 0);
        const std::string lines = readAll(report);
        // rfind from position 0 checks that the report starts with this text.
        EXPECT_EQ(lines.rfind(" 0 =       master:            0 (       0 samples, ", 0), 0u)
            << lines;
        EXPECT_NE(lines.find("\n 1 =         span:            0 (       0 samples, "),
                  std::string::npos);
        std::fclose(report);
        std::fclose(errors);
    }
}

TEST(Player, ADumpThatCannotBeCreatedIsReportedAndPlayGoesOn) {
    TempDir dir;
    const auto path = dir.path() / "korva_-_lumbrisk.wav";
    std::filesystem::create_directory(path);
    FakeWaveOut device;
    std::FILE* errors = std::tmpfile();
    Player player({true, path.string()}, device, errors);
    EXPECT_EQ(player.startPlayer(storedSong()), 0);
    EXPECT_FALSE(player.dumping());
    EXPECT_NE(readAll(errors).find("cannot create " + path.string()), std::string::npos);
    player.startPlayback();
    player.stopPlayback();
    EXPECT_EQ(device.resets, 1);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::fclose(errors);
}

// heard is atomic because the listener may be called from another thread than the test's.
TEST(Player, TheSongEndRaisesTheFlagAndCallsTheListener) {
    FakeWaveOut device;
    Player player({}, device);
    std::atomic<int> heard{0};
    player.setFinishListener([&] { ++heard; });
    ASSERT_EQ(player.startPlayer(storedSong(2)), 0);
    EXPECT_FALSE(player.playbackFinished());
    player.startPlayback();
    // Moves the fake device's play position, which is what the player watches for the end.
    device.frames = 87 * 128;  // past the end block 86
    // The test polls every millisecond for up to 30 seconds, because the finish is noticed on
    // another thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!player.playbackFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(player.playbackFinished());
    EXPECT_GE(heard, 1);
    player.stopPlayback();
    // stopPlayback closes the device once.
    EXPECT_EQ(device.closes, 1);
}

}  // namespace
}  // namespace lumbrisk::testing
