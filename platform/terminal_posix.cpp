// The terminal of standard output over POSIX.
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace lumbrisk {

bool outputIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

int terminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void enableTerminalEscapes() {}

}  // namespace lumbrisk
