// What a command run through `std::system` ended with, told the same way on
// every platform.
#pragma once

namespace lumbrisk {

// The command's exit status, or -1 when it did not exit normally.
int commandExitStatus(int systemResult);

}  // namespace lumbrisk
