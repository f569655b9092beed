// The console key check on a Windows standard input replaced by a pipe: a
// byte is a key, the end of input is none, and the wait sleeps until woken.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/console.h"

namespace lumbrisk::testing {
namespace {

// Standard input replaced by an anonymous pipe for the life of the object.
class PipedStdin {
  public:
    PipedStdin() {
        EXPECT_TRUE(::CreatePipe(&reader_, &writer_, nullptr, 0));
        saved_ = ::GetStdHandle(STD_INPUT_HANDLE);
        ::SetStdHandle(STD_INPUT_HANDLE, reader_);
    }
    ~PipedStdin() {
        ::SetStdHandle(STD_INPUT_HANDLE, saved_);
        // Closing the write end first ends a read the watch may still wait in.
        closeWriter();
        ::CloseHandle(reader_);
    }
    void write(const char* text) {
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(writer_, text, 1, &written, nullptr));
        EXPECT_EQ(written, 1u);
    }
    void closeWriter() {
        if (writer_ != nullptr) ::CloseHandle(writer_);
        writer_ = nullptr;
    }

  private:
    HANDLE reader_ = nullptr;
    HANDLE writer_ = nullptr;
    HANDLE saved_ = nullptr;
};

// The reader answers from its own thread; give it a moment.
bool keySeenWithin(KeyWatch& keys, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (keys.keyPending()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keys.keyPending();
}

TEST(PlayerConsole, AByteOnAPipeIsAKeyThatStaysPending) {
    PipedStdin in;
    KeyWatch keys;
    EXPECT_FALSE(keys.keyPending());
    in.write("x");
    EXPECT_TRUE(keySeenWithin(keys, std::chrono::seconds(5)));
    EXPECT_TRUE(keys.keyPending());  // a key stays pressed
}

TEST(PlayerConsole, TheEndOfInputIsNoKey) {
    PipedStdin in;
    in.closeWriter();
    KeyWatch keys;
    EXPECT_FALSE(keySeenWithin(keys, std::chrono::milliseconds(200)));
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
    // Asked at the start, when the input ended and after the wake-up, not
    // over and over.
    EXPECT_LE(asked, 4);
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
