// The 44-byte header of a 16-bit stereo 44100 Hz PCM WAV file.
#pragma once

#include <array>
#include <cstdint>

namespace lumbrisk {

constexpr std::uint32_t wavPlaceholderRiffSize = 0x041126D8;

inline std::array<std::uint8_t, 44> wavHeader(std::uint32_t riffSize, std::uint32_t dataSize) {
    std::array<std::uint8_t, 44> h{};
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int at, std::uint16_t v) {
        h[at] = static_cast<std::uint8_t>(v);
        h[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto tag = [&](int at, const char* t) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<std::uint8_t>(t[i]);
    };
    tag(0, "RIFF");
    put32(4, riffSize);
    tag(8, "WAVE");
    tag(12, "fmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 176400);
    put16(32, 4);
    put16(34, 16);
    tag(36, "data");
    put32(40, dataSize);
    return h;
}

// The header of a finished file holding `dataBytes` of samples.
inline std::array<std::uint8_t, 44> finishedWavHeader(std::uint32_t dataBytes) {
    return wavHeader(dataBytes + 36, dataBytes);
}

}  // namespace lumbrisk
