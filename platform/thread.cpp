// Threads over POSIX. "Above normal" is a raised nice value for the thread
// alone, not a real-time class: the render thread may poll without sleeping
// near the song's end, and must not starve the rest of the machine then.
#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lumbrisk {

namespace {

constexpr int aboveNormalNice = -5;

}  // namespace

bool PriorityThread::start(void (*body)(void*), void* arg) {
    if (started_) return false;
    body_ = body;
    arg_ = arg;
    started_ = ::pthread_create(&thread_, nullptr, &PriorityThread::run, this) == 0;
    return started_;
}

void PriorityThread::join() {
    if (!started_) return;
    ::pthread_join(thread_, nullptr);
    started_ = false;
}

void* PriorityThread::run(void* self) {
    auto& thread = *static_cast<PriorityThread*>(self);
    // On Linux a thread id names one thread here, so only this one is raised.
    // Without the privilege the call fails and the thread runs at normal priority.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), aboveNormalNice);
    thread.body_(thread.arg_);
    return nullptr;
}

void sleepOneMillisecond() {
    timespec t{0, 1000000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace lumbrisk
