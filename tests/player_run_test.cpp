// The player binary end to end, on SDL's dummy and disk audio drivers: its
// console text, the song ending by itself, a key on a terminal, stop signals,
// the dump and what reached the device compared with the offline render.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "engine/unit_type.h"
#include "host_fakes.h"

// The C runtime's environment list, copied in runPlayer so the player inherits everything except
// the SDL_ settings.
extern char** environ;

namespace lumbrisk::testing {
namespace {

namespace fs = std::filesystem;

// Matched against everything read from the player's standard output, so it is found even when it
// arrives split across reads.
const std::string prompt = "Press a key to stop...\n";

// `emptyFile` is an empty regular file: /dev/null would do, but on some
// sandboxes it is a regular file that other processes' writes fill up.
enum class Input { emptyFile, openPipe, closedPipe, keyInPipe, terminal };
enum class AtPrompt {
    nothing,
    pressKey,
    interrupt,
    terminate,
    hangUp,
    interruptTwice,
    terminateTwice
};

// Describes one run of the player binary: its arguments, audio driver, working directory, what its
// standard input is, and what the test does once the prompt shows.
struct RunSpec {
    RunSpec(fs::path dir, std::vector<std::string> arguments, Input in,
            AtPrompt action = AtPrompt::nothing)
        : args(std::move(arguments)), cwd(std::move(dir)), input(in), atPrompt(action) {}
    std::vector<std::string> args;
    std::string driver = "dummy";
    fs::path cwd;
    // Set only with driver "disk"; when empty, SDL_DISKAUDIOFILE is left out of the environment.
    fs::path diskFile;  // with the disk driver
    Input input = Input::emptyFile;
    AtPrompt atPrompt = AtPrompt::nothing;
    // Called with the terminal when the prompt appears (Input::terminal).
    std::function<void(int terminal)> whileWaiting;
    // The largest file the player may write (0: no limit): a full disk.
    std::size_t fileSizeLimit = 0;
};

// exitCode is the player's exit status, or 128 plus the signal number when a signal ended it; -1
// is left only if waitpid never fills the status.
struct Result {
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
    std::function<void(int terminal)> afterExit;
};

// Runs the test player; gives up (and fails) after a generous minute.
Result runPlayer(const RunSpec& run, const std::function<void(int terminal)>& afterExit = {}) {
    Result result;
    std::vector<std::string> envText;
    // Every inherited SDL_ variable is dropped, so only the driver and disk file set below decide
    // how SDL plays.
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "SDL_", 4) != 0) envText.emplace_back(*e);
    }
    envText.push_back("SDL_AUDIODRIVER=" + run.driver);
    if (!run.diskFile.empty()) envText.push_back("SDL_DISKAUDIOFILE=" + run.diskFile.string());
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv[0] is the player's path; execve also takes it as the program to run.
    std::vector<std::string> argText{LUMBRISK_TEST_PLAYER_BIN};
    argText.insert(argText.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Each pipe is O_CLOEXEC, so only the copies dup2 places on 0, 1 and 2 survive the exec. No
    // stray write end stays in the player, which would keep the reads below from ever seeing end
    // of file. inPipe starts at -1 so later closes can tell whether it was made.
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    EXPECT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    int master = -1, terminal = -1, emptyInput = -1;
    std::string slaveName;
    if (run.input == Input::terminal) {
        // O_NOCTTY keeps the test process from taking the new terminal as its own controlling
        // terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        slaveName = ::ptsname(master);
        // The test keeps its own slave descriptor, so whileWaiting and afterExit can read the
        // terminal's modes while the player waits and after it has exited.
        terminal = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    } else if (run.input == Input::emptyFile) {
        // mkstemp makes a fresh empty file, and the unlink at once leaves it reachable only
        // through the descriptor, so nothing is left in the temporary directory.
        std::string path = (fs::temp_directory_path() / "lumbrisk-input-XXXXXX").string();
        emptyInput = ::mkstemp(path.data());
        EXPECT_GE(emptyInput, 0);
        ::unlink(path.c_str());
    } else {
        // keyInPipe leaves one byte waiting before the player starts. closedPipe closes the write
        // end, so the player reads end of file at once. openPipe keeps the write end open in the
        // test, so the player sees neither data nor end of file.
        EXPECT_EQ(::pipe2(inPipe, O_CLOEXEC), 0);
        if (run.input == Input::keyInPipe) {
            EXPECT_EQ(::write(inPipe[1], "k", 1), 1);
        }
        if (run.input == Input::closedPipe) {
            ::close(inPipe[1]);
            inPipe[1] = -1;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // setsid gives the child a new session without a controlling terminal. That is what lets it
    // open the slave without O_NOCTTY and claim it with TIOCSCTTY.
    if (pid == 0) {
        ::setsid();
        int in = -1;
        if (run.input == Input::terminal) {
            in = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
            ::ioctl(in, TIOCSCTTY, 0);
        } else if (run.input == Input::emptyFile) {
            in = emptyInput;
        } else {
            in = inPipe[0];
        }
        ::dup2(in, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // 126 and 127 tell a failed chdir and a failed execve apart from the player's own exit
        // codes. _exit keeps the forked copy from running the test's exit handlers.
        if (::chdir(run.cwd.c_str()) != 0) ::_exit(126);
        if (run.fileSizeLimit != 0) {
            // Writes past the limit then fail with EFBIG, as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            // The soft and hard limits are both the size given, so the player cannot raise the
            // limit back.
            const rlimit limit{run.fileSizeLimit, run.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The test closes its copy of the stdin read end. For openPipe it still holds inPipe[1], which
    // keeps the player's standard input open and silent.
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    if (emptyInput >= 0) ::close(emptyInput);

    bool acted = false;
    // Counts the player's output pipes still open; the loop ends when both have reached end of
    // file.
    int open = 2;
    // The minute counts from just before the fork, so it includes the player's start-up.
    const auto deadline = start + std::chrono::seconds(60);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // The 100 ms poll timeout makes the deadline checked regularly even while the player
        // prints nothing.
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 is end of file, after the player exits or closes the stream. The
            // descriptor is closed and set to -1, which poll then skips, and one fewer stream is
            // open.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
        // acted makes the action run once, at the first time the prompt is in the output collected
        // so far.
        if (!acted && result.out.find(prompt) != std::string::npos) {
            acted = true;
            if (run.whileWaiting) run.whileWaiting(terminal);
            switch (run.atPrompt) {
                case AtPrompt::pressKey:
                    // On a terminal the key goes through the master, as if typed. Otherwise it
                    // goes into the stdin pipe, which exists here only for pipe inputs.
                    EXPECT_EQ(::write(run.input == Input::terminal ? master : inPipe[1], "q", 1),
                              1);
                    break;
                case AtPrompt::interrupt:
                    ::kill(pid, SIGINT);
                    break;
                case AtPrompt::terminate:
                    ::kill(pid, SIGTERM);
                    break;
                case AtPrompt::hangUp:
                    ::kill(pid, SIGHUP);
                    break;
                // Both signals are sent back to back, so the second can arrive while the player is
                // still handling the first.
                case AtPrompt::interruptTwice:
                    ::kill(pid, SIGINT);
                    ::kill(pid, SIGINT);
                    break;
                case AtPrompt::terminateTwice:
                    ::kill(pid, SIGTERM);
                    ::kill(pid, SIGTERM);
                    break;
                case AtPrompt::nothing:
                    break;
            }
        }
    }
    // Only descriptors left open by a timeout remain here, since the ones that reached end of file
    // were closed in the loop.
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A player killed by a signal is reported shell style: SIGHUP becomes 128 + SIGHUP, which is
    // what the hang-up test expects.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Runs after the player is reaped but before the terminal is closed, so it sees the modes the
    // player left behind.
    if (afterExit) afterExit(terminal);
    if (inPipe[1] >= 0) ::close(inPipe[1]);
    if (terminal >= 0) ::close(terminal);
    if (master >= 0) ::close(master);
    return result;
}

const fs::path testImage = LUMBRISK_PLAYER_TEST_IMAGE;

// The WAV file lumbrisk-render makes of the test song, cut to what the
// player plays: the player silences the block the song ends in, so it has
// the render's whole blocks only.
std::vector<std::uint8_t> renderedWav(const fs::path& dir) {
    const fs::path out = dir / "rendered.wav";
    // The paths are single-quoted for the shell, and the renderer's standard error is thrown away.
    const std::string command = std::string("'") + LUMBRISK_RENDER_BIN + "' '" +
                                testImage.string() + "' -o '" + out.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::uint8_t> wav = readBytes(out);
    // Anything shorter than a 44-byte WAV header is returned uncut, so the caller's comparison
    // fails instead of this code reading past the end.
    if (wav.size() < 44) return wav;
    // Each frame is 4 bytes. The frame count is rounded down to a whole number of framesPerBlock,
    // which drops a final partial block.
    const std::size_t frames = (wav.size() - 44) / 4 / framesPerBlock * framesPerBlock;
    wav.resize(44 + 4 * frames);
    // Rewrites the RIFF size at offset 4 (36 plus the data bytes) and the data size at offset 40,
    // little-endian, one byte at a time. For example, 896 frames give 3584 at 40 and 3620 at 4.
    for (auto [at, value] : {std::pair{4, 36 + 4 * frames}, std::pair{40, 4 * frames}})
        for (int i = 0; i < 4; ++i)
            wav[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return wav;
}

// The console text up to the profile, and the profile's lines, one a machine.
std::string expectedMessages(bool dump) {
    // The exact text before the profile: the title, the dump line chosen by `dump`, the prompt,
    // then "Stopping...".
    return std::string("Now playing: Korva - Lumbrisk\n") +
           (dump ? "Dumping wav...\n" : "Run with -wav flag to dump song to .wav\n") + prompt +
           "Stopping...\n";
}

void expectConsoleText(const std::string& out, bool dump) {
    const std::string messages = expectedMessages(dump);
    // The whole opening must match exactly; anything else fails the test at once.
    ASSERT_EQ(out.substr(0, messages.size()), messages);
    const auto image = readBytes(testImage);
    // The song is loaded again from the same image, so the expected profile lines follow its
    // machines in order.
    auto song = loadSong(image);
    std::size_t at = messages.size();
    for (std::size_t i = 0; i < song->machines.size(); ++i) {
        char head[64];
        // The head has the index right-aligned in 2 columns and the type name in 12, so machine 0
        // of type master reads " 0 =       master: ".
        std::snprintf(head, sizeof head, "%2d = %12s: ", static_cast<int>(i),
                      std::string(unitTypeName(song->machines[i]->type)).c_str());
        ASSERT_EQ(out.compare(at, std::strlen(head), head), 0) << "machine " << i << " in\n" << out;
        const std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(at, end - at);
        EXPECT_NE(line.find(" samples, "), std::string::npos) << line;
        // Each machine line ends in ") " or ") mute"; only its head and " samples, " are checked
        // character for character.
        EXPECT_TRUE(line.ends_with(") ") || line.ends_with(") mute")) << line;
        at = end + 1;
    }
    // Nothing may follow the last machine's line.
    EXPECT_EQ(at, out.size()) << out;
}

// A finished dump: sizes that match the file, and samples the render starts with.
void expectFinishedDumpOfTheSong(const fs::path& dump, const std::vector<std::uint8_t>& rendered) {
    const auto bytes = readBytes(dump);
    // The file must hold at least the 44-byte WAV header.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(u32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32At(bytes, 40), bytes.size() - 44);
    // The data must be whole blocks of 512 bytes each.
    EXPECT_EQ((bytes.size() - 44) % 512, 0u);
    ASSERT_LE(bytes.size(), rendered.size());
    // The dump's samples must be the start of the render's samples; the headers are not compared.
    EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), rendered.begin() + 44));
}

class PlayerRunToTheEnd : public ::testing::TestWithParam<Input> {};

// Both inputs reach end of file without a byte. The player must not take that as a key, so it
// plays to the end and the dump equals the render cut to whole blocks.
TEST_P(PlayerRunToTheEnd, AnEndedInputIsNoKeySoTheWholeSongPlays) {
    TempDir dir;
    const Result r = runPlayer(RunSpec(dir.path(), {"-wav"}, GetParam()));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    expectConsoleText(r.out, true);
    // Standard error must be empty.
    EXPECT_EQ(r.err, "");  // no library chatter either
    EXPECT_EQ(readBytes(dir.path() / "korva_-_lumbrisk.wav"), renderedWav(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, PlayerRunToTheEnd,
                         ::testing::Values(Input::emptyFile, Input::closedPipe),
                         [](const auto& info) {
                             return std::string(info.param == Input::emptyFile ? "EmptyFile"
                                                                               : "ClosedPipe");
                         });

// The disk driver writes every byte sent to the device into the capture file. That file is then
// compared with the render.
TEST(PlayerRun, TheDumpAndWhatReachedTheDeviceAreExactlyTheRenderedSong) {
    TempDir dir;
    const fs::path capture = dir.path() / "device.raw";
    RunSpec run(dir.path(), {"-wav"}, Input::openPipe);
    run.driver = "disk";
    run.diskFile = capture;
    const Result r = runPlayer(run);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    expectConsoleText(r.out, true);
    EXPECT_EQ(r.err, "");

    const auto rendered = renderedWav(dir.path());
    ASSERT_GT(rendered.size(), 44u);
    EXPECT_EQ(readBytes(dir.path() / "korva_-_lumbrisk.wav"), rendered);

    // The device stream: silence while paused, then the ring from block 0:
    // the song, and silence from the end block until the device was closed.
    const auto played = readBytes(capture);
    const std::vector<std::uint8_t> song(rendered.begin() + 44, rendered.end());
    auto firstSound = [](const std::vector<std::uint8_t>& v) {
        return static_cast<std::size_t>(
            std::find_if(v.begin(), v.end(), [](auto b) { return b != 0; }) - v.begin());
    };
    // If the song is all zeros, both leads are 0 and the song is expected at the very start of the
    // capture.
    const std::size_t songLead = firstSound(song) == song.size() ? 0 : firstSound(song);
    const std::size_t playedLead = firstSound(song) == song.size() ? 0 : firstSound(played);
    ASSERT_GE(playedLead, songLead);
    // The song's first sound and its first sound in the capture line up at this offset, which is
    // the silence played before the song began.
    const std::size_t at = playedLead - songLead;
    // The offset must be a whole number of 4-byte frames.
    EXPECT_EQ(at % 4, 0u);
    // At least one 512-byte block must follow the song, since the block the song ends in is played
    // as silence.
    ASSERT_GE(played.size(), at + song.size() + 512);
    EXPECT_TRUE(std::equal(song.begin(), song.end(), played.begin() + at));
    // After the song, only zeros may reach the device.
    EXPECT_TRUE(std::all_of(played.begin() + at + song.size(), played.end(),
                            [](auto b) { return b == 0; }));
}

TEST(PlayerRun, AKeyOnTheTerminalStopsItAndTheTerminalIsGivenBack) {
    TempDir dir;
    termios during{};
    termios after{};
    RunSpec run(dir.path(), {"-wav"}, Input::terminal, AtPrompt::pressKey);
    // The modes are read while the player waits at its prompt; they must have canonical input and
    // echo turned off.
    run.whileWaiting = [&](int terminal) { tcgetattr(terminal, &during); };
    const Result r = runPlayer(run, [&](int terminal) { tcgetattr(terminal, &after); });
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    expectConsoleText(r.out, true);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    // After exit, both flags must be back on.
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    const auto rendered = renderedWav(dir.path());
    expectFinishedDumpOfTheSong(dir.path() / "korva_-_lumbrisk.wav", rendered);
    // Stopped well before the end: the song is seconds long.
    EXPECT_LT(readBytes(dir.path() / "korva_-_lumbrisk.wav").size(), rendered.size());
}

// The run has no -wav, so only the terminal's modes are checked, after SIGHUP has ended the
// player.
TEST(PlayerRun, ASignalThatEndsItStillGivesTheTerminalBack) {
    TempDir dir;
    termios after{};
    const Result r = runPlayer(RunSpec(dir.path(), {}, Input::terminal, AtPrompt::hangUp),
                               [&](int terminal) { tcgetattr(terminal, &after); });
    ASSERT_FALSE(r.timedOut);
    // The player ends by the hang-up itself, or with that same status.
    EXPECT_EQ(r.exitCode, 128 + SIGHUP);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

class PlayerRunSignal : public ::testing::TestWithParam<AtPrompt> {};

// Each signal must end the run with code 0, the full console text and a finished dump, just as a
// key does.
TEST_P(PlayerRunSignal, StopsCleanlyLikeAKey) {
    TempDir dir;
    const Result r = runPlayer(RunSpec(dir.path(), {"-wav"}, Input::openPipe, GetParam()));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    expectConsoleText(r.out, true);
    expectFinishedDumpOfTheSong(dir.path() / "korva_-_lumbrisk.wav", renderedWav(dir.path()));
}

// Supervisors and `timeout` may send a second signal while the first is being
// handled: the dump is still finished.
INSTANTIATE_TEST_SUITE_P(Signals, PlayerRunSignal,
                         ::testing::Values(AtPrompt::interrupt, AtPrompt::terminate,
                                           AtPrompt::interruptTwice, AtPrompt::terminateTwice),
                         [](const auto& info) {
                             switch (info.param) {
                                 case AtPrompt::interrupt:
                                     return std::string("SIGINT");
                                 case AtPrompt::terminate:
                                     return std::string("SIGTERM");
                                 case AtPrompt::interruptTwice:
                                     return std::string("SIGINTtwice");
                                 default:
                                     return std::string("SIGTERMtwice");
                             }
                         });

// The key is pressed at the prompt, but the size limit is reached first and is reported through
// standard error.
TEST(PlayerRun, ADumpOnAFullDiskSaysWhyOnceKeepsPlayingAndKeepsAValidWav) {
    TempDir dir;
    RunSpec run(dir.path(), {"-wav"}, Input::openPipe, AtPrompt::pressKey);
    // Room for the header, 100 blocks and part of the next.
    run.fileSizeLimit = 44 + 512 * 100 + 200;
    const Result r = runPlayer(run);
    ASSERT_FALSE(r.timedOut);
    // Exit code 1 marks the failed dump, although the play itself went on.
    EXPECT_EQ(r.exitCode, 1);
    expectConsoleText(r.out, true);
    const std::string message = "cannot write korva_-_lumbrisk.wav: File too large";
    const auto first = r.err.find(message);
    EXPECT_NE(first, std::string::npos) << r.err;
    // The message must appear exactly once, even though later blocks also could not be written.
    EXPECT_EQ(r.err.find(message, first + 1), std::string::npos) << r.err;
    const auto bytes = readBytes(dir.path() / "korva_-_lumbrisk.wav");
    // The part of block 101 that did get written is gone: the file holds the header and exactly
    // 100 blocks, with sizes that agree.
    ASSERT_EQ(bytes.size(), 44u + 512 * 100);
    EXPECT_EQ(u32At(bytes, 4), 512u * 100 + 36);
    EXPECT_EQ(u32At(bytes, 40), 512u * 100);
    const auto rendered = renderedWav(dir.path());
    ASSERT_GE(rendered.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin() + 44, bytes.end(), rendered.begin() + 44));
    // No file whose path contains ".part" may be left in the directory.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

class PlayerRunCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each argument list still plays, but must not create the dump. The directory must stay empty
// because the player writes nothing else there.
TEST_P(PlayerRunCommandLine, AnythingButMinusWavAloneMakesNoDump) {
    TempDir dir;
    // A byte already waiting on standard input is a key pressed before the prompt.
    const Result r = runPlayer(RunSpec(dir.path(), GetParam(), Input::keyInPipe));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    expectConsoleText(r.out, false);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerRunCommandLine,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-wav", "x"},
                                           std::vector<std::string>{"-WAV"}));

// "nonexistent" names no SDL driver, so opening the device fails.
TEST(PlayerRun, WithoutADeviceItEndsAtOnceSayingWhyAndTheDumpIsAnEmptyWav) {
    TempDir dir;
    // Standard input stays open and silent: only the failure may end the run.
    RunSpec run(dir.path(), {"-wav"}, Input::openPipe);
    run.driver = "nonexistent";
    const Result r = runPlayer(run);
    ASSERT_FALSE(r.timedOut);
    // The code is not fixed; it only has to be nonzero.
    EXPECT_NE(r.exitCode, 0);
    expectConsoleText(r.out, true);
    EXPECT_NE(r.err.find("cannot play on the sound device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nonexistent"), std::string::npos) << r.err;
    const auto bytes = readBytes(dir.path() / "korva_-_lumbrisk.wav");
    // The dump holds only a header, with RIFF size 36 and data size 0.
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32At(bytes, 4), 36u);
    EXPECT_EQ(u32At(bytes, 40), 0u);
}

TEST(PlayerRun, ADumpThatCannotBeCreatedIsReportedAndThePlayGoesOn) {
    TempDir dir;
    // A directory where the dump belongs makes creating the file fail.
    fs::create_directory(dir.path() / "korva_-_lumbrisk.wav");
    const Result r = runPlayer(RunSpec(dir.path(), {"-wav"}, Input::keyInPipe));
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    expectConsoleText(r.out, true);
    EXPECT_NE(r.err.find("cannot create korva_-_lumbrisk.wav"), std::string::npos) << r.err;
    // The player leaves the directory in place.
    EXPECT_TRUE(fs::is_directory(dir.path() / "korva_-_lumbrisk.wav"));
}

}  // namespace
}  // namespace lumbrisk::testing
