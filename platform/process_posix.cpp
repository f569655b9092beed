// Exit statuses from std::system on POSIX: a wait status to decode.
#include "platform/process.h"

#include <sys/wait.h>

namespace lumbrisk {

int commandExitStatus(int systemResult) {
    return systemResult != -1 && WIFEXITED(systemResult) ? WEXITSTATUS(systemResult) : -1;
}

}  // namespace lumbrisk
