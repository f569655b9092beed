// The `sreverb` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/sreverb.h"

namespace lumbrisk {

const UnitDescriptor sreverbDescriptor{
    .type = UnitType::sreverb,
    .name = "sreverb",
    .globalSize = 5,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
