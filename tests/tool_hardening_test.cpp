// lumbrisk-render and songc given what a careless or hostile user gives them:
// inputs that are no song files, songs that would render for ever or cost
// hours, interruptions, full disks, wrong kinds of file, bad command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/byte_order.h"
#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/tempo_map.h"
#include "song_fixtures.h"
#include "song_sources.h"
#include "test_songs.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;
namespace fs = std::filesystem;

namespace {

// The tools are the built binaries, started as child processes; their paths and the song folder
// come from build macros.
const std::string render = LUMBRISK_RENDER_BIN;
const std::string songc = LUMBRISK_SONGC_BIN;
const std::string playerTestSong = std::string(LUMBRISK_SONG_DIR) + "/player_test.song";

// Every test gets its own empty directory, and all the helpers below resolve names inside it, so
// files left by another test or an earlier run never count.
class Tools : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id plus test name keeps two test processes, or two tests, from sharing a
        // directory; remove_all first clears one a crashed run left under the same name.
        dir_ = fs::temp_directory_path() /
               ("lumbrisk-tools-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The temporary ofstream is flushed and closed at the end of the statement, before the path is
    // returned, so a tool started next sees the whole file.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }
    // A missing file reads as an empty vector, since a failed stream yields no characters.
    static std::vector<std::uint8_t> read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Runs `command` through the shell with stderr captured; the exit status.
    int run(const std::string& command) {
        // std::system goes through the shell, so commands may hold redirections and braces, as the
        // refusal cases do; stderr.txt is overwritten on each run, so errors() reports only the
        // last one.
        const int status =
            std::system((command + " 2>" + path("stderr.txt")).c_str());
        // A child ended by a signal gives -1, which no expected status matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string errors() const {
        auto bytes = read(path("stderr.txt"));
        return {bytes.begin(), bytes.end()};
    }
    // Any entry whose path holds ".part" counts, so a temporary output file of any name is caught
    // wherever it is asserted to be gone.
    std::vector<std::string> partFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().string().find(".part") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    }
    std::string playerTestImage() { return write("song.img", compileSongFile("player_test")); }

    fs::path dir_;
};

// ---- inputs, command lines and file errors

struct Refusal {
    const char* name;
    std::string command;  // $D stands for the test's directory
    int status;
    const char* message;
};

class ToolRefusals : public Tools, public ::testing::WithParamInterface<Refusal> {};

// Each case gets the same fixture files whether it uses them or not: an image, a file one byte
// over 256 MiB (256 << 20 is 268,435,456) and an empty folder.
TEST_P(ToolRefusals, SayWhatIsWrongInOneLineWithTheRightStatus) {
    write("song.img", compileSongFile("player_test"));
    write("huge.song", {});
    // resize_file grows the empty file to that length with zero bytes.
    fs::resize_file(path("huge.song"), (std::uintmax_t{256} << 20) + 1);
    fs::create_directory(path("folder"));
    std::string command = GetParam().command;
    // Every $D is replaced, not just the first, so a command naming the directory twice still
    // works.
    for (std::size_t at; (at = command.find("$D")) != std::string::npos;)
        command.replace(at, 2, dir_.string());
    std::string expected = GetParam().message;
    for (std::size_t at; (at = expected.find("$D")) != std::string::npos;)
        expected.replace(at, 2, dir_.string());
    // The table expects 2 for bad input or a bad command line, 1 for a failed create or write, 0
    // for --version.
    EXPECT_EQ(run(command), GetParam().status) << command;
    const std::string message = errors();
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    // Exactly one newline: the whole complaint must fit on one line, with nothing else on stderr.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    // A refused run may leave neither a temporary file nor an output named out.
    EXPECT_TRUE(partFiles().empty());
    EXPECT_FALSE(fs::exists(path("out")));
}

