// Decoding the live player's keys.
#include "tools/play/keys.h"

#include <optional>

namespace lumbrisk::play {

namespace {

constexpr char esc = '\x1b';
// Longer than any key's sequence: what runs on beyond this is not one.
constexpr std::size_t longestSequence = 16;

std::optional<Key> keyOfCharacter(char c) {
    switch (c) {
        case 'q':
        case 'Q':
            return Key::quit;
        case ' ':
            return Key::pause;
        case 'l':
        case 'L':
            return Key::loop;
        case 'n':
            return Key::sectionOn;
        case 'p':
            return Key::sectionBack;
        case 'm':
        case 'M':
            return Key::mute;
        case 's':
        case 'S':
            return Key::solo;
        case 'u':
        case 'U':
            return Key::clearAudition;
        case '\t':
            return Key::pickNext;
        default:
            return std::nullopt;
    }
}

// The final letter of "ESC [ ... x" or "ESC O x" (xterm's cursor keys in
// either mode, and their forms with modifiers such as "ESC [ 1 ; 5 C").
std::optional<Key> keyOfFinal(char final) {
    switch (final) {
        case 'A':
            return Key::sectionOn;
        case 'B':
            return Key::sectionBack;
        case 'C':
            return Key::barOn;
        case 'D':
            return Key::barBack;
        case 'H':
            return Key::start;
        case 'F':
            return Key::end;
        case 'Z':  // Shift-Tab
            return Key::pickPrevious;
        default:
            return std::nullopt;
    }
}

// "ESC [ n ~": Home and End as VT220 keypads (tmux, screen: 1 and 4) and
// rxvt or the Linux console (7 and 8) send them.
std::optional<Key> keyOfTilde(int n) {
    switch (n) {
        case 1:
        case 7:
            return Key::start;
        case 4:
        case 8:
            return Key::end;
        case 5:  // Page Up
            return Key::sectionOn;
        case 6:  // Page Down
            return Key::sectionBack;
        default:
            return std::nullopt;
    }
}

// The sequence at `s` (which starts with ESC): its length, or 0 while it
// is unfinished; `key` set when it stands for one.
std::size_t sequenceAt(std::string_view s, std::optional<Key>& key) {
    key.reset();
    if (s.size() < 2) return 0;
    if (s[1] == 'O') {
        if (s.size() < 3) return 0;
        key = keyOfFinal(s[2]);
        return 3;
    }
    if (s[1] != '[') return 1;  // Esc alone, or Alt with a key: the Esc is dropped
    // Parameters, intermediates, then one final byte.
    std::size_t i = 2;
    int first = 0;
    bool inFirst = true;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x3f) {
        if (s[i] >= '0' && s[i] <= '9' && inFirst)
            first = first * 10 + (s[i] - '0');
        else
            inFirst = false;
        if (first > 1000) first = 1000;
        ++i;
    }
    if (i == s.size()) return s.size() >= longestSequence ? s.size() : 0;
    const char final = s[i];
    if (final < 0x40 || final > 0x7e) return i;  // not a sequence after all
    key = final == '~' ? keyOfTilde(first) : keyOfFinal(final);
    return i + 1;
}

}  // namespace

std::vector<KeyPress> KeyDecoder::decode(std::string_view bytes) {
    std::string text = carry_;
    text.append(bytes);
    carry_.clear();
    std::vector<KeyPress> keys;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == esc) {
            std::optional<Key> key;
            const std::size_t length = sequenceAt(std::string_view(text).substr(i), key);
            if (length == 0) {
                carry_ = text.substr(i);
                break;
            }
            if (key) keys.push_back({*key});
            i += length;
            continue;
        }
        if (c >= '0' && c <= '9') {
            keys.push_back({Key::digit, c - '0'});
        } else if (const auto key = keyOfCharacter(c)) {
            keys.push_back({*key});
        }
        ++i;
    }
    return keys;
}

}  // namespace lumbrisk::play
