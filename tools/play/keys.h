// The live player's keys: the bytes a terminal sends (single characters,
// and the escape sequences of arrows, Home and End in the forms terminals,
// multiplexers and consoles use) turned into what they ask for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumbrisk::play {

enum class Key {
    quit,
    pause,
    loop,
    barBack,
    barOn,
    sectionBack,
    sectionOn,
    start,
    end,
    digit,          // picks a machine by its number, digit by digit
    pickNext,       // the machine picker: the next machine
    pickPrevious,   // ... or the one before
    mute,           // of the picked machine
    solo,           // of the picked machine
    clearAudition,  // every machine heard again
};

struct KeyPress {
    Key key;
    int digit = 0;  // for Key::digit
    bool operator==(const KeyPress&) const = default;
};

class KeyDecoder {
  public:
    // The keys in `bytes`, after what the last call left unfinished (a
    // sequence may come in two reads). Bytes that mean nothing are skipped.
    std::vector<KeyPress> decode(std::string_view bytes);
    // An escape sequence begun and not yet finished.
    bool holding() const { return !carry_.empty(); }
    // Drops an unfinished sequence (a lone Esc that nothing followed).
    void flush() { carry_.clear(); }

  private:
    std::string carry_;
};

}  // namespace lumbrisk::play
