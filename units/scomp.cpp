// The `scomp` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/scomp.h"

namespace lumbrisk {

const UnitDescriptor scompDescriptor{
    .type = UnitType::scomp,
    .name = "scomp",
    .globalSize = 12,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
