// Keys from a Windows console (its key events, as terminal bytes) or from a
// piped or redirected standard input (its bytes).
// Without it windows.h defines min and max as macros.
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "platform/key_reader.h"

namespace lumbrisk {

// `console` is set when the handle answers as a console, `pipe` for any other pipe; a disk file is
// read directly, and every other kind (such as a character device) is marked `ended` at once, so
// `read` and `wait` never touch it.
struct KeyInput::State {
    HANDLE handle = nullptr;
    bool console = false;
    bool pipe = false;
    bool ended = false;
};

KeyInput::KeyInput() : state_(std::make_unique<State>()) {
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        state_->ended = true;
        return;
    }
    state_->handle = handle;
    DWORD mode = 0;
    state_->console = ::GetConsoleMode(handle, &mode) != 0;
    state_->pipe = !state_->console && ::GetFileType(handle) == FILE_TYPE_PIPE;
    if (!state_->console && !state_->pipe && ::GetFileType(handle) != FILE_TYPE_DISK)
        state_->ended = true;
}

KeyInput::~KeyInput() = default;

std::string KeyInput::read() {
    std::string keys;
    State& s = *state_;
    while (!s.ended && keys.size() < 4096) {
        if (s.console) {
            DWORD waiting = 0;
            // Events are counted first because ReadConsoleInputW blocks on an empty buffer.
            if (!::GetNumberOfConsoleInputEvents(s.handle, &waiting) || waiting == 0) break;
            INPUT_RECORD records[64];
            DWORD taken = 0;
            if (!::ReadConsoleInputW(s.handle, records, static_cast<DWORD>(std::size(records)),
                                     &taken) ||
                taken == 0)
                break;
            for (DWORD i = 0; i < taken; ++i) {
                const INPUT_RECORD& r = records[i];
                // Key releases, mouse, focus and size events are consumed here and dropped.
                if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) continue;
                // The character goes through uint16_t so it widens without sign extension; the up
                // arrow with character 0 gives "\x1b[A", and a surrogate half gives nothing.
                const std::string bytes = terminalBytesOfKey(
                    r.Event.KeyEvent.wVirtualKeyCode,
                    static_cast<char32_t>(
                        static_cast<std::uint16_t>(r.Event.KeyEvent.uChar.UnicodeChar)));
                // A key held down may come as one event with wRepeatCount 3, appending its bytes
                // three times; a count of 0 still counts once.
                for (WORD n = 0; n < std::max<WORD>(1, r.Event.KeyEvent.wRepeatCount); ++n)
                    keys += bytes;
            }
            // Loops back to take any events that arrived meanwhile, until none wait or 4096 bytes
            // are gathered.
            continue;
        }
        DWORD available = 0;
        if (s.pipe) {
            // Reading only what PeekNamedPipe reports keeps ReadFile from blocking on an empty
            // pipe.
            if (!::PeekNamedPipe(s.handle, nullptr, 0, nullptr, &available, nullptr)) {
                s.ended = true;  // the writer closed its end
                break;
            }
            if (available == 0) break;
        }
        char buffer[256];
        DWORD got = 0;
        // A disk file is read a full buffer at a time; at its end ReadFile gives 0 bytes, which
        // marks the input ended.
        const DWORD want = s.pipe ? std::min<DWORD>(available, sizeof buffer) : sizeof buffer;
        if (!::ReadFile(s.handle, buffer, want, &got, nullptr) || got == 0) {
            s.ended = true;
            break;
        }
        keys.append(buffer, got);
    }
    return keys;
}

bool KeyInput::ended() const {
    return state_->ended;
}

void KeyInput::wait(const Wakeup& wake, int timeoutMs) {
    const HANDLE wakeEvent =
        wake.native() != -1 ? reinterpret_cast<HANDLE>(wake.native()) : nullptr;
    State& s = *state_;
    // The console handle is signalled while input events wait; a result of WAIT_OBJECT_0 + 1 means
    // the wake event fired, and a timeout simply returns.
    if (s.console && !s.ended) {
        HANDLE handles[2] = {s.handle, wakeEvent};
        const DWORD count = wakeEvent != nullptr ? 2 : 1;
        if (::WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(timeoutMs)) ==
            WAIT_OBJECT_0 + 1)
            wake.drain();
        return;
    }
    // A pipe cannot be waited on: look at it every few milliseconds.
    const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        // A failed peek also returns at once, so the next `read` finds the closed pipe and marks
        // it ended.
        if (s.pipe && !s.ended) {
            DWORD available = 0;
            if (!::PeekNamedPipe(s.handle, nullptr, 0, nullptr, &available, nullptr) ||
                available > 0)
                return;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= until) return;
        // The wait is cut into slices of at most 5 ms: a timeout of 12 ms waits 5, 5, then 2.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(until - now, 5));
        if (wakeEvent != nullptr) {
            if (::WaitForSingleObject(wakeEvent, slice) == WAIT_OBJECT_0) {
                wake.drain();
                return;
            }
        } else {
            ::Sleep(slice);
        }
    }
}

// The console's modes are never changed: key events are read as they are.
void KeyInput::restore() {}

}  // namespace lumbrisk
