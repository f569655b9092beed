// Key detection on a Windows console or a piped standard input, and the
// console's interrupts that stop the player. A console is waited on through
// its input handle and asked for a pending key press without reading it;
// any other input is read one byte at a time by a thread of its own, since
// a pipe cannot be waited on.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <iterator>

#include "platform/console.h"

namespace lumbrisk {

struct KeyWatch::Input {
    enum State : int { waiting, key, ended };

    HANDLE handle = nullptr;
    bool console = false;
    HANDLE arrived = nullptr;  // set by the reader when `state` leaves `waiting`
    std::atomic<int> state{waiting};

    ~Input() {
        if (arrived != nullptr) ::CloseHandle(arrived);
    }
};

namespace {

std::atomic<HANDLE> stopWake{nullptr};
std::atomic<int> stopCount{0};

// Modifier and lock keys alone are no key press.
bool isKeyPress(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            return false;
        default:
            return true;
    }
}

// True when a key press waits in the console's input. Other events before
// it (key releases, mouse, focus, size) are taken out of the buffer, so the
// input handle is signalled only while something of interest waits.
bool consoleKeyPending(HANDLE console) {
    for (;;) {
        INPUT_RECORD records[64];
        DWORD count = 0;
        if (!::PeekConsoleInputW(console, records, static_cast<DWORD>(std::size(records)), &count))
            return false;
        DWORD skip = 0;
        while (skip < count && !isKeyPress(records[skip]))
            ++skip;
        if (skip < count) return true;
        if (count == 0) return false;
        DWORD taken = 0;
        if (!::ReadConsoleInputW(console, records, count, &taken) || taken == 0) return false;
    }
}

DWORD WINAPI readOneByte(LPVOID param) {
    // The reader owns a reference until it has answered.
    auto* input = static_cast<std::shared_ptr<KeyWatch::Input>*>(param);
    char byte = 0;
    DWORD got = 0;
    const bool ok = ::ReadFile((*input)->handle, &byte, 1, &got, nullptr) != 0;
    (*input)->state.store(ok && got == 1 ? KeyWatch::Input::key : KeyWatch::Input::ended);
    ::SetEvent((*input)->arrived);
    delete input;
    return 0;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // A second interrupt repeats the request under way, which finishes
        // the dump; the third goes on to the default handler, which ends the
        // process.
        if (stopCount.fetch_add(1) > 1) return FALSE;
        if (HANDLE wake = stopWake.load()) ::SetEvent(wake);
        return TRUE;
    }
    // Closing the console, logging off, shutting down: the process ends as
    // soon as this returns, so it waits while the main thread stops the
    // player and leaves; the system ends the process after its own grace
    // time in any case.
    stopCount.fetch_add(1);
    if (HANDLE wake = stopWake.load()) ::SetEvent(wake);
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

Wakeup::Wakeup() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native_ = event != nullptr ? reinterpret_cast<std::intptr_t>(event) : -1;
}

Wakeup::~Wakeup() {
    if (native_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void Wakeup::notify() const {
    if (native_ != -1) ::SetEvent(reinterpret_cast<HANDLE>(native_));
}

void Wakeup::drain() const {
    if (native_ != -1) ::ResetEvent(reinterpret_cast<HANDLE>(native_));
}

KeyWatch::KeyWatch() : input_(std::make_shared<Input>()) {
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        watching_ = false;
        return;
    }
    input_->handle = handle;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        input_->console = true;
        return;
    }
    input_->arrived = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* reference = new std::shared_ptr<Input>(input_);
    HANDLE reader =
        input_->arrived != nullptr ? ::CreateThread(nullptr, 0, &readOneByte, reference, 0, nullptr)
                                   : nullptr;
    if (reader == nullptr) {
        delete reference;
        watching_ = false;
        return;
    }
    // Left to itself: it ends with the input or with the process.
    ::CloseHandle(reader);
}

KeyWatch::~KeyWatch() {
    restore();
}

// The console's settings are never changed: nothing to give back.
void KeyWatch::restore() {}

bool KeyWatch::keyPending() {
    if (!watching_) return false;
    if (input_->console) return consoleKeyPending(input_->handle);
    switch (input_->state.load()) {
        case Input::key:
            return true;
        case Input::ended:
            watching_ = false;
            return false;
        default:
            return false;
    }
}

void KeyWatch::waitForKey(const Wakeup& wake, const std::function<bool()>& done) {
    const HANDLE wakeEvent =
        wake.native() != -1 ? reinterpret_cast<HANDLE>(wake.native()) : nullptr;
    for (;;) {
        if (done() || keyPending()) return;
        HANDLE handles[2];
        DWORD count = 0;
        if (wakeEvent != nullptr) handles[count++] = wakeEvent;
        if (watching_) handles[count++] = input_->console ? input_->handle : input_->arrived;
        // Without a wake-up event the flags are looked at every 10 ms.
        const DWORD timeout = wakeEvent != nullptr ? INFINITE : 10;
        const DWORD ready = count > 0 ? ::WaitForMultipleObjects(count, handles, FALSE, timeout)
                                      : (::Sleep(timeout), WAIT_TIMEOUT);
        if (ready == WAIT_FAILED) ::Sleep(10);
        if (wakeEvent != nullptr && ready == WAIT_OBJECT_0) wake.drain();
    }
}

void installStopSignals(const Wakeup& wake) {
    stopWake.store(wake.native() != -1 ? reinterpret_cast<HANDLE>(wake.native()) : nullptr);
    ::SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

bool stopSignalled() {
    return stopCount.load() > 0;
}

// The console's interrupts are Ctrl-C in all but name.
int stopSignalNumber() {
    return stopCount.load() > 0 ? SIGINT : 0;
}

}  // namespace lumbrisk
