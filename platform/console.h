// The console side of the player: noticing a pending key press without
// reading it, waking the waiting main thread, and SIGINT/SIGTERM as a stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace lumbrisk {

// A wake-up the render thread or a signal handler can fire and the main
// thread can block on. `notify` is async-signal-safe.
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void notify() const;
    void drain() const;
    // The system's object behind it (a descriptor or a handle), for the
    // platform's own waiting; -1 when none could be made.
    std::intptr_t native() const { return native_; }

  private:
    std::intptr_t native_ = -1;
};

// Watches standard input for a key press. On a terminal it switches to
// non-canonical, no-echo input for its lifetime (so a single key is seen and
// not shown) and restores the terminal on every way out, fatal signals
// included. Otherwise a readable byte counts as a key; end of input does not.
class KeyWatch {
  public:
    KeyWatch();
    ~KeyWatch();
    KeyWatch(const KeyWatch&) = delete;
    KeyWatch& operator=(const KeyWatch&) = delete;

    bool keyPending();
    // Blocks until a key is pending or `done` holds; `done` is asked again
    // whenever `wake` fires. Uses no processor time while nothing happens.
    void waitForKey(const Wakeup& wake, const std::function<bool()>& done);
    // Gives the terminal back its own settings; also done by the destructor.
    void restore();

    // What a platform keeps beside the flag (the reader of a piped input).
    struct Input;

  private:
    bool watching_ = true;  // false once standard input has ended
    std::shared_ptr<Input> input_;
};

// From now on an interrupt (SIGINT and SIGTERM, or the console's Ctrl-C,
// Ctrl-Break and close events) sets `stopSignalled` and fires `wake` instead
// of ending the process; a second one is taken as the same request (the stop
// under way finishes the dump), a third ends the process at once.
void installStopSignals(const Wakeup& wake);
bool stopSignalled();
// The first stop signal received (SIGINT or SIGTERM), 0 before any.
int stopSignalNumber();

}  // namespace lumbrisk
