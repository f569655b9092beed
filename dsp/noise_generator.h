// The noise source of fungus and samplegen: four 16-bit words summed and
// shifted, one generator per unit.
#pragma once

#include <array>
#include <cstdint>

namespace lumbrisk {

class NoiseGenerator {
  public:
    void seed() {
        w0_ = 26474;
        w1_ = 13075;
        w2_ = 18376;
        w3_ = 31291;
    }
    // The next value, read as a signed 16-bit number.
    std::int16_t next() {
        const std::uint16_t s = static_cast<std::uint16_t>(w0_ + w1_ + w2_ + w3_);
        w0_ = w1_;
        w1_ = w2_;
        w2_ = w3_;
        w3_ = s;
        return static_cast<std::int16_t>(s);
    }

    // The four words, oldest first: a step's output is a fixed sum of
    // multiples of these (modulo 2^16), so many steps can be taken at once.
    std::array<std::uint16_t, 4> words() const { return {w0_, w1_, w2_, w3_}; }
    void setWords(const std::array<std::uint16_t, 4>& w) {
        w0_ = w[0];
        w1_ = w[1];
        w2_ = w[2];
        w3_ = w[3];
    }

  private:
    std::uint16_t w0_ = 0, w1_ = 0, w2_ = 0, w3_ = 0;
};

}  // namespace lumbrisk
