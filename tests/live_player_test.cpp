// lumbrisk-play end to end under a pseudo-terminal, on SDL's disk driver: its
// command line, the status line, the keys (bars, pause, loop, quit), signals,
// and --watch picking up an edited song at the same place. What reached the
// device is compared with the song rendered offline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "songtext/song_text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAtomically(const fs::path& path, const std::string& text) {
    const fs::path temp = path.string() + ".new";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, path);
}

// The bytes the offline renderer makes of song text: whole blocks up to the end.
std::string renderOffline(const std::string& songText) {
    const auto compiled = lumbrisk::songc::compileSongText(songText, "offline.song");
    EXPECT_TRUE(compiled.ok());
    if (!compiled.ok()) return {};
    auto song = lumbrisk::loadSong(compiled.image);
    song->currentTick = 0;
    lumbrisk::createUnits(*song);
    std::string out;
    std::int16_t block[2 * lumbrisk::framesPerBlock];
    for (;;) {
        lumbrisk::renderFrames(*song, block, lumbrisk::framesPerBlock);
        if (song->songEnded != 0) break;
        out.append(reinterpret_cast<const char*>(block), sizeof block);
    }
    return out;
}

constexpr std::size_t blockBytes = 4 * lumbrisk::framesPerBlock;

// A beep on every beat for eight bars at 120 bpm, 4 ticks a beat: a bar is
// 88200 frames. `freq` tells versions apart.
std::string beepSong(int freq, const std::string& extra = "") {
    const std::string f = std::to_string(freq);
    return "tempo 120 4\n"
           "machine beep samplegen tracks 1\n"
           "  program\n"
           "    Generate mode sine freq0 " + f + " freq1 " + f + " length 4000 slot 0\n"
           "    end\n"
           "  end\n"
           "  track 0 volume 100\n"
           "end\n"
           "output beep\n"
           "pattern beep hit\n"
           "  columns trigger volume\n"
           "  1 100\n  .\n  .\n  .\n"
           "end\n"
           "sequence beep\n"
           "  1:1 play hit x32\n"
           "end\n"
           "section first 1:1\nsection second 3:1\nsection third 6:1\n" + extra;
}

// The player running under a pseudo-terminal, its screen collected as it goes.
class Session {
  public:
    Session(const fs::path& dir, std::vector<std::string> args) : disk_(dir / "device.raw") {
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "SDL_", 4) != 0) envText.emplace_back(*e);
        envText.push_back("SDL_AUDIODRIVER=disk");
        envText.push_back("SDL_DISKAUDIOFILE=" + disk_.string());
        std::vector<std::string> argText{LUMBRISK_PLAY_BIN};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(pid_, 0);
    }
    ~Session() {
        if (pid_ > 0 && exitCode_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    void send(const std::string& keys) { EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Reads the screen for `d`, or until `until` holds.
    bool pump(Clock::duration d, const std::function<bool()>& until = {}) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end) {
            if (until && until()) return true;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    if (until) return until();
                    ::poll(nullptr, 0, 20);
                    continue;
                }
                screen_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return until && until();
    }
    // Waits (a generous while) for `text` on the screen after `from`.
    bool waitFor(const std::string& text, std::size_t from = 0) {
        return pump(30s, [&] { return screen_.find(text, from) != std::string::npos; });
    }
    // Waits for the exit, reading the screen meanwhile.
    int finish() {
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pump(100ms);
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exitCode_;
            }
            pump(20ms);
        }
        ADD_FAILURE() << "the player did not end; screen:\n" << screen_;
        return -1;
    }
    void signal(int sig) { ::kill(pid_, sig); }

    const std::string& screen() const { return screen_; }
    std::string device() const { return readAll(disk_); }

  private:
    fs::path disk_;
    pid_t pid_ = -1;
    int master_ = -1;
    int exitCode_ = -1;
    std::string screen_;
};

