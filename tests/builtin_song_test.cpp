// The built-in song, compiled from song/lumbrisk.song as the build does: it
// ends by itself within its length, and every machine in it can be heard. Its
// render is pinned bit for bit with the other golden renders
// (golden_render_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/song.h"
#include "song_fixtures.h"
#include "songtext/song_text.h"

using namespace lumbrisk;

namespace {

struct Compiled {
    std::vector<std::uint8_t> image;
    std::vector<std::string> names;
};

const Compiled& builtinSong() {
    static const Compiled compiled = [] {
        const std::string path = std::string(LUMBRISK_SONG_DIR) + "/lumbrisk.song";
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        songc::CompileResult result = songc::compileSongText(text, path);
        Compiled c;
        if (!result.ok()) {
            for (const auto& d : result.diagnostics)
                ADD_FAILURE() << d.text();
            return c;
        }
        c.image = std::move(result.image);
        c.names = std::move(result.machineNames);
        return c;
    }();
    return compiled;
}

std::unique_ptr<Song> startSong(const std::string& mutedMachine = {}) {
    auto song = loadSong(builtinSong().image);
    createUnits(*song);
    const auto& names = builtinSong().names;
    for (std::size_t i = 1; i < names.size() && i < song->machines.size(); ++i)
        if (names[i] == mutedMachine) song->machines[i]->forcedMute = true;
    return song;
}

struct Render {
    std::uint64_t frames = 0;
    bool ended = false;
    std::vector<int> peakPerSecond;  // largest |sample| of each started second
};

// Renders in 128-frame blocks like the player, leaving out the block in which
// the song ends, for at most `maxFrames`.
Render render(Song& song, std::uint64_t maxFrames) {
    Render r;
    std::int16_t block[2 * framesPerBlock];
    while (r.frames < maxFrames) {
        renderFrames(song, block, framesPerBlock);
        if (song.songEnded) {
            r.ended = true;
            break;
        }
        for (int k = 0; k < 2 * framesPerBlock; ++k) {
            const std::uint64_t second = (r.frames + k / 2) / sampleRate;
            if (second >= r.peakPerSecond.size()) r.peakPerSecond.push_back(0);
            r.peakPerSecond[second] = std::max(r.peakPerSecond[second], std::abs(int{block[k]}));
        }
        r.frames += framesPerBlock;
    }
    return r;
}

constexpr std::uint64_t noLimit = std::uint64_t{10} * 60 * sampleRate;

const Render& fullRender() {
    static const Render r = [] {
        auto song = startSong();
        return render(*song, noLimit);
    }();
    return r;
}

TEST(BuiltinSong, Compiles) {
    EXPECT_FALSE(builtinSong().image.empty());
}

TEST(BuiltinSong, PlaysBetweenTwoAndAHalfAndFourMinutesAndEndsByItself) {
    const Render& r = fullRender();
    ASSERT_TRUE(r.ended);
    EXPECT_GE(r.frames, std::uint64_t{150} * sampleRate);
    EXPECT_LE(r.frames, std::uint64_t{240} * sampleRate);

    // Music all the way through: no second before the closing decay is
    // near silence (-40 dBFS) ...
    const auto& peaks = r.peakPerSecond;
    ASSERT_GT(peaks.size(), 4u);
    for (std::size_t s = 0; s + 4 < peaks.size(); ++s)
        EXPECT_GT(peaks[s], 327) << "second " << s;
    // ... and the last second has died away (-60 dBFS) instead of being cut off.
    EXPECT_LT(peaks.back(), 33);
}

// Every machine is heard: muting it clearly changes the opening of the song
// (up to the second half of the main theme, by which every machine has
// sounded): some block differs by at least 64, -54 dBFS. The plain and the
// muted song are rendered side by side until that happens.
class BuiltinSongMachine : public ::testing::TestWithParam<const char*> {};

constexpr std::uint64_t openingFrames = std::uint64_t{40} * sampleRate;
constexpr int clearDifference = 64;

TEST_P(BuiltinSongMachine, MutingItChangesTheOpening) {
    auto plain = startSong();
    auto muted = startSong(GetParam());
    std::int16_t a[2 * framesPerBlock];
    std::int16_t b[2 * framesPerBlock];
    int largest = 0;
    for (std::uint64_t frames = 0; frames < openingFrames && largest < clearDifference;
         frames += framesPerBlock) {
        renderFrames(*plain, a, framesPerBlock);
        renderFrames(*muted, b, framesPerBlock);
        for (int k = 0; k < 2 * framesPerBlock; ++k)
            largest = std::max(largest, std::abs(int{a[k]} - int{b[k]}));
    }
    EXPECT_GE(largest, clearDifference) << GetParam() << " is not heard in the opening";
}

constexpr const char* machineNames[] = {
    "kick",  "clap",   "hat",   "ohat", "crash",  "riser",  "perc", "bass", "pad",  "lead", "arp",
    "bell",  "hatpan", "drums", "grit", "chorus", "arppan", "echo", "room", "tone", "glue", "limit"};

INSTANTIATE_TEST_SUITE_P(BuiltinSong, BuiltinSongMachine, ::testing::ValuesIn(machineNames),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST(BuiltinSong, MuteTestsCoverEveryMachine) {
    const auto& names = builtinSong().names;
    ASSERT_FALSE(names.empty());
    const std::vector<std::string> listed(std::begin(machineNames), std::end(machineNames));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()), listed);
}

}  // namespace
