// The public C interface (api/lumbrisk.h) as an embedding program meets it:
// the engine's samples whatever the call size, seeking, the tempo map,
// machines and levels, refusals with their message, line and column.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "api/lumbrisk.h"
#include "platform/process.h"
#include "song_fixtures.h"
#include "song_sources.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;
namespace fs = std::filesystem;

namespace {

// Deleter for SongHandle: a handle closes its song through lumbrisk_close when it leaves scope,
// including when an ASSERT returns from a test early.
struct SongCloser {
    void operator()(lumbrisk_song* s) const { lumbrisk_close(s); }
};
using SongHandle = std::unique_ptr<lumbrisk_song, SongCloser>;

// Opens a compiled image. On refusal it records a non-fatal failure carrying lumbrisk_last_error()
// and returns an empty handle, so callers still ASSERT_TRUE before using it.
SongHandle openImage(const std::vector<std::uint8_t>& image) {
    SongHandle song(lumbrisk_open_image(image.data(), image.size()));
    if (!song) ADD_FAILURE() << lumbrisk_last_error();
    return song;
}

SongHandle openText(const std::string& text) {
    // The name "test.song" is what refusals report as the file: the bad-tempo case below expects
    // its message to start "test.song:1:7:".
    SongHandle song(lumbrisk_open_text(text.data(), text.size(), "test.song"));
    if (!song) ADD_FAILURE() << lumbrisk_last_error();
    return song;
}

// Everything the interface renders, asked for `callFrames` at a time.
std::vector<std::int16_t> renderAll(lumbrisk_song* song, int callFrames) {
    // Output is interleaved stereo, two shorts a frame; each call's `got` frames add 2 * got
    // shorts.
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> chunk(2 * static_cast<std::size_t>(callFrames));
    for (;;) {
        const int got = lumbrisk_render(song, chunk.data(), callFrames);
        out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
        // A call that returns fewer frames than asked counts as the end. If the length is a
        // multiple of callFrames, the last full call is followed by one returning 0, which also
        // ends the loop.
        if (got < callFrames) return out;
    }
}

// Two bars at 120 beats per minute and 4 ticks per beat, then 150 beats per
// minute and 8 ticks per beat from bar 2 (a master row gives both), then a
// row that names only the beats per minute: the ticks per beat fall back to
// the start tempo's 4.
const std::string tempoSong = R"(tempo 120 4
machine beep samplegen tracks 1
  program
    Generate mode sine freq0 440 freq1 440 length 2000 slot 0
    end
  end
end
output beep 1 1
pattern beep hit
  columns trigger volume
  1 100
end
pattern master faster
  beatsPerMinute=150 ticksPerBeat=8
end
pattern master slower
  beatsPerMinute=100
end
sequence beep
  0 play hit
  20 play hit
end
sequence master
  16 play faster
  48 play slower
end
length 56
)";

// Sizes of 1, 37 and 500 do not divide a block, so the interface must split and carry blocks
// across calls and still give the engine's own samples.
TEST(PublicInterface, RendersTheEngineBlocksWhateverTheCallSize) {
    const SongData data = songFileData("player_test");
    auto engine = loadData(data);
    const std::vector<std::int16_t> expected = renderSong(*engine);
    for (int callFrames : {1, 37, 128, 500, 4096}) {
        SCOPED_TRACE(callFrames);
        SongHandle song = openImage(writeImage(data));
        ASSERT_TRUE(song);
        const std::vector<std::int16_t> got = renderAll(song.get(), callFrames);
        // The engine's helper leaves out the block in which the song ends.
        ASSERT_GE(got.size(), expected.size());
        // At most one block of extra frames, the one the engine helper leaves out, so the size
        // stays below expected + 2 * framesPerBlock shorts.
        ASSERT_LT(got.size(), expected.size() + 2 * framesPerBlock);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
        EXPECT_EQ(got.size() / 2, lumbrisk_length(song.get()));
        EXPECT_EQ(lumbrisk_position(song.get()), lumbrisk_length(song.get()));
        EXPECT_EQ(lumbrisk_ended(song.get()), 1);
        std::int16_t more[2];
        // Once the song has ended, a further render gives no frames.
        EXPECT_EQ(lumbrisk_render(song.get(), more, 1), 0);
    }
}