class LivePlayer : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumbrisk-play-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Where `piece` first occurs in `in` at a whole frame, or npos.
std::size_t findFrames(const std::string& in, const std::string& piece, std::size_t from = 0) {
    for (std::size_t at = in.find(piece, from); at != std::string::npos;
         at = in.find(piece, at + 1))
        if (at % 4 == 0) return at;
    return std::string::npos;
}

// The device may take silence before the player starts it: where the song
// begins in what the device took.
std::size_t songStart(const std::string& device, const std::string& offline) {
    return findFrames(device, offline.substr(0, 64 * blockBytes));
}

// The byte where the block holding `frame` begins: moves land on blocks.
std::size_t blockAt(std::size_t frame) {
    return frame / lumbrisk::framesPerBlock * blockBytes;
}

struct CommandCase {
    std::vector<std::string> args;
    std::string fileText;  // written to song.song first when not empty
    int exitCode;
    std::string says;
};

TEST_F(LivePlayer, CommandLineAndBadInputGiveTheirExitStatusAndReason) {
    const std::string binary = std::string("\x01\x02\x03\x00", 4) + "not an image";
    const CommandCase cases[] = {
        {{"--help"}, "", 0, "Keys: space pause"},
        {{"--version"}, "", 0, "lumbrisk-play " LUMBRISK_PROJECT_VERSION},
        {{}, "", 2, "SONG is required"},
        {{"song.song", "--bogus"}, beepSong(440), 2, "--bogus"},
        {{"missing.song"}, "", 1, "cannot read missing.song: No such file or directory"},
        {{"song.song"}, binary, 2, "song.song: not a valid song image:"},
        {{"song.song"}, beepSong(440, "sequence nobody\nend\n"), 2,
         "song.song:23:10: no machine is called 'nobody'"},
        {{"song.song", "--from", "9:1"}, beepSong(440), 2, "--from 9:1: not a section"},
        {{"song.song", "--from", "1:5"}, beepSong(440), 2, "--from 1:5: not a section"},
        {{"song.song", "--buffer", "3"}, beepSong(440), 2, "--buffer"},
    };
    for (const CommandCase& c : cases) {
        if (!c.fileText.empty()) std::ofstream(dir_ / "song.song", std::ios::binary) << c.fileText;
        Session s(dir_, c.args);
        EXPECT_EQ(s.finish(), c.exitCode) << s.screen();
        EXPECT_NE(s.screen().find(c.says), std::string::npos)
            << "expected '" << c.says << "' in:\n" << s.screen();
        fs::remove(dir_ / "song.song");
    }
}

TEST_F(LivePlayer, PlaysToTheEndWithAStatusLineAndTheDeviceGetsTheSong) {
    const std::string text = readAll(fs::path(LUMBRISK_SONG_DIR) / "player_test.song");
    Session s(dir_, {fs::path(LUMBRISK_SONG_DIR) / "player_test.song", "--buffer", "0.6"});
    EXPECT_EQ(s.finish(), 0) << s.screen();
    // Three bars at 125 bpm: 5.76 s; the status counts bars, beats, time and sections.
    for (const char* shown : {"play  1:1", "/ 0:05.7", "groove", "melody", "tail", "play  3:"})
        EXPECT_NE(s.screen().find(shown), std::string::npos) << shown << "\n" << s.screen();
    const std::string offline = renderOffline(text);
    const std::string device = s.device();
    const std::size_t start = songStart(device, offline);
    ASSERT_NE(start, std::string::npos);
    ASSERT_GE(device.size(), start + offline.size());
    EXPECT_TRUE(device.compare(start, offline.size(), offline) == 0);
    // After the end only silence.
    EXPECT_EQ(device.find_first_not_of('\0', start + offline.size()), std::string::npos);
}

