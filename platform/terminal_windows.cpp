// The console of standard output on Windows.
#include <windows.h>

#include "platform/terminal.h"

namespace lumbrisk {

// GetConsoleMode fails on a handle that is not a console, so output redirected to a file or pipe
// reads as no terminal.
bool outputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // The visible window's columns, counted inclusive at both ends: Left 0 and Right 119 give 120.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void enableTerminalEscapes() {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(out, &mode))
        ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace lumbrisk
