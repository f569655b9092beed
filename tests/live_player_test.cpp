// lumbrisk-play end to end under a pseudo-terminal, on SDL's disk driver: its
// command line, the status line, the keys (bars, pause, loop, quit), signals,
// and --watch picking up an edited song at the same place. What reached the
// device is compared with the song rendered offline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include "session/session.h"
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
    Session(const fs::path& dir, std::vector<std::string> args, int columns = 0)
        : disk_(dir / "device.raw") {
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
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        pid_ = ::forkpty(&master_, nullptr, nullptr, columns > 0 ? &size : nullptr);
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
    // The terminal is made `columns` wide, as a window resized.
    void resize(int columns) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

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
        {{"song.song", "--buffer", "nan"}, beepSong(440), 2, "--buffer"},
        {{"song.song", "--buffer", "inf"}, beepSong(440), 2, "--buffer"},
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

// ---- the status line as drawn ----------------------------------------------------

// One status line as drawn: its state, its position and all of it.
struct Shown {
    std::string state;
    int bar = 0;
    int beat = 0;
    std::string text;
};

// The lines drawn on the screen after `from` (cut at carriage returns and
// line feeds, escape sequences taken out).
std::vector<std::string> drawnLines(const std::string& screen, std::size_t from = 0) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = from; i < screen.size(); ++i) {
        const char c = screen[i];
        if (c == '\x1b' && i + 1 < screen.size() && screen[i + 1] == '[') {
            i += 2;
            while (i < screen.size() && (screen[i] < 0x40 || screen[i] > 0x7e))
                ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            continue;
        }
        line += c;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<Shown> statusLines(const std::string& screen, std::size_t from = 0) {
    std::vector<Shown> shown;
    for (const std::string& line : drawnLines(screen, from)) {
        Shown s;
        char state[8] = {};
        if (std::sscanf(line.c_str(), "%7s %d:%d", state, &s.bar, &s.beat) != 3) continue;
        s.state = state;
        static const char* const states[] = {"play", "pause", "end", "seek", "start"};
        if (std::find(std::begin(states), std::end(states), s.state) == std::end(states)) continue;
        s.text = line;
        shown.push_back(s);
    }
    return shown;
}

// Two machines, each beeping on every beat for eight bars at 120 bpm: beep
// (machine 1) at 440 Hz and boop (machine 2) at 660 Hz.
std::string twoMachineSong() {
    std::string text = "tempo 120 4\n";
    for (const char* m : {"beep 440", "boop 660"}) {
        const std::string name = std::string(m).substr(0, 4);
        const std::string f = std::string(m).substr(5);
        text += "machine " + name + " samplegen tracks 1\n  program\n"
                "    Generate mode sine freq0 " + f + " freq1 " + f + " length 4000 slot 0\n"
                "    end\n  end\n  track 0 volume 100\nend\n";
    }
    text += "machine mix span\n  input beep 1\n  input boop 1\nend\noutput mix\n";
    for (const char* name : {"beep", "boop"})
        text += std::string("pattern ") + name + " hit\n  columns trigger volume\n  1 100\n  .\n  .\n  .\nend\n"
                "sequence " + name + "\n  1:1 play hit x32\nend\n";
    return text;
}

// The song rendered through a session with a machine muted or soloed.
std::string renderHeard(const std::string& text, int muted, int soloed) {
    lumbrisk::OpenFailure failure;
    auto source = lumbrisk::SongSource::fromText(text, lumbrisk::OpenRequest{}, failure);
    EXPECT_NE(source, nullptr);
    if (source == nullptr) return {};
    auto session = lumbrisk::Session::open(source, lumbrisk::OpenLimits{}, failure);
    if (muted > 0) session->setMuted(muted, true);
    if (soloed > 0) session->setSolo(soloed, true);
    std::string out;
    std::int16_t block[2 * lumbrisk::framesPerBlock];
    while (session->renderBlock(block) == lumbrisk::framesPerBlock)
        out.append(reinterpret_cast<const char*>(block), sizeof block);
    return out;
}

// The frame where a beat starts at 120 bpm, bars of four beats.
std::size_t beatFrame(int bar, int beat) {
    return static_cast<std::size_t>((bar - 1) * 4 + (beat - 1)) * 22050;
}

TEST_F(LivePlayer, HomeAndEndInEveryTerminalsForm) {
    std::ofstream(dir_ / "song.song", std::ios::binary) << beepSong(440);
    Session s(dir_, {"song.song", "--buffer", "0.1"});
    ASSERT_TRUE(s.waitFor("play  1:")) << s.screen();
    // Alternately the last bar and the start, so each move is a new note.
    const std::pair<const char*, const char*> keys[] = {
        {"\x1b[F", "8:1"},  {"\x1b[H", "1:1"},  {"\x1bOF", "8:1"},  {"\x1bOH", "1:1"},
        {"\x1b[4~", "8:1"}, {"\x1b[1~", "1:1"}, {"\x1b[8~", "8:1"}, {"\x1b[7~", "1:1"},
    };
    for (const auto& [bytes, where] : keys) {
        const std::size_t mark = s.screen().size();
        s.send(bytes);
        ASSERT_TRUE(s.waitFor(std::string("jumped to ") + where, mark))
            << "after " << bytes + 1 << ":\n" << s.screen();
    }
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
}

TEST_F(LivePlayer, TheDisplayFollowsAJumpNotYetHeard) {
    std::ofstream(dir_ / "song.song", std::ios::binary) << beepSong(440);
    // A long buffer: the jump is heard 0.6 s after it is made.
    Session s(dir_, {"song.song", "--buffer", "0.6"});
    ASSERT_TRUE(s.waitFor("play  1:2")) << s.screen();
    const std::size_t mark = s.screen().size();
    s.send("\x1b[C\x1b[C\x1b[C");
    ASSERT_TRUE(s.waitFor("jumped to 4:1", mark)) << s.screen();
    ASSERT_TRUE(s.waitFor("play  4:2", mark)) << s.screen();
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    // Every line that tells of the jump shows its place (or later), never
    // the bars before it that were still being heard.
    int told = 0;
    for (const Shown& line : statusLines(s.screen(), mark)) {
        if (line.text.find("to 4:1") == std::string::npos) continue;
        ++told;
        EXPECT_GE(line.bar, 4) << line.text;
    }
    EXPECT_GT(told, 0);
}

TEST_F(LivePlayer, TheStatusLineFitsTheTerminalAndFollowsAResize) {
    std::ofstream(dir_ / "song.song", std::ios::binary) << beepSong(440);
    Session s(dir_, {"song.song", "--buffer", "0.1"}, 40);
    ASSERT_TRUE(s.waitFor("play  1:2")) << s.screen();
    s.pump(300ms);
    std::size_t longest = 0;
    for (const std::string& line : drawnLines(s.screen()))
        longest = std::max(longest, line.size());
    EXPECT_LE(longest, 39u) << s.screen();
    const std::size_t mark = s.screen().size();
    s.resize(120);
    // The section's name lies beyond the 40th column.
    ASSERT_TRUE(s.waitFor("first", mark)) << s.screen();
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
}

// A song far slower to render than to play (several times, on any machine
// of today): 128 synthesizers of 16 voices, each voice 16 detuned copies,
// holding notes for 200 bars, mixed in groups of eight.
std::string slowSong() {
    std::string text = "tempo 120 4\n";
    for (int m = 0; m < 128; ++m)
        text += "machine pad" + std::to_string(m) + " fungus tracks 16\n"
                "  osc1Wave saw  osc2Wave square  oscMix 40\n"
                "  unisonCount 16  unisonDetune 20  unisonSpread 100\n"
                "  filter1Type lowpass24  filter1Cutoff 35  filter1Resonance 40\n"
                "  envelope amp\n    start 0\n    2ms 1 0.5\n    180ms 0.7 0.99 loop\n"
                "    10ms 0.7 0.99 release\n    80ms 0 0.99\n  end\nend\n";
    for (int g = 0; g < 16; ++g) {
        text += "machine mix" + std::to_string(g) + " span\n";
        for (int k = 0; k < 8; ++k)
            text += "  input pad" + std::to_string(8 * g + k) + " 0.01\n";
        text += "end\noutput mix" + std::to_string(g) + "\n";
    }
    for (int m = 0; m < 128; ++m) {
        const std::string name = "pad" + std::to_string(m);
        text += "pattern " + name + " hold\n  columns note velocity\n  C-4 100";
        for (int t = 1; t < 16; ++t)
            text += " | C-4 100";
        text += "\n";
        for (int row = 1; row < 16; ++row) {
            text += "  .";
            for (int t = 1; t < 16; ++t)
                text += " | .";
            text += "\n";
        }
        text += "end\nsequence " + name + "\n  1:1 play hold x200\nend\n";
    }
    return text;
}

TEST_F(LivePlayer, QuitIsAnsweredWhileASlowSongIsRenderedToItsPlace) {
    std::ofstream(dir_ / "slow.song", std::ios::binary) << slowSong();
    for (const char* key : {"q", "ctrl-c"}) {
        // Far into the song: its place takes far longer to reach than this test.
        Session s(dir_, {"slow.song", "--from", "150:1"});
        ASSERT_TRUE(s.waitFor("start 150:1")) << s.screen();
        ASSERT_TRUE(s.waitFor("starting at 150:1")) << s.screen();
        s.pump(300ms);
        if (std::string(key) == "q") {
            s.send("q");
            EXPECT_EQ(s.finish(), 0) << s.screen();
        } else {
            s.signal(SIGINT);
            EXPECT_EQ(s.finish(), 130) << s.screen();
        }
        // It left while still on its way there.
        EXPECT_EQ(s.screen().find("started at"), std::string::npos) << s.screen();
    }
}

TEST_F(LivePlayer, ASongTooSlowForRealTimeIsReportedAndKeysStillWork) {
    std::ofstream(dir_ / "slow.song", std::ios::binary) << slowSong();
    Session s(dir_, {"slow.song"});
    ASSERT_TRUE(s.waitFor("too slow for real time")) << s.screen();
    const std::size_t mark = s.screen().size();
    s.send("\x1b[C");  // a move renders on the worker, the keys still answer
    ASSERT_TRUE(s.waitFor("to 2:1", mark)) << s.screen();
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
}

TEST_F(LivePlayer, WatchWaitsForTheFirstGoodSave) {
    const std::string good = beepSong(440);
    writeAtomically(dir_ / "song.song", good + "pattern beep\n");
    Session s(dir_, {"song.song", "--watch", "--buffer", "0.3"});
    ASSERT_TRUE(s.waitFor("song.song:23:1: missing 'end' for 'pattern'")) << s.screen();
    ASSERT_TRUE(s.waitFor("wait  ")) << s.screen();
    s.pump(600ms);
    EXPECT_EQ(s.screen().find("play  "), std::string::npos) << s.screen();
    writeAtomically(dir_ / "song.song", good);
    ASSERT_TRUE(s.waitFor("play  1:2")) << s.screen();
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
    const std::string offline = renderOffline(good);
    EXPECT_NE(songStart(s.device(), offline), std::string::npos);
}

TEST_F(LivePlayer, MachinesAreMutedAndSoloedByTheirNumber) {
    const std::string song = twoMachineSong();
    std::ofstream(dir_ / "song.song", std::ios::binary) << song;
    Session s(dir_, {"song.song", "--buffer", "0.1"});
    ASSERT_TRUE(s.waitFor("play  1:2")) << s.screen();
    ASSERT_TRUE(s.waitFor("1 beep")) << "the meter names the machines:\n" << s.screen();
    std::size_t mark = s.screen().size();
    s.send("m");
    ASSERT_TRUE(s.waitFor("pick a machine first", mark)) << s.screen();
    s.send("1m");
    ASSERT_TRUE(s.waitFor("mute on: beep", mark)) << s.screen();
    ASSERT_TRUE(s.waitFor("<1 beep M>", mark)) << s.screen();
    s.pump(1200ms);
    const Shown muted = statusLines(s.screen()).back();
    s.pump(1000ms);
    // Every machine heard again, then beep alone, picked with Tab.
    mark = s.screen().size();
    s.send("u\t\t\ts");
    ASSERT_TRUE(s.waitFor("solo on: beep", mark)) << s.screen();
    s.pump(1200ms);
    const Shown soloed = statusLines(s.screen()).back();
    s.pump(1000ms);
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();

    // The beat after each look was rendered after the key: what the device
    // took there is the song with beep muted, then with beep alone.
    const std::string device = s.device();
    const std::string withoutBeep = renderHeard(song, 1, 0);
    const std::string beepAlone = renderHeard(song, 0, 1);
    const std::string both = renderHeard(song, 0, 0);
    auto piece = [](const std::string& render, const Shown& at) {
        const int beat = at.beat % 4 + 1;
        const int bar = at.bar + (at.beat == 4 ? 1 : 0);
        return render.substr(blockAt(beatFrame(bar, beat)), 8 * blockBytes);
    };
    // Every beat sounds the same: these pieces are heard only as asked.
    ASSERT_NE(piece(withoutBeep, muted), piece(both, muted));
    ASSERT_NE(piece(beepAlone, soloed), piece(both, soloed));
    ASSERT_NE(piece(beepAlone, soloed), piece(withoutBeep, soloed));
    EXPECT_NE(findFrames(device, piece(withoutBeep, muted)), std::string::npos)
        << muted.text;
    EXPECT_NE(findFrames(device, piece(beepAlone, soloed)), std::string::npos)
        << soloed.text;
}

TEST_F(LivePlayer, CompilerWarningsStandAboveTheStatusUntilFixed) {
    const std::string room = "machine room sreverb\n  roomSize 0 wet 64\n  input beep\nend\n";
    std::string warned = beepSong(440);
    warned.replace(warned.find("output beep"), 11, room + "output room");
    std::string fixedText = warned;
    fixedText.replace(fixedText.find("roomSize 0"), 10, "roomSize 9");
    writeAtomically(dir_ / "song.song", warned);
    Session s(dir_, {"song.song", "--watch", "--buffer", "0.3"});
    ASSERT_TRUE(s.waitFor("0 is the no-change marker of roomSize")) << s.screen();
    ASSERT_TRUE(s.waitFor("play  1:2")) << s.screen();
    writeAtomically(dir_ / "song.song", fixedText);
    ASSERT_TRUE(s.waitFor("reloaded at ")) << s.screen();
    s.pump(300ms);
    const std::size_t mark = s.screen().size();
    s.pump(700ms);
    EXPECT_EQ(s.screen().find("no-change marker", mark), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("play  ", mark), std::string::npos);
    s.send("q");
    EXPECT_EQ(s.finish(), 0) << s.screen();
}

}  // namespace
