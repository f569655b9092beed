// The half-band decimator that takes the fungus work buffer from 88200 Hz to
// the output rate: two chains of allpass sections per channel.
#pragma once

#include <array>

namespace lumbrisk {

class StateReader;
class StateWriter;

class HalfBandDecimator {
  public:
    // Reads 2 x frames oversampled stereo frames from `in` and writes `frames`
    // stereo frames to `out`.
    void process(const float* in, float* out, int frames);
    // `process` of `count` decimators, each with its own input and output,
    // side by side so that their recursions overlap; the same bits.
    static void processGroup(HalfBandDecimator* const* decimators, const float* const* in,
                             float* const* out, int count, int frames);
    // The same one channel and one value at a time: what `process` must match.
    void processPlain(const float* in, float* out, int frames);
    void clear();
    void saveState(StateWriter& out) const;
    void restoreState(StateReader& in);

    struct Channel {
        std::array<float, 4> path1{};  // two sections, two memory values each
        std::array<float, 4> path2{};
        float previous = 0;
    };

  private:
    std::array<Channel, 2> channels_{};
};

}  // namespace lumbrisk