TEST(PublicInterface, FloatSamplesAreTheShortOnesScaled) {
    const auto image = compileSongFile("player_test");
    // Two separate songs, because rendering advances a song's position and both renders must start
    // at frame 0.
    SongHandle a = openImage(image), b = openImage(image);
    ASSERT_TRUE(a && b);
    std::vector<std::int16_t> shorts(2 * 3000);
    std::vector<float> floats(2 * 3000);
    ASSERT_EQ(lumbrisk_render(a.get(), shorts.data(), 3000), 3000);
    ASSERT_EQ(lumbrisk_render_float(b.get(), floats.data(), 3000), 3000);
    int sounding = 0;
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        // The comparison is exact, not approximate: a short of -32768 must give exactly -1.0f.
        ASSERT_EQ(floats[i], static_cast<float>(shorts[i]) / 32768.0f) << i;
        sounding += shorts[i] != 0;
    }
    // Guards against a pass that holds only because every sample is 0.
    EXPECT_GT(sounding, 0);
}

TEST(PublicInterface, SeekingGivesWhatPlayingOnGives) {
    const auto image = compileSongFile("player_test");
    SongHandle reference = openImage(image);
    ASSERT_TRUE(reference);
    const std::vector<std::int16_t> whole = renderAll(reference.get(), 128);
    const std::uint64_t length = whole.size() / 2;
    struct Case {
        std::uint64_t playFirst;  // frames rendered before the seek
        std::uint64_t target;
    };
    // Without snapshots, and with them (the pass before or after the
    // frames played first).
    enum class Pass { none, first, afterPlaying };
    // Each pass and case opens a fresh song, so no seek state carries over from one case to the
    // next.
    for (Pass pass : {Pass::none, Pass::first, Pass::afterPlaying})
    for (Case c : {Case{0, 1000}, Case{5000, 70000}, Case{70000, 5000}, Case{999, 0},
                   Case{300, 300}, Case{64, 65}, Case{60000, 33333}}) {
        SCOPED_TRACE(std::to_string(c.playFirst) + " -> " + std::to_string(c.target) +
                     " pass " + std::to_string(static_cast<int>(pass)));
        SongHandle song = openImage(image);
        if (pass == Pass::first) {
            ASSERT_EQ(lumbrisk_prepare_seek(song.get()), 1);
        }
        // Sized 2 * playFirst + 2, so the buffer is never empty, even when playFirst is 0.
        std::vector<std::int16_t> skipped(2 * c.playFirst + 2);
        ASSERT_EQ(lumbrisk_render(song.get(), skipped.data(), static_cast<int>(c.playFirst)),
                  static_cast<int>(c.playFirst));
        if (pass == Pass::afterPlaying) {
            ASSERT_EQ(lumbrisk_prepare_seek(song.get()), 1);
            EXPECT_EQ(lumbrisk_position(song.get()), c.playFirst);
        }
        // Seek returns the frame it reached. Inside the song that is the target itself, whether
        // moving forward, backward or staying put, as in the cases 300 to 300 and 64 to 65.
        ASSERT_EQ(lumbrisk_seek(song.get(), c.target), c.target);
        EXPECT_EQ(lumbrisk_position(song.get()), c.target);
        std::vector<std::int16_t> after(2 * 1000);
        ASSERT_EQ(lumbrisk_render(song.get(), after.data(), 1000), 1000);
        EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * c.target));
    }
    SongHandle song = openImage(image);
    // A target past the end is clamped to the length, and the song then reports that it has ended.
    EXPECT_EQ(lumbrisk_seek(song.get(), length + 12345), length);
    EXPECT_EQ(lumbrisk_ended(song.get()), 1);
}

