// The console key check on a POSIX standard input replaced by a pipe: a byte
// is a key and stays unread, the end of input is none, and the wait sleeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/console.h"

namespace lumbrisk::testing {
namespace {

// Standard input replaced by a pipe for the life of the object.
class PipedStdin {
  public:
    PipedStdin() {
        EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
        saved_ = ::dup(0);
        ::dup2(ends_[0], 0);
    }
    ~PipedStdin() {
        ::dup2(saved_, 0);
        ::close(saved_);
        ::close(ends_[0]);
        closeWriter();
    }
    void write(const char* text) { EXPECT_EQ(::write(ends_[1], text, 1), 1); }
    void closeWriter() {
        if (ends_[1] >= 0) ::close(ends_[1]);
        ends_[1] = -1;
    }

  private:
    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(PlayerConsole, AByteWaitingOnAPipeIsAKeyAndIsLeftUnread) {
    PipedStdin in;
    KeyWatch keys;
    EXPECT_FALSE(keys.keyPending());
    in.write("x");
    EXPECT_TRUE(keys.keyPending());
    EXPECT_TRUE(keys.keyPending());  // still there: detected, not read
    char c = 0;
    EXPECT_EQ(::read(0, &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST(PlayerConsole, TheEndOfInputIsNoKey) {
    PipedStdin in;
    in.closeWriter();
    KeyWatch keys;
    EXPECT_FALSE(keys.keyPending());
    EXPECT_FALSE(keys.keyPending());
}

TEST(PlayerConsole, TheWaitSleepsUntilWokenEvenOnAnEndedInput) {
    PipedStdin in;
    in.closeWriter();
    KeyWatch keys;
    Wakeup wake;
    std::atomic<bool> finished{false};
    std::atomic<int> asked{0};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
        wake.notify();
    });
    keys.waitForKey(wake, [&] {
        ++asked;
        return finished.load();
    });
    other.join();
    EXPECT_TRUE(finished);
    // Asked at the start and after the wake-up, not over and over.
    EXPECT_LE(asked, 3);
}

TEST(PlayerConsole, TheWaitEndsWhenAKeyArrives) {
    PipedStdin in;
    KeyWatch keys;
    Wakeup wake;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        in.write("k");
    });
    keys.waitForKey(wake, [] { return false; });
    other.join();
    EXPECT_TRUE(keys.keyPending());
}

}  // namespace
}  // namespace lumbrisk::testing