TEST_F(LivePlayer, KeysMoveByBarsPauseAndQuit) {
    const std::string song = beepSong(440);
    std::ofstream(dir_ / "song.song", std::ios::binary) << song;
    Session s(dir_, {"song.song", "--buffer", "0.6"});
    ASSERT_TRUE(s.waitFor("play  1:1"));
    s.send("\x1b[C\x1b[C");  // two bars on, coalesced or one after the other
    ASSERT_TRUE(s.waitFor("jumped to 3:1")) << s.screen();
    ASSERT_TRUE(s.waitFor("play  3:")) << s.screen();
    EXPECT_NE(s.screen().find("second"), std::string::npos);
    std::size_t mark = s.screen().size();
    s.send("\x1b[D");
    ASSERT_TRUE(s.waitFor("jumped to 2:1", mark)) << s.screen();
    s.pump(300ms);
    mark = s.screen().size();
    s.send(" ");
    ASSERT_TRUE(s.waitFor("pause ", mark)) << s.screen();
    s.pump(600ms);
    s.send(" ");
    ASSERT_TRUE(s.waitFor("play  ", s.screen().size())) << s.screen();
    // Sections: from bar 2 ("first") the next is "second" at 3:1, then "third".
    s.send("n");
    ASSERT_TRUE(s.waitFor("jumped to 3:1", s.screen().size())) << s.screen();
    s.send("\x1b[A");
    ASSERT_TRUE(s.waitFor("jumped to 6:1", s.screen().size())) << s.screen();
    ASSERT_TRUE(s.waitFor("third", s.screen().size())) << s.screen();
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();

    // The device heard the song from its start, then bar 3 from its first
    // block, then bar 2, with a pause of silence in between.
    const std::string offline = renderOffline(song);
    const std::string device = s.device();
    const std::size_t bar = 88200;
    ASSERT_NE(songStart(device, offline), std::string::npos);
    const std::size_t bar3 = findFrames(device, offline.substr(blockAt(2 * bar), 16 * blockBytes));
    ASSERT_NE(bar3, std::string::npos);
    const std::size_t bar2 = findFrames(device, offline.substr(blockAt(bar), 16 * blockBytes), bar3);
    ASSERT_NE(bar2, std::string::npos);
    // A pause: at least half a second of silence after the jump back, then
    // the beat going on (the beeps of this song are shorter than a beat, so
    // silence alone would not tell; the pause is longer than any gap).
    const std::string pauseSilence(44100 * 4 / 2, '\0');
    EXPECT_NE(device.find(pauseSilence, bar2), std::string::npos);
}

TEST_F(LivePlayer, LoopsTheSectionPlaying) {
    const std::string song = beepSong(440);
    std::ofstream(dir_ / "song.song", std::ios::binary) << song;
    // "second" is bars 3 to 5: 3 s; start near its end so the loop comes soon.
    Session s(dir_, {"song.song", "--from", "5:3", "--buffer", "0.6"});
    ASSERT_TRUE(s.waitFor("started at 5:3")) << s.screen();
    s.send("l");
    ASSERT_TRUE(s.waitFor("looping second")) << s.screen();
    ASSERT_TRUE(s.waitFor("(loop)")) << s.screen();
    // Played past the section's end once: back at its start.
    ASSERT_TRUE(s.waitFor("play  3:")) << s.screen();
    s.pump(500ms);
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    EXPECT_EQ(s.screen().find("play  6:"), std::string::npos) << s.screen();

    const std::string offline = renderOffline(song);
    const std::string device = s.device();
    const std::size_t bar = 88200;
    // The last blocks of bar 5 and then bar 3 again, seamlessly.
    const std::string end = offline.substr(blockAt(5 * bar) - 8 * blockBytes, 8 * blockBytes);
    const std::string start = offline.substr(blockAt(2 * bar), 8 * blockBytes);
    const std::size_t at = findFrames(device, end + start);
    EXPECT_NE(at, std::string::npos);
}

