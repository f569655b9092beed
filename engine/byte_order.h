// Little-endian, unaligned field access for the song image.
#pragma once

#include <cstdint>
#include <cstring>

namespace lumbrisk {

// Byte 0 is the least significant: the bytes 0x34 0x12 give 0x1234, whatever the host's byte
// order.
inline std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// The same 16 bits read as signed, so the bytes 0xFF 0xFF give -1.
inline std::int16_t readI16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(readU16(p));
}
inline std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t readI32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(readU32(p));
}
// memcpy moves the four bytes into the float's bit pattern without reading the integer through a
// float pointer.
inline float readF32(const std::uint8_t* p) {
    std::uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace lumbrisk
