// An envelope runtime in a unit's state: its per-segment arrays only as far
// as the segments it holds.
#pragma once

#include <algorithm>

#include "dsp/envelope.h"
#include "engine/unit_state.h"

namespace lumbrisk {

template <typename Io, typename Runtime>
void transferEnvelope(Io& io, Runtime& rt) {
    transferState(io, rt.segmentCount);
    const auto n = static_cast<std::size_t>(std::clamp(rt.segmentCount, 0, envelopeCapacity));
    transferValues(io, rt.samples.data(), n);
    transferValues(io, rt.target.data(), n);
    transferValues(io, rt.stepFactor.data(), n);
    transferState(io, rt.segment, rt.remaining, rt.product, rt.factor, rt.factor64, rt.scale,
                  rt.offset, rt.loopBack, rt.releasePoint, rt.level, rt.finished, rt.startLevel,
                  rt.length, rt.segmentTarget);
}

}  // namespace lumbrisk