TEST_F(LivePlayer, AnImageIsRecognisedAndTakesItsSectionsFromBesideIt) {
    const std::string text = beepSong(440);
    const auto compiled = lumbrisk::songc::compileSongText(text, "song.song");
    ASSERT_TRUE(compiled.ok());
    std::ofstream(dir_ / "song.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(compiled.image.data()),
               static_cast<std::streamsize>(compiled.image.size()));
    std::ofstream(dir_ / "song.sections") << lumbrisk::songc::writeSectionsFile(compiled.sections);
    Session s(dir_, {"song.img", "--sections", "song.sections", "--from", "third", "--buffer", "0.6"});
    ASSERT_TRUE(s.waitFor("started at 6:1")) << s.screen();
    ASSERT_TRUE(s.waitFor("third")) << s.screen();
    s.pump(500ms);
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    const std::string offline = renderOffline(text);
    EXPECT_NE(findFrames(s.device(), offline.substr(blockAt(5 * 88200), 16 * blockBytes)),
              std::string::npos);

    // A sections file that is not one is refused before anything plays.
    std::ofstream(dir_ / "bad.sections") << "section 1st 0\n";
    Session bad(dir_, {"song.img", "--sections", "bad.sections"});
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_NE(bad.screen().find("bad.sections: not a sections file: line 1:"), std::string::npos)
        << bad.screen();
}

TEST_F(LivePlayer, SignalsEndItWithTheirStatus) {
    std::ofstream(dir_ / "song.song", std::ios::binary) << beepSong(440);
    for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        Session s(dir_, {"song.song"});
        ASSERT_TRUE(s.waitFor("play  1:1"));
        s.signal(sig);
        EXPECT_EQ(s.finish(), code) << s.screen();
    }
}

TEST_F(LivePlayer, WatchPicksUpAnEditAtTheSamePlaceAndSurvivesAMistake) {
    const std::string first = beepSong(440);
    const std::string second = beepSong(880);
    writeAtomically(dir_ / "song.song", first);
    Session s(dir_, {"song.song", "--watch", "--buffer", "0.6"});
    ASSERT_TRUE(s.waitFor("play  1:3")) << s.screen();
    writeAtomically(dir_ / "song.song", second);
    ASSERT_TRUE(s.waitFor("reloaded at ")) << s.screen();
    s.pump(800ms);
    const std::size_t beforeMistake = s.device().size();
    const std::size_t mark = s.screen().size();
    writeAtomically(dir_ / "song.song", second + "pattern beep\n");
    ASSERT_TRUE(s.waitFor("not reloaded: 1 problem", mark)) << s.screen();
    EXPECT_NE(s.screen().find("song.song:23:1: missing 'end' for 'pattern'", mark),
              std::string::npos)
        << s.screen();
    s.pump(800ms);
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();

    const std::string a = renderOffline(first);
    const std::string b = renderOffline(second);
    const std::string device = s.device();
    // The device has the first version up to a block, then the second from
    // the very same block on: the same place in the song.
    const std::size_t start = songStart(device, a);
    ASSERT_NE(start, std::string::npos);
    const std::string heard = device.substr(start);
    std::size_t at = 0;
    while (at + blockBytes <= heard.size() && heard.compare(at, blockBytes, a, at, blockBytes) == 0)
        at += blockBytes;
    ASSERT_GT(at, 0u);
    ASSERT_LT(at, a.size());
    EXPECT_EQ(heard.compare(at, 4 * blockBytes, b, at, 4 * blockBytes), 0) << "switched at " << at;
    // The mistake did not stop the music: the second version played on.
    ASSERT_GT(device.size(), beforeMistake + 44100);
    const std::size_t upTo = std::min(heard.size(), b.size());
    EXPECT_EQ(heard.compare(at, upTo - at, b, at, upTo - at), 0);
    const std::string reloadedAt = s.screen().substr(s.screen().find("reloaded at ") + 12, 3);
    const std::size_t bar = at / 4 / 88200 + 1;
    EXPECT_EQ(reloadedAt.substr(0, reloadedAt.find(':')), std::to_string(bar)) << reloadedAt;
}

}  // namespace
