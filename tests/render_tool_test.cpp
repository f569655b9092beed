// lumbrisk-render as a user runs it: the samples it writes, and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/byte_order.h"
#include "song_fixtures.h"
#include "song_sources.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;
namespace fs = std::filesystem;

namespace {

class RenderTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and test name make each directory unique; any leftover from an earlier
        // run is removed first.
        dir_ = fs::temp_directory_path() /
               ("lumbrisk-render-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    static std::vector<std::uint8_t> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int run(const std::string& args) {
        const std::string command =
            std::string(LUMBRISK_RENDER_BIN) + " " + args + " 2>" + (dir_ / "stderr.txt").string();
        const int status = std::system(command.c_str());
        // A run ended by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() {
        auto bytes = read(dir_ / "stderr.txt");
        return {bytes.begin(), bytes.end()};
    }
    fs::path dir_;
};

TEST_F(RenderTool, WritesTheSongToItsExactEnd) {
    const SongData data = songFileData("player_test");
    const fs::path image = write("song.img", writeImage(data));
    const fs::path wav = dir_ / "out.wav";
    ASSERT_EQ(run(image.string() + " -o " + wav.string()), 0) << errors();

    auto song = loadData(data);
    const std::vector<std::int16_t> expected = renderSongToEnd(*song);
    // The song must end inside a block, so the test shows the tool keeps the partial last block
    // that the player drops.
    ASSERT_NE(expected.size() / 2 % framesPerBlock, 0u) << "the song should end inside a block";
    const std::vector<std::uint8_t> file = read(wav);
    ASSERT_EQ(file.size(), 44 + 2 * expected.size());
    // The header sizes count every sample, each 2 bytes: 36 plus the data at offset 4, and the
    // data alone at offset 40.
    EXPECT_EQ(readU32(file.data() + 4), 2 * expected.size() + 36);
    EXPECT_EQ(readU32(file.data() + 40), 2 * expected.size());
    EXPECT_EQ(std::memcmp(file.data() + 44, expected.data(), 2 * expected.size()), 0);
    EXPECT_NE(errors().find("x real time"), std::string::npos);

    // Raw output and --max-seconds cut the same stream.
    const fs::path raw = dir_ / "out.raw";
    ASSERT_EQ(run(image.string() + " -o " + raw.string() + " --raw --max-seconds 0.01"), 0);
    const std::vector<std::uint8_t> rawBytes = read(raw);
    // 0.01 s is 441 frames of 4 bytes, which matches 44100 frames a second.
    ASSERT_EQ(rawBytes.size(), 441u * 4);
    EXPECT_TRUE(
        std::any_of(expected.begin(), expected.begin() + 882, [](auto s) { return s != 0; }));
    EXPECT_EQ(std::memcmp(rawBytes.data(), expected.data(), rawBytes.size()), 0);
}

TEST_F(RenderTool, RefusesBadInputWithoutTouchingTheOutput) {
    SongData bad = songFileData("player_test");
    bad.master.outputs[0].machine = 40;
    const fs::path image = write("bad.img", writeImage(bad));
    const fs::path wav = dir_ / "out.wav";
    // Exit code 2 is the one this refusal must give.
    EXPECT_EQ(run(image.string() + " -o " + wav.string()), 2);
    const std::string message = errors();
    EXPECT_NE(message.find("output 0 names machine 40"), std::string::npos) << message;
    // The refusal must be a single line.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(wav));

    // An existing file keeps its content when the render cannot be made.
    write("keep.wav", {1, 2, 3});
    // A missing image must fail and leave keep.wav's 3 bytes unchanged.
    EXPECT_NE(run((dir_ / "missing.img").string() + " -o " + (dir_ / "keep.wav").string()), 0);
    EXPECT_EQ(read(dir_ / "keep.wav"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_NE(run(image.string()), 0);  // no output named
    // A negative --max-seconds must be refused.
    EXPECT_NE(run(image.string() + " -o " + wav.string() + " --max-seconds -3"), 0);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

}  // namespace

namespace {

// Song text that compiles with a warning: the warning reaches stderr, and the
// profile names every machine, the master without a nan.
TEST_F(RenderTool, PrintsTheWarningsOfSongTextAndANamedProfile) {
    const std::string text =
        "tempo 120 4\n"
        "machine tick samplegen tracks 1\n"
        "  program\n"
        "    Generate mode sine freq0 880 freq1 880 length 2000 slot 0\n"
        "    end\n"
        "    Filter cutoff0 3000 cutoff1 3000 filterType lowpass slot 0\n"
        "      resonanceEnvelope\n"
        "        start 0.3\n"
        "      end\n"
        "    end\n"
        "  end\n"
        "end\n"
        "machine room sreverb\n  roomSize 100  wet 40  dry 64\n  input tick 0.5\nend\n"
        "output room\n"
        "pattern tick a\n  columns trigger volume\n  1 100\n  .\nend\n"
        "sequence tick\n  1:1 play a x4\nend\n";
    const fs::path song = write("warn.song", std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_EQ(run(song.string() + " -o " + (dir_ / "w.wav").string() + " --profile"), 0)
        << errors();
    const std::string err = errors();
    EXPECT_NE(err.find("warn.song:7:7: warning: this envelope has only its start: it reads 0, "
                       "not 0.3"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" 0 master "), std::string::npos) << err;
    EXPECT_NE(err.find(" 1 tick   samplegen:"), std::string::npos) << err;
    EXPECT_NE(err.find(" 2 room   sreverb  :"), std::string::npos) << err;
    // No "nan" may appear anywhere in the error output, which holds the master's profile line.
    EXPECT_EQ(err.find("nan"), std::string::npos) << err;
}

}  // namespace
