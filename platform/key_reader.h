// Reading the keys typed into standard input as they come, for players that
// act on them: a terminal's bytes as they are, a Windows console's key
// presses as the bytes a terminal sends for them, a pipe's bytes as keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/console.h"

namespace lumbrisk {

class KeyInput {
  public:
    // On a terminal, single keys without echo until `restore` or the end.
    KeyInput();
    ~KeyInput();
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;

    // The bytes waiting, read without blocking; empty when none.
    std::string read();
    // Standard input can bring no more (its end, or nothing to read from).
    bool ended() const;
    // Returns when input waits (unless it ended), `wake` fires, or
    // `timeoutMs` have passed.
    void wait(const Wakeup& wake, int timeoutMs);
    // Gives the terminal back its own settings; also done by the destructor.
    void restore();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The bytes a terminal (xterm) sends for a key of the Windows console, given
// its virtual-key code and the character it types (0 for none): empty for a
// key that stands for nothing a player reads.
std::string terminalBytesOfKey(std::uint16_t virtualKey, char32_t character);

}  // namespace lumbrisk
