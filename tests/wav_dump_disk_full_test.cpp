// The dump on a full disk, made with a file-size limit in a child process
// (POSIX only).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/wav_dump.h"
#include "session/wav_header.h"
#include "host_fakes.h"

namespace lumbrisk::testing {
namespace {

// In a child process whose files may not grow past `limit` bytes (a full
// disk): appends `blocks` blocks, finishes, and exits with 0 when the dump
// reported the failure and kept counting only what was written.
int dumpWithLimit(const std::string& path, std::size_t limit, int blocks) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        WavDump dump;
        std::string why;
        if (!dump.open(path, why)) ::_exit(10);
        std::vector<std::uint8_t> block(512);
        for (int b = 0; b < blocks; ++b) {
            std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(b));
            dump.append(block.data(), block.size());
        }
        const bool finished = dump.finish();
        const bool said = dump.error().find("cannot write " + path + ": File too large") == 0;
        ::_exit(!finished && dump.failed() && said ? 0 : 11);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WavDump, AFailedWriteLeavesAValidWavOfTheWholeBlocksBefore) {
    TempDir dir;
    const auto path = (dir.path() / "dump.wav").string();
    // Room for the header, 5 blocks and 100 bytes of the sixth.
    ASSERT_EQ(dumpWithLimit(path, 44 + 5 * 512 + 100, 9), 0);
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 5 * 512);
    EXPECT_EQ(u32At(bytes, 4), 5u * 512 + 36);
    EXPECT_EQ(u32At(bytes, 40), 5u * 512);
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(bytes[44 + 512 * b + 7], b);
}

}  // namespace
}  // namespace lumbrisk::testing
