// Reading the keys typed into standard input one by one, for players that act
// on them (the terminal is put into single-key mode by `KeyWatch`).
#pragma once

#include <string>

#include "platform/console.h"

namespace lumbrisk {

// The bytes waiting on standard input, read without blocking. Empty when
// nothing waits; `ended` turns true once standard input can bring no more.
std::string readPendingKeys(bool& ended);

// Returns when standard input has bytes (unless `inputEnded`), `wake` fires,
// or `timeoutMs` have passed.
void waitForKeysOrWake(const Wakeup& wake, bool inputEnded, int timeoutMs);

}  // namespace lumbrisk
