// Non-blocking reads of standard input over POSIX.
#include "platform/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lumbrisk {

std::string readPendingKeys(bool& ended) {
    std::string keys;
    while (!ended) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        if ((p.revents & POLLNVAL) != 0) {
            ended = true;
            break;
        }
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of input, or a hang-up: no key can come any more.
            ended = true;
            break;
        }
        keys.append(buffer, static_cast<std::size_t>(n));
        if (keys.size() >= 4096) break;
    }
    return keys;
}

void waitForKeysOrWake(const Wakeup& wake, bool inputEnded, int timeoutMs) {
    // On POSIX the wake handle is a file descriptor.
    const int wakeFd = static_cast<int>(wake.native());
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inputEnded ? -1 : STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) > 0 && (fds[0].revents & POLLIN) != 0) wake.drain();
}

}  // namespace lumbrisk
