// Threads over the Windows API: the render thread at above-normal priority
// and the 1 ms sleep.
#include <windows.h>

#include "platform/thread.h"

namespace lumbrisk {

namespace {

DWORD WINAPI run(LPVOID self) {
    // A refusal leaves the thread at normal priority, which still plays.
    (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    static_cast<const PriorityThread*>(self)->runBody();
    return 0;
}

}  // namespace

bool PriorityThread::start(void (*body)(void*), void* arg) {
    if (started_) return false;
    body_ = body;
    arg_ = arg;
    HANDLE thread = ::CreateThread(nullptr, 0, &run, this, 0, nullptr);
    started_ = thread != nullptr;
    if (started_) handle_ = reinterpret_cast<std::uintptr_t>(thread);
    return started_;
}

void PriorityThread::join() {
    if (!started_) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle_);
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    started_ = false;
}

void sleepOneMillisecond() {
    ::Sleep(1);
}

}  // namespace lumbrisk
