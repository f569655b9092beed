// The render thread's platform side: starting it above normal priority,
// waiting for its end, and its short sleep.
#pragma once

#include <cstdint>

namespace lumbrisk {

class PriorityThread {
  public:
    PriorityThread() = default;
    PriorityThread(const PriorityThread&) = delete;
    PriorityThread& operator=(const PriorityThread&) = delete;
    ~PriorityThread() { join(); }

    // Runs `body(arg)` on a new thread that asks for a priority above normal
    // first (a refusal is ignored). False when no thread could be started.
    bool start(void (*body)(void*), void* arg);
    // Waits for the thread's end; nothing when none was started.
    void join();

    // The new thread's work, called by the platform's entry function.
    void runBody() const { body_(arg_); }

  private:
    std::uintptr_t handle_ = 0;  // the system's thread id or handle
    bool started_ = false;
    void (*body_)(void*) = nullptr;
    void* arg_ = nullptr;
};

void sleepOneMillisecond();

}  // namespace lumbrisk
