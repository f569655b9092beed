// The terminal bytes of the Windows console's keys: the same decoding then
// serves a terminal and a console.
#include "platform/key_reader.h"

namespace lumbrisk {

namespace {

// Virtual-key codes, as the console reports them.
struct KeyBytes {
    std::uint16_t virtualKey;
    const char* bytes;
};
constexpr KeyBytes namedKeys[] = {
    {0x21, "\x1b[5~"},  // Page Up
    {0x22, "\x1b[6~"},  // Page Down
    {0x23, "\x1b[F"},   // End
    {0x24, "\x1b[H"},   // Home
    {0x25, "\x1b[D"},   // left
    {0x26, "\x1b[A"},   // up
    {0x27, "\x1b[C"},   // right
    {0x28, "\x1b[B"},   // down
    {0x2d, "\x1b[2~"},  // Insert
    {0x2e, "\x1b[3~"},  // Delete
};

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string terminalBytesOfKey(std::uint16_t virtualKey, char32_t character) {
    for (const KeyBytes& k : namedKeys)
        if (k.virtualKey == virtualKey) return k.bytes;
    std::string out;
    // A lone surrogate is half a character the console sends in two events.
    if (character != 0 && (character < 0xd800 || character > 0xdfff) && character <= 0x10ffff)
        appendUtf8(out, character);
    return out;
}

}  // namespace lumbrisk
