// Threads over POSIX. "Above normal" is a raised nice value for the thread
// alone, not a real-time class: the render thread may poll without sleeping
// near the song's end, and must not starve the rest of the machine then.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/thread.h"

namespace lumbrisk {

namespace {

constexpr int aboveNormalNice = -5;

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

void* run(void* self) {
    // On Linux a thread id names one thread here, so only this one is raised.
    // Without the privilege the call fails and the thread runs at normal priority.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), aboveNormalNice);
    static_cast<const PriorityThread*>(self)->runBody();
    return nullptr;
}

}  // namespace

bool PriorityThread::start(void (*body)(void*), void* arg) {
    if (started_) return false;
    body_ = body;
    arg_ = arg;
    pthread_t thread{};
    started_ = ::pthread_create(&thread, nullptr, &run, this) == 0;
    if (started_) handle_ = static_cast<std::uintptr_t>(thread);
    return started_;
}

void PriorityThread::join() {
    if (!started_) return;
    ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
}

void sleepOneMillisecond() {
    timespec t{0, 1000000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace lumbrisk
