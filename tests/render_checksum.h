// The checksum of the golden renders (tests/golden/renders.txt): 32-bit FNV-1a
// over the samples as little-endian 16-bit bytes, simple to compute again in
// any language.
#pragma once

#include <cstdint>

namespace lumbrisk::testing {

class RenderChecksum {
  public:
    void add(std::uint8_t byte) {
        hash_ ^= byte;
        hash_ *= 0x01000193u;
    }
    void addSample(std::int16_t s) {
        const auto u = static_cast<std::uint16_t>(s);
        add(static_cast<std::uint8_t>(u & 0xFF));
        add(static_cast<std::uint8_t>(u >> 8));
    }
    std::uint32_t value() const { return hash_; }

  private:
    std::uint32_t hash_ = 0x811C9DC5u;
};

}  // namespace lumbrisk::testing
