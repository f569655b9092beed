// Key detection on a POSIX terminal or any other standard input, and the
// signals that stop the player. The only mutable globals are what the signal
// handlers must reach.
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

namespace lumbrisk {

namespace {

std::atomic<int> stopWakeFd{-1};
std::atomic<int> stopCount{0};
std::atomic<int> firstStopSignal{0};

// The terminal's own settings and the watching ones; written before
// `terminalChanged` is raised and read by the handlers only while it is.
termios savedTerminal{};
termios watchTerminal{};
std::atomic<bool> terminalChanged{false};

// Every catchable signal whose default action ends the process, but the two
// that stop the player cleanly.
constexpr int fatalSignals[] = {SIGHUP,  SIGQUIT,   SIGILL,  SIGABRT, SIGBUS,  SIGFPE,
                                SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU,
                                SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS};
struct sigaction previousFatal[std::size(fatalSignals)];
struct sigaction previousSuspend;

void setTerminal(const termios& t) {
    // A player moved to the background must still give the terminal back.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void restoreTerminalInHandler() {
    if (terminalChanged.load()) setTerminal(savedTerminal);
}

// Ends the process the way the signal would have, terminal restored first.
void dieBy(int sig) {
    restoreTerminalInHandler();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void onFatal(int sig) {
    dieBy(sig);
}

void onSuspend(int sig) {
    const int savedErrno = errno;
    restoreTerminalInHandler();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stops here until continued
    if (terminalChanged.load()) {
        struct sigaction again {};
        again.sa_handler = onSuspend;
        sigemptyset(&again.sa_mask);
        again.sa_flags = SA_RESTART;
        sigaction(sig, &again, nullptr);
        setTerminal(watchTerminal);
    } else {
        sigaction(sig, &previousSuspend, nullptr);
    }
    errno = savedErrno;
}

void onStop(int sig) {
    const int savedErrno = errno;
    int none = 0;
    firstStopSignal.compare_exchange_strong(none, sig);
    // A second signal (supervisors and `timeout` often send two) repeats the
    // request under way, which finishes the dump before the process ends; a
    // third ends it at once.
    if (stopCount.fetch_add(1) > 1) dieBy(sig);
    const int fd = stopWakeFd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    errno = savedErrno;
}

void install(int sig, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, previous);
}

}  // namespace

Wakeup::Wakeup() : native_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

void Wakeup::notify() const {
    if (native_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(static_cast<int>(native_), &one, sizeof one);
}

void Wakeup::drain() const {
    std::uint64_t count;
    if (native_ >= 0) (void)!::read(static_cast<int>(native_), &count, sizeof count);
}

KeyWatch::KeyWatch() {
    if (::isatty(STDIN_FILENO) == 0) return;
    // Keys typed at a terminal belong to its foreground job; a player started
    // in the background leaves them (and the terminal settings) alone.
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    if (foreground != -1 && foreground != ::getpgrp()) {
        watching_ = false;
        return;
    }
    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
    savedTerminal = t;
    watchTerminal = t;
    watchTerminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    watchTerminal.c_cc[VMIN] = 1;
    watchTerminal.c_cc[VTIME] = 0;
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i)
        install(fatalSignals[i], onFatal, &previousFatal[i]);
    install(SIGTSTP, onSuspend, &previousSuspend);
    terminalChanged.store(true);
    setTerminal(watchTerminal);
}

KeyWatch::~KeyWatch() {
    restore();
}

void KeyWatch::restore() {
    if (!terminalChanged.exchange(false)) return;
    setTerminal(savedTerminal);
    for (std::size_t i = 0; i < std::size(fatalSignals); ++i)
        sigaction(fatalSignals[i], &previousFatal[i], nullptr);
    sigaction(SIGTSTP, &previousSuspend, nullptr);
}

namespace {

// Bytes waiting on standard input without reading them, or -1 when the input
// cannot tell (a device other than a terminal, such as /dev/null, where the
// answer of FIONREAD means nothing).
long pendingInput() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0) return -1;
    if (S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        return at < 0 ? -1 : static_cast<long>(st.st_size - at);
    }
    const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                        (S_ISCHR(st.st_mode) && ::isatty(STDIN_FILENO) != 0);
    int bytes = 0;
    if (!stream || ::ioctl(STDIN_FILENO, FIONREAD, &bytes) != 0) return -1;
    return bytes;
}

}  // namespace

bool KeyWatch::keyPending() {
    if (!watching_) return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    // Readable with bytes waiting is a key. Readable with none is the end of
    // the input, or an input that cannot say: from then on standard input
    // can never bring a key.
    if ((p.revents & POLLNVAL) == 0 && pendingInput() > 0) return true;
    watching_ = false;
    return false;
}

void KeyWatch::waitForKey(const Wakeup& wake, const std::function<bool()>& done) {
    for (;;) {
        if (done() || keyPending()) return;
        const int wakeFd = static_cast<int>(wake.native());
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {watching_ ? STDIN_FILENO : -1, POLLIN, 0}};
        // Without a wake-up descriptor the flags are looked at every 10 ms.
        const int timeout = wakeFd >= 0 ? -1 : 10;
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            ::poll(nullptr, 0, 10);
            continue;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) wake.drain();
    }
}

void installStopSignals(const Wakeup& wake) {
    stopWakeFd.store(static_cast<int>(wake.native()));
    install(SIGINT, onStop, nullptr);
    install(SIGTERM, onStop, nullptr);
}

bool stopSignalled() {
    return stopCount.load() > 0;
}

int stopSignalNumber() {
    return firstStopSignal.load();
}

}  // namespace lumbrisk
