// The stereo panner.
#include "units/span.h"
#include "units/cost_model.h"

#include <array>
#include <memory>

#include "engine/unit_state.h"

namespace lumbrisk {

namespace {

constexpr std::array<ParamInfo, 1> globalParamTable{{
    {.name = "pan",
     .offset = 0,
     .width = 1,
     .noChange = 255,
     .meaning = "moves the stereo image; beyond a side the other channel is moved over too",
     .mapping = "64 centre; each step moves 3/128 of a channel over: fully right from 107, fully left at 21 and below",
     .startsAs = "centre"},
}};

float clampUnit(float x) {
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

}  // namespace

const UnitDescriptor spanDescriptor{
    .type = UnitType::span,
    .name = "span",
    .globalSize = 1,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<SpanUnit>()); },
    .checkStatic = nullptr,
    .globalParams = globalParamTable,
    .trackParams = {},
    .cost = [](const MachineData&, const CostContext& c) { return cost::plainEffect(c, 2.5e-8); },
    .memoryBytes = [](std::span<const std::uint8_t>) -> std::size_t { return sizeof(SpanUnit); },
};

void SpanUnit::init(const std::uint8_t*, std::size_t) {}

void SpanUnit::update() {
    // 255 leaves the four gains as they were.
    const std::uint8_t v = globalParams[0];
    if (v == 255) return;
    // The pan law is single precision throughout; the factor is the float
    // just above 3/128.
    const float p = static_cast<float>(v - 64) * 0.0234378669410944f + 0.5f;
    const float a = clampUnit(p - 0.5f);
    const float b = clampUnit(p + 0.5f);
    // Each input's two weights add to 1, which keeps the sum of the outputs equal to the sum of
    // the inputs.
    leftFromLeft = 1.0f - a;
    rightFromLeft = a;
    leftFromRight = 1.0f - b;
    rightFromRight = b;
}

bool SpanUnit::process(float* buffer, int frames, bool hasInput) {
    // Panning has no tail: with no input, the buffer is left as it is and false is returned.
    if (!hasInput) return false;
    for (int j = 0; j < frames; ++j) {
        // Both inputs are read before either output is written, since the mix is done in place.
        const double l = buffer[2 * j];
        const double r = buffer[2 * j + 1];
        buffer[2 * j] = static_cast<float>(l * leftFromLeft + r * leftFromRight);
        buffer[2 * j + 1] = static_cast<float>(l * rightFromLeft + r * rightFromRight);
    }
    return true;
}

namespace {

// The four gains are the whole state.
template <typename Io, typename U>
void transferSpan(Io& io, U& u) {
    // The order of the four gains is the state format shared by save and restore.
    transferState(io, u.leftFromLeft, u.leftFromRight, u.rightFromLeft, u.rightFromRight);
}

}  // namespace

bool SpanUnit::saveState(StateWriter& out) const {
    transferSpan(out, *this);
    return true;
}

// Returns whether the reader stayed ok after the four gains.
bool SpanUnit::restoreState(StateReader& in) {
    transferSpan(in, *this);
    return in.ok();
}

}  // namespace lumbrisk
