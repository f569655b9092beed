// The `vardelay` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/vardelay.h"

namespace lumbrisk {

const UnitDescriptor vardelayDescriptor{
    .type = UnitType::vardelay,
    .name = "vardelay",
    .globalSize = 8,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