TEST(PublicInterface, TempoMapFollowsTheMasterLane) {
    SongHandle song = openText(tempoSong);
    ASSERT_TRUE(song);
    // 2646000 / (120 x 4) = 5512 frames a tick; / (150 x 8) = 2205; / (100 x 4) = 6615.
    const std::uint64_t bar2 = 16 * 5512, faster = 32 * 2205, slower = 8 * 6615;
    EXPECT_EQ(lumbrisk_length(song.get()), bar2 + faster + slower);
    EXPECT_EQ(renderAll(song.get(), 128).size() / 2, lumbrisk_length(song.get()));

    struct Case {
        std::uint64_t frame;
        std::uint32_t tick;
        double beat;
        int bpm, tpb;
    };
    // Beat is ticks / ticksPerBeat plus the fraction of the tick already played. Frame bar2 + 2205
    // * 8 is tick 24, beat 4 + 8 / 8 = 5. Frame bar2 + faster is beat 4 + 32 / 8 = 8. The end is 8
    // + 8 / 4 = 10.
    const Case cases[] = {
        {0, 0, 0.0, 120, 4},
        {5511, 0, 5511.0 / (5512 * 4), 120, 4},
        {5512, 1, 0.25, 120, 4},
        {bar2 - 1, 15, 4.0 - 1.0 / (5512 * 4), 120, 4},
        {bar2, 16, 4.0, 150, 8},
        {bar2 + 2205 * 8, 24, 5.0, 150, 8},
        {bar2 + faster, 48, 8.0, 100, 4},
        {bar2 + faster + slower, 56, 10.0, 100, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(lumbrisk_tick_at(song.get(), c.frame), c.tick);
        EXPECT_DOUBLE_EQ(lumbrisk_beat_at(song.get(), c.frame), c.beat);
        EXPECT_EQ(lumbrisk_beats_per_minute_at(song.get(), c.frame), c.bpm);
        EXPECT_EQ(lumbrisk_ticks_per_beat_at(song.get(), c.frame), c.tpb);
    }
}

TEST(PublicInterface, NamesTheMachinesAndMeasuresThem) {
    // The kick's second lane mutes it on the tick its first lane starts it.
    std::ifstream in(std::string(LUMBRISK_SONG_DIR) + "/player_test.song");
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // The song text is the fixture file with one more kick sequence appended, compiled from text
    // so the addition takes effect.
    text += "sequence kick\n  1:1 mute\nend\n";
    SongHandle song = openText(text);
    ASSERT_TRUE(song);
    const int count = lumbrisk_machine_count(song.get());
    // Seven machines, with the master at index 0. The search below starts at 0, so ASSERT_GT(kick,
    // 0) also fails when the name is missing.
    ASSERT_EQ(count, 7);
    EXPECT_STREQ(lumbrisk_machine_name(song.get(), 0), "master");
    EXPECT_STREQ(lumbrisk_machine_type(song.get(), 0), "master");
    int kick = -1, hat = -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = lumbrisk_machine_name(song.get(), i);
        if (name == "kick") kick = i;
        if (name == "hat") hat = i;
    }
    ASSERT_GT(kick, 0);
    ASSERT_GT(hat, 0);
    EXPECT_STREQ(lumbrisk_machine_type(song.get(), kick), "samplegen");
    EXPECT_STREQ(lumbrisk_machine_type(song.get(), 1), "fungus");  // bass
    // Both count itself and -1 are outside 0 .. count - 1 and give nullptr.
    EXPECT_EQ(lumbrisk_machine_name(song.get(), count), nullptr);
    EXPECT_EQ(lumbrisk_machine_type(song.get(), -1), nullptr);

    // Levels of each block: the master's is the block's own peak; the muted
    // kick never shows; the hat sounds from its third tick on.
    float hatPeak = 0;
    for (int b = 0; b < 200; ++b) {
        std::int16_t block[2 * 128];
        ASSERT_EQ(lumbrisk_render(song.get(), block, 128), 128);
        int peak = 0;
        for (std::int16_t v : block)
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        // Levels are read after each render, so they describe the block just rendered. The
        // master's level is exactly its peak magnitude over 32768.
        ASSERT_EQ(lumbrisk_machine_level(song.get(), 0), peak / 32768.0f) << b;
        ASSERT_EQ(lumbrisk_machine_level(song.get(), kick), 0.0f) << b;
        hatPeak = std::max(hatPeak, lumbrisk_machine_level(song.get(), hat));
    }
    EXPECT_GT(hatPeak, 0.0f);
    // An out-of-range machine index reads as level 0, not as an error.
    EXPECT_EQ(lumbrisk_machine_level(song.get(), count), 0.0f);
}

