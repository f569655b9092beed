// Exit statuses from std::system on Windows: the command's own exit code.
#include "platform/process.h"

namespace lumbrisk {

int commandExitStatus(int systemResult) {
    return systemResult;
}

}  // namespace lumbrisk
