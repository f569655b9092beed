// Every writer of an output file against every kind of thing its name may
// stand for: a new name, a regular file, a symbolic link (followed, the file
// behind it replaced), a directory (refused), a FIFO with a reader, private
// device nodes (written in place, never replaced) and a full device.
// POSIX only; the device nodes need root and are skipped without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "host_fakes.h"
#include "tools/common/output_file.h"
#ifdef LUMBRISK_HAS_HOST
#include "host/wav_dump.h"
#endif

namespace {

namespace fs = std::filesystem;
using lumbrisk::testing::TempDir;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- the writers, each reporting success and its message

struct Outcome {
    bool ok;
    std::string message;
};

using Writer = std::function<Outcome(const std::string& target, const TempDir& dir)>;

// Runs a command with stderr captured; success is exit status 0.
Outcome runTool(const std::string& command, const TempDir& dir) {
    const std::string err = (dir.path() / "stderr.txt").string();
    const int status = std::system((command + " 2>" + err).c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code == 0, readAll(err) + (code == 0 || code == 1 ? "" : " (status " + std::to_string(code) + ")")};
}

const std::string payload = "lumbrisk output test payload\n";

struct NamedWriter {
    const char* name;
    Writer write;
    const char* starts;  // what a reader of the output sees first
};

std::vector<NamedWriter> writers() {
    std::vector<NamedWriter> w;
    w.push_back({"outputFile",
                 [](const std::string& target, const TempDir&) {
                     std::string error;
                     const bool ok = lumbrisk::tools::writeWholeFile(target, payload.data(),
                                                                     payload.size(), error);
                     return Outcome{ok, error};
                 },
                 "lumbrisk output"});
#ifdef LUMBRISK_HAS_HOST
    w.push_back({"wavDump",
                 [](const std::string& target, const TempDir&) {
                     lumbrisk::WavDump dump;
                     std::string why;
                     // As the player says it.
                     if (!dump.open(target, why))
                         return Outcome{false, "cannot create " + target + " (" + why + ")"};
                     const std::vector<std::uint8_t> block(512, 7);
                     dump.append(block.data(), block.size());
                     dump.append(block.data(), block.size());
                     const bool ok = dump.finish();
                     return Outcome{ok, dump.error()};
                 },
                 "RIFF"});
#endif
    w.push_back({"songc",
                 [](const std::string& target, const TempDir& dir) {
                     return runTool(std::string(LUMBRISK_SONGC_BIN) + " " LUMBRISK_SONG_DIR
                                    "/player_test.song -o '" + target + "'",
                                    dir);
                 },
                 ""});
    w.push_back({"render",
                 [](const std::string& target, const TempDir& dir) {
                     return runTool(std::string(LUMBRISK_RENDER_BIN) + " " LUMBRISK_SONG_DIR
                                    "/player_test.song --max-seconds 0.05 -o '" + target + "'",
                                    dir);
                 },
                 "RIFF"});
    return w;
}

// ---- the targets

enum class Expect {
    replaced,  // a regular file at `file` holds the output; no temporary left
    inPlace,   // the node is still what it was; what was written went through it
    refused,   // nothing written, the message names the reason
};

struct Target {
    const char* name;
    bool needsRoot;
    Expect expect;
    const char* reason;  // part of the message when refused or failing
    bool fails;
};

std::vector<Target> targets() {
    return {
        {"newName", false, Expect::replaced, "", false},
        {"regularFile", false, Expect::replaced, "", false},
        {"symlinkToFile", false, Expect::replaced, "", false},
        {"symlinkToNewName", false, Expect::replaced, "", false},
        {"directory", false, Expect::refused, "Is a directory", true},
        {"symlinkToDirectory", false, Expect::refused, "Is a directory", true},
        {"fifoWithReader", false, Expect::inPlace, "", false},
        {"symlinkToFifo", false, Expect::inPlace, "", false},
        {"socket", false, Expect::inPlace, "No such device or address", true},
        {"nullDevice", true, Expect::inPlace, "", false},
        {"fullDevice", true, Expect::inPlace, "No space left on device", true},
        {"blockDeviceWithoutDriver", true, Expect::inPlace, "No such device", true},
        {"systemFullDevice", false, Expect::inPlace, "No space left on device", true},
    };
}

class OutputTargets
    : public ::testing::TestWithParam<std::tuple<Target, NamedWriter>> {};

TEST_P(OutputTargets, AreReplacedWrittenInPlaceOrRefusedByKind) {
    const Target& t = std::get<0>(GetParam());
    const NamedWriter& w = std::get<1>(GetParam());
    if (t.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    TempDir dir;
    const std::string name = t.name;
    std::string target = (dir.path() / "out").string();
    std::string file = target;  // where the output lands when replaced
    const std::string old = "what was there before";
    std::future<std::string> reader;
    mode_t nodeType = 0;
    int socketFd = -1;

    if (name == "regularFile") {
        std::ofstream(target) << old;
    } else if (name == "symlinkToFile" || name == "symlinkToNewName") {
        fs::create_directory(dir.path() / "real");
        file = (dir.path() / "real" / "file").string();
        if (name == "symlinkToFile") std::ofstream(file) << old;
        fs::create_symlink("real/file", target);
    } else if (name == "directory") {
        fs::create_directory(target);
    } else if (name == "symlinkToDirectory") {
        fs::create_directory(dir.path() / "real");
        fs::create_directory_symlink("real", target);
    } else if (name == "fifoWithReader" || name == "symlinkToFifo") {
        const std::string fifo = (dir.path() / "fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        if (name == "symlinkToFifo")
            fs::create_symlink("fifo", target);
        else
            target = fifo;
        nodeType = S_IFIFO;
        reader = std::async(std::launch::async, [fifo] { return readAll(fifo); });
    } else if (name == "socket") {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(target.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        nodeType = S_IFSOCK;
    } else if (name == "nullDevice" || name == "fullDevice") {
        // Private nodes of the system's null and full devices.
        const dev_t device = ::makedev(1, name == "nullDevice" ? 3 : 7);
        ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0600, device), 0) << std::strerror(errno);
        nodeType = S_IFCHR;
    } else if (name == "blockDeviceWithoutDriver") {
        // A major number no driver takes: opening it fails, the node stays.
        ASSERT_EQ(::mknod(target.c_str(), S_IFBLK | 0600, ::makedev(239, 250)), 0)
            << std::strerror(errno);
        nodeType = S_IFBLK;
    } else if (name == "systemFullDevice") {
        if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
        target = "/dev/full";
        nodeType = S_IFCHR;
    }

    const Outcome outcome = w.write(target, dir);
    if (reader.valid() && !outcome.ok) {
        // A writer that never opened the FIFO: release the reader.
        const int fd = ::open((dir.path() / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    const std::string seen = reader.valid() ? reader.get() : "";
    if (socketFd >= 0) ::close(socketFd);

    EXPECT_EQ(outcome.ok, !t.fails) << outcome.message;
    if (t.fails) {
        EXPECT_NE(outcome.message.find(t.reason), std::string::npos) << outcome.message;
        EXPECT_NE(outcome.message.find(target), std::string::npos) << outcome.message;
    }
    // No temporary file is left anywhere in the test's folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

    switch (t.expect) {
    case Expect::replaced: {
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        const std::string out = readAll(file);
        EXPECT_GT(out.size(), 0u);
        EXPECT_EQ(out.rfind(w.starts, 0), 0u);
        // A link stays a link, pointing where it did.
        if (file != target) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
        }
        break;
    }
    case Expect::refused:
        EXPECT_TRUE(fs::is_directory(target));
        EXPECT_TRUE(fs::is_empty(fs::canonical(target)));
        break;
    case Expect::inPlace: {
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, nodeType);
        if (nodeType == S_IFIFO) {
            EXPECT_GT(seen.size(), 0u);
            EXPECT_EQ(seen.rfind(w.starts, 0), 0u);
        }
        if (target.rfind(dir.path().string(), 0) == 0 && target != (dir.path() / "fifo").string() &&
            name != "symlinkToFifo") {
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndWriters, OutputTargets,
    ::testing::Combine(::testing::ValuesIn(targets()), ::testing::ValuesIn(writers())),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