TEST(PublicInterface, RefusalsSayWhyAndWhere) {
    struct Case {
        const char* what;
        std::string text;  // song text, or empty for the image below
        std::vector<std::uint8_t> image;
        const char* message;  // part of the error text
        int line, column;
    };
    const Case cases[] = {
        {"unknown word", "tempo 120 4\nmachine a fungus\n  wobble 3\nend\n", {}, "wobble", 3, 3},
        {"bad tempo", "tempo x 4\n", {}, "test.song:1:7:", 1, 7},
        {"truncated image", "", {1, 0, 0}, "the image ends inside", 0, 0},
        {"no master", "", {1, 0, 5}, "(offset 2)", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lumbrisk_song* song = c.text.empty()
                                  ? lumbrisk_open_image(c.image.data(), c.image.size())
                                  : lumbrisk_open_text(c.text.data(), c.text.size(), "test.song");
        EXPECT_EQ(song, nullptr);
        // Closing a null song is allowed; NoSongIsNoCrash relies on this as well.
        lumbrisk_close(song);
        EXPECT_NE(std::string(lumbrisk_last_error()).find(c.message), std::string::npos)
            << lumbrisk_last_error();
        EXPECT_EQ(lumbrisk_last_error_line(), c.line);
        EXPECT_EQ(lumbrisk_last_error_column(), c.column);
    }
    // This test program carries no song.
    EXPECT_EQ(lumbrisk_open_builtin(), nullptr);
    EXPECT_NE(std::string(lumbrisk_last_error()).find("no song"), std::string::npos);
    // A success clears the message.
    SongHandle song = openText(tempoSong);
    EXPECT_STREQ(lumbrisk_last_error(), "");
    EXPECT_EQ(lumbrisk_last_error_line(), 0);
}

// Every call given a null song returns 0 or nullptr instead of touching memory.
TEST(PublicInterface, NoSongIsNoCrash) {
    std::int16_t s[2];
    float f[2];
    EXPECT_EQ(lumbrisk_render(nullptr, s, 1), 0);
    EXPECT_EQ(lumbrisk_render_float(nullptr, f, 1), 0);
    EXPECT_EQ(lumbrisk_seek(nullptr, 10), 0u);
    EXPECT_EQ(lumbrisk_prepare_seek(nullptr), 0);
    EXPECT_EQ(lumbrisk_position(nullptr), 0u);
    EXPECT_EQ(lumbrisk_length(nullptr), 0u);
    EXPECT_EQ(lumbrisk_machine_count(nullptr), 0);
    EXPECT_EQ(lumbrisk_machine_name(nullptr, 0), nullptr);
    EXPECT_EQ(lumbrisk_machine_level(nullptr, 0), 0.0f);
    lumbrisk_close(nullptr);
}

// The example program renders song text to the same samples as lumbrisk-render
// renders the compiled image.
TEST(PublicInterface, ExampleProgramRendersWhatTheRendererRenders) {
    // The directory name includes the test run's random seed, so separate runs do not share files.
    const fs::path dir =
        fs::temp_directory_path() /
        ("lumbrisk-api-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
    const std::string source = std::string(LUMBRISK_SONG_DIR) + "/player_test.song";
    const auto image = compileSongFile("player_test");
    std::ofstream(dir / "song.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    const auto run = [](const std::string& command) {
        // Turns std::system's raw result into the command's exit status, which the comparisons
        // below expect.
        return commandExitStatus(std::system(command.c_str()));
    };
    // The example program gets the text file and 2; the renderer gets the compiled image and
    // --max-seconds 2. The two outputs must match byte for byte.
    ASSERT_EQ(run(std::string(LUMBRISK_EXAMPLE_RENDER_BIN) + " " + (dir / "a.wav").string() + " " +
                  source + " 2"),
              0);
    ASSERT_EQ(run(std::string(LUMBRISK_RENDER_BIN) + " " + (dir / "song.img").string() + " -o " +
                  (dir / "b.wav").string() + " --max-seconds 2"),
              0);
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<char>{std::istreambuf_iterator<char>(in), {}};
    };
    const std::vector<char> a = read(dir / "a.wav"), b = read(dir / "b.wav");
    // A 44-byte header plus 4 bytes a frame (two 16-bit samples) for 88200 frames, which is 2
    // seconds at 44100 frames a second.
    EXPECT_EQ(a.size(), 44u + 4u * 88200u);
    EXPECT_EQ(a, b);
    // Both a missing song file and a call with no arguments make the example program exit with 2.
    EXPECT_EQ(run(std::string(LUMBRISK_EXAMPLE_RENDER_BIN) + " " + (dir / "c.wav").string() + " " +
                  (dir / "missing.song").string()),
              2);
    EXPECT_EQ(run(std::string(LUMBRISK_EXAMPLE_RENDER_BIN)), 2);
    fs::remove_all(dir);
}

}  // namespace