// renderFullStdout writes to /dev/full, where every write fails with no space left, so the render
// must check its writes; the version cases wrap the command in braces to send its standard output
// to the captured stderr.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRefusals,
    ::testing::Values(
        Refusal{"renderDirectory", render + " $D/folder -o $D/out", 2,
                "$D/folder: it is a directory"},
        Refusal{"songcDirectory", songc + " $D/folder -o $D/out", 2, "it is a directory"},
        Refusal{"renderDevice", render + " /dev/zero -o $D/out", 2,
                "cannot read /dev/zero: not a regular file"},
        Refusal{"songcDevice", songc + " --decompile /dev/zero -o $D/out", 2, "not a regular file"},
        Refusal{"renderMissing", render + " $D/none.img -o $D/out", 2,
                "none.img: No such file or directory"},
        Refusal{"songcMissing", songc + " $D/none.song -o $D/out", 2,
                "none.song: No such file or directory"},
        Refusal{"renderHuge", render + " $D/huge.song -o $D/out", 2, "larger than 256 MB"},
        Refusal{"songcHuge", songc + " $D/huge.song -o $D/out", 2, "larger than 256 MB"},
        Refusal{"songcTextForAnImage", songc + " --decompile " + playerTestSong + " -o $D/out", 2,
                "this is song text, not an image"},
        Refusal{"songcImageForText", songc + " $D/song.img -o $D/out", 2,
                "this is an image, not song text"},
        Refusal{"renderNoOutput", render + " $D/song.img", 2, "--output is required"},
        Refusal{"renderUnknownOption", render + " $D/song.img -o $D/out --bogus", 2, "bogus"},
        Refusal{"songcUnknownOption", songc + " $D/song.img --bogus", 2, "bogus"},
        Refusal{"songcNoInput", songc, 2, "no input given"},
        Refusal{"renderBadPosition", render + " $D/song.img -o $D/out --from 0", 2,
                "bars count from 1"},
        Refusal{"renderCannotCreate", render + " $D/song.img -o $D/no/out.wav", 1,
                "cannot create $D/no/out.wav: No such file or directory"},
        Refusal{"songcCannotCreate", songc + " " + playerTestSong + " -o $D/no/out.img", 1,
                "cannot create $D/no/out.img: No such file or directory"},
        Refusal{"renderFullStdout", render + " $D/song.img -o - >/dev/full", 1,
                "cannot write standard output: No space left on device"},
        Refusal{"renderVersion", "{ " + render + " --version >&2; }", 0,
                "lumbrisk-render " LUMBRISK_PROJECT_VERSION},
        Refusal{"songcVersion", "{ " + songc + " --version >&2; }", 0,
                "songc " LUMBRISK_PROJECT_VERSION}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what a render may cost

// A song of `machines` fungus of 16 voices at the widest unison, `ticks` ticks long.
SongData heavySong(int machines, std::uint32_t ticks) {
    // singleMachineSong is used only for tempo and length; its machine and output are dropped and
    // replaced by `machines` fungus machines, each with its own master output entry.
    SongData data = singleMachineSong(static_cast<std::uint8_t>(UnitType::fungus), 1, ticks);
    data.machines.clear();
    data.master.outputs.clear();
    for (int i = 0; i < machines; ++i) {
        // Sixteen tracks: a voice for each, all sixteen able to sound.
        MachineData m = newMachine(static_cast<std::uint8_t>(UnitType::fungus), 16);
        m.staticData.assign(10, 0);  // five empty envelopes
        m.defaultGlobal[45] = 16;    // unisonCount
        data.machines.push_back(m);
        data.master.outputs.push_back({i + 1, 1.0f, 1.0f});
    }
    return data;
}

// 64 samplegen whose programs run 127 long filter steps at start-up.
SongData slowStartSong() {
    // The loop below appends 126 twelve-byte steps after these seven bytes, 7 + 126 * 12 = 1519
    // bytes in all.
    std::vector<std::uint8_t> program{127, 1, 0xFF, 0xFF, 0, 0, 0};  // fill 65535, no envelope
    for (int s = 1; s < 127; ++s) {
        const std::uint8_t filter[] = {3, 0x10, 0x00, 0x20, 0x00, 0, 0, 0, 0, 0, 0, 0};
        program.insert(program.end(), std::begin(filter), std::end(filter));
    }
    SongData data = singleMachineSong(static_cast<std::uint8_t>(UnitType::samplegen), 1, 100);
    data.machines[0].staticData = program;
    // resize copies machine 0, so all 64 carry the same program.
    data.machines.resize(64, data.machines[0]);
    return data;
}

struct CostCase {
    const char* name;
    // A function rather than a song, so each case builds its song only when its test runs.
    std::function<SongData()> song;
    std::string options;
    int status;
    const char* message;
    std::size_t dataBytes;  // of the WAV written, when it is
};

class RenderLimits : public Tools, public ::testing::WithParamInterface<CostCase> {};

// The song goes through writeImage to a file and is rendered with the case's options; no run may
// leave a temporary file, and a refused run may leave no out.wav either.
TEST_P(RenderLimits, RefuseBeforeWritingOrWriteExactlyTheLimit) {
    const std::string image = write("song.img", writeImage(GetParam().song()));
    EXPECT_EQ(run(render + " " + image + " -o " + path("out.wav") + " " + GetParam().options),
              GetParam().status)
        << errors();
    EXPECT_NE(errors().find(GetParam().message), std::string::npos) << errors();
    EXPECT_TRUE(partFiles().empty());
    if (GetParam().status != 0) {
        EXPECT_FALSE(fs::exists(path("out.wav")));
        return;
    }
    const auto wav = read(path("out.wav"));
    // The data follows a 44-byte header, and its size is stored as 32 bits at byte 40; for
    // endlessSongWithALimit, 0.5 s is 22050 frames of two 16-bit samples, 88200 bytes.
    ASSERT_EQ(wav.size(), 44 + GetParam().dataBytes);
    EXPECT_EQ(readU32(wav.data() + 40), GetParam().dataBytes);
}

// 2,646,000 / (1 x 1): a tick of a minute; 2^32 - 1 of them.
SongData endlessSong() {
    // A tick of a minute for UINT32_MAX ticks; with machines and outputs removed, the song holds
    // nothing but its length.
    SongData data = singleMachineSong(spanType, 0, UINT32_MAX, 1, 1);
    data.machines.clear();
    data.master.outputs.clear();
    return data;
}

// Without --max-seconds the endless song is refused; 30000 s at 44100 frames a second and 4 bytes
// a frame is 5,292,000,000 bytes, more than the 4,294,967,295 a 32-bit size holds; --max-cost 0
// refuses even a 0.05 s render of the heavy song.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderLimits,
    ::testing::Values(
        CostCase{"endlessSongNeedsALimit", endlessSong, "", 2, "lasts more than an hour", 0},
        CostCase{"endlessSongWithALimit", endlessSong, "--max-seconds 0.5", 0, "rendered",
                 22050 * 4},
        CostCase{"beyondTheWavSize", endlessSong, "--max-seconds 30000", 2, "4 GiB", 0},
        CostCase{"heavySongOverBudget", [] { return heavySong(64, 4800); }, "", 2,
                 "give --max-cost", 0},
        CostCase{"heavySongShortRender", [] { return heavySong(64, 4800); }, "--max-seconds 0.01",
                 0, "rendered", 441 * 4},
        CostCase{"heavySongBudgetGiven", [] { return heavySong(64, 4800); },
                 "--max-seconds 0.05 --max-cost 0", 2, "more than the 0 allowed", 0},
        CostCase{"slowStartOverBudget", slowStartSong, "--max-cost 10", 2, "to start", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- interruption

class RenderInterrupted : public Tools, public ::testing::WithParamInterface<int> {};

// The child's stderr goes to /dev/null so the render's messages stay out of the test output;
// _exit(127) runs only if execl fails, and skips the exit handlers the child copied from the test
// process.
TEST_P(RenderInterrupted, RemovesItsTemporaryFileAndSaysSoInItsStatus) {
    const std::string image = write("song.img", writeImage(endlessSong()));
    const std::string out = path("out.raw");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(render.c_str(), render.c_str(), image.c_str(), "-o", out.c_str(), "--raw",
                "--max-seconds", "3000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polling every 5 ms for the temporary file, for up to 20 s, makes the signal arrive while the
    // render writes, not while it still starts up; 3000 seconds of the endless song keep it
    // running that long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (partFiles().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(partFiles().empty());
    ::kill(pid, GetParam());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The render must catch the signal and exit by itself, with 128 plus the signal number: 130
    // for SIGINT (2), 143 for SIGTERM (15); being ended by the signal fails the test.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
    EXPECT_TRUE(partFiles().empty());
    EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderInterrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// ---- what the renderer writes

// The frames the player renders of the test song, from `fromTick` to `toTick`.
std::vector<std::int16_t> expectedFrames(std::uint64_t fromTick, std::uint64_t toTick) {
    // The reference is the player run in this process on the same compiled song; the tempo map
    // turns the tick range into frames before the units are created and the song rendered to its
    // end.
    auto song = loadSong(compileSongFile("player_test"));
    const TempoMap tempo(*song);
    const std::uint64_t from = tempo.frameAtTick(fromTick);
    const std::uint64_t to = tempo.frameAtTick(toTick);
    createUnits(*song);
    const std::vector<std::int16_t> all = renderSongToEnd(*song);
    // The end frame is clamped to the rendered length, since toTick may be UINT64_MAX; each frame
    // is two int16 values, hence the factors of 2.
    const std::uint64_t end = std::min<std::uint64_t>(to, all.size() / 2);
    return {all.begin() + 2 * from, all.begin() + 2 * end};
}

struct Output {
    const char* name;
    std::string arguments;  // $S: the song text, $I: its image
    std::uint64_t fromTick;
    std::uint64_t toTick;
};

class RenderOutput : public Tools, public ::testing::WithParamInterface<Output> {};

// playerTestImage runs once while the list is built, so song.img is written even when only $S is
// used.
TEST_P(RenderOutput, HoldsExactlyTheFramesAndSaysHowMany) {
    std::string arguments = GetParam().arguments;
    for (auto [key, value] : {std::pair{"$S", playerTestSong}, std::pair{"$I", playerTestImage()}})
        for (std::size_t at; (at = arguments.find(key)) != std::string::npos;)
            arguments.replace(at, 2, value);
    ASSERT_EQ(run(render + " " + arguments + " -o - >" + path("out.wav")), 0) << errors();
    const auto wav = read(path("out.wav"));
    // For aRange, 4 ticks a beat and 16 a bar put bar 1 beat 3 at tick 8, and the end, through
    // beat 2 of bar 2, at 16 + 8 = 24.
    const auto expected = expectedFrames(GetParam().fromTick, GetParam().toTick);
    ASSERT_FALSE(expected.empty());
    // The RIFF size at byte 4 counts all but the first 8 bytes, so 36 + data: 1000 frames give
    // 2000 values, 4000 data bytes and a RIFF size of 4036.
    ASSERT_EQ(wav.size(), 44 + 2 * expected.size());
    EXPECT_EQ(readU32(wav.data() + 4), 36 + 2 * expected.size());
    EXPECT_EQ(readU32(wav.data() + 40), 2 * expected.size());
    EXPECT_EQ(std::memcmp(wav.data() + 44, expected.data(), 2 * expected.size()), 0);
}

// player_test: 4 ticks a beat, 4 beats a bar.
INSTANTIATE_TEST_SUITE_P(Cases, RenderOutput,
                         ::testing::Values(Output{"imageToStandardOutput", "$I", 0, UINT64_MAX},
                                           Output{"songText", "$S", 0, UINT64_MAX},
                                           Output{"songTextOnStandardInput", "- <$S", 0,
                                                  UINT64_MAX},
                                           Output{"fromABar", "$S --from 2", 16, UINT64_MAX},
                                           // An end position is included: through beat 2 of bar 2, through bar 2.
                                           Output{"aRange", "$I --from 1:3 --to 2:2", 8, 24},
                                           Output{"throughABar", "$I --from 2 --to 2", 16, 32},
                                           // A section spans from its start to the next one's.
                                           Output{"aSection", "$S --from melody --to melody", 16,
                                                  32},
                                           Output{"sectionsAndBars", "$S --from 1:2 --to groove",
                                                  4, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same name must resolve from song text, or from an image given --names, while the bare image
// fails with status 2 and names the machine it could not find.
TEST_F(Tools, MachineNamesComeFromSongTextOrANamesFile) {
    const std::string image = playerTestImage();
    const auto text = read(playerTestSong);
    songc::CompileResult compiled =
        songc::compileSongText(std::string(text.begin(), text.end()), "player_test.song");
    ASSERT_TRUE(compiled.ok());
    // at(1) takes the second name and throws when fewer than two were compiled.
    const std::string name = compiled.machineNames.at(1);
    std::vector<std::uint8_t> namesFile;
    // The names file holds one name per line, in the compiler's order.
    for (const std::string& n : compiled.machineNames) {
        namesFile.insert(namesFile.end(), n.begin(), n.end());
        namesFile.push_back('\n');
    }
    const std::string namesPath = write("song.names", namesFile);
    // --max-seconds 0.1 keeps each of the three renders short.
    const std::string out = " -o " + path("out.wav") + " --max-seconds 0.1 --mute " + name;
    EXPECT_EQ(run(render + " " + playerTestSong + out), 0) << errors();
    EXPECT_EQ(run(render + " " + image + out + " --names " + namesPath), 0) << errors();
    EXPECT_EQ(run(render + " " + image + out), 2);
    EXPECT_NE(errors().find("no machine '" + name + "'"), std::string::npos) << errors();
}

}  // namespace
