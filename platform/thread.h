// The render thread's platform side: starting it above normal priority,
// waiting for its end, and its short sleep.
#pragma once

#include <pthread.h>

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

  private:
    static void* run(void* self);

    pthread_t thread_{};
    bool started_ = false;
    void (*body_)(void*) = nullptr;
    void* arg_ = nullptr;
};

void sleepOneMillisecond();

}  // namespace lumbrisk
