// The `samplegen` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/samplegen.h"

namespace lumbrisk {

const UnitDescriptor samplegenDescriptor{
    .type = UnitType::samplegen,
    .name = "samplegen",
    .globalSize = 0,
    .trackSize = 3,
    .maxTracks = 16,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
