// The live player's key input on Windows with standard input replaced by a
// pipe: the bytes come as they were written, the wait ends when they come
// or when woken, and a closed pipe is the end of the keys.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/key_reader.h"
#include "tools/play/keys.h"

namespace lumbrisk::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class PipedStdin {
  public:
    PipedStdin() {
        EXPECT_TRUE(::CreatePipe(&reader_, &writer_, nullptr, 0));
        saved_ = ::GetStdHandle(STD_INPUT_HANDLE);
        ::SetStdHandle(STD_INPUT_HANDLE, reader_);
    }
    ~PipedStdin() {
        ::SetStdHandle(STD_INPUT_HANDLE, saved_);
        closeWriter();
        ::CloseHandle(reader_);
    }
    void write(const std::string& bytes) {
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(writer_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                nullptr));
        EXPECT_EQ(written, bytes.size());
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

TEST(LivePlayerKeyInput, PipedKeysAreReadAndDecodedAsOnATerminal) {
    PipedStdin in;
    KeyInput keys;
    Wakeup wake;
    EXPECT_EQ(keys.read(), "");
    EXPECT_FALSE(keys.ended());
    in.write("\x1b[1~q");
    // The wait ends when the bytes are there, long before its time.
    const auto start = Clock::now();
    keys.wait(wake, 5000);
    EXPECT_LT(Clock::now() - start, 4s);
    const std::string bytes = keys.read();
    EXPECT_EQ(bytes, "\x1b[1~q");
    play::KeyDecoder decoder;
    EXPECT_EQ(decoder.decode(bytes),
              (std::vector<play::KeyPress>{{play::Key::start}, {play::Key::quit}}));
    in.closeWriter();
    EXPECT_EQ(keys.read(), "");
    EXPECT_TRUE(keys.ended());
}

TEST(LivePlayerKeyInput, TheWaitEndsWhenWokenOrTimedOut) {
    PipedStdin in;
    KeyInput keys;
    Wakeup wake;
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wake.notify();
    });
    const auto start = Clock::now();
    keys.wait(wake, 10000);
    EXPECT_LT(Clock::now() - start, 5s);
    waker.join();
    // Nothing to wake it: it waits its time, and reads nothing.
    const auto again = Clock::now();
    keys.wait(wake, 30);
    EXPECT_GE(Clock::now() - again, 20ms);
    EXPECT_EQ(keys.read(), "");
}

}  // namespace
}  // namespace lumbrisk::testing
