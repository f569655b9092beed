// The exit statuses every lumbrisk tool uses, so scripts can tell a failed
// run from a refused input and from an interruption.
#pragma once

namespace lumbrisk::tools {

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;   // the work could not be done (a file, the disk)
constexpr int exitBadInput = 2;  // a usage error or an input the tool refuses
// Interrupted by a signal: the shell's convention, 128 + the signal's number
// (130 for SIGINT, 143 for SIGTERM).
constexpr int exitInterrupted(int signal) {
    return 128 + signal;
}

}  // namespace lumbrisk::tools
