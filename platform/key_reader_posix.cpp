// Non-blocking reads of standard input over POSIX.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/key_reader.h"

namespace lumbrisk {

// The watch puts a terminal into single-key, no-echo mode for the object's lifetime; `ended` only
// ever goes from false to true, once standard input can bring nothing more.
struct KeyInput::State {
    KeyWatch watch;  // the terminal's single-key mode
    bool ended = false;
};

KeyInput::KeyInput() : state_(std::make_unique<State>()) {}
KeyInput::~KeyInput() = default;

std::string KeyInput::read() {
    std::string keys;
    while (!state_->ended) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // A zero timeout keeps `read` from blocking: the loop takes 64-byte chunks while bytes
        // wait and stops on none, on the end of input, or at 4096 bytes.
        if (::poll(&p, 1, 0) <= 0) break;
        if ((p.revents & POLLNVAL) != 0) {
            state_->ended = true;
            break;
        }
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of input, or a hang-up: no key can come any more.
            state_->ended = true;
            break;
        }
        keys.append(buffer, static_cast<std::size_t>(n));
        // The cap makes a flood from a pipe come back in bounded pieces, leaving the rest for the
        // next call.
        if (keys.size() >= 4096) break;
    }
    return keys;
}

bool KeyInput::ended() const {
    return state_->ended;
}

void KeyInput::wait(const Wakeup& wake, int timeoutMs) {
    // Once ended, standard input is left out as -1, which poll ignores, because an input at its
    // end stays readable and would end every wait at once.
    pollfd fds[2] = {{static_cast<int>(wake.native()), POLLIN, 0},
                     {state_->ended ? -1 : STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) > 0 && (fds[0].revents & POLLIN) != 0) wake.drain();
}

void KeyInput::restore() {
    state_->watch.restore();
}

}  // namespace lumbrisk
