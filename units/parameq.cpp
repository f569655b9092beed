// The `parameq` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/parameq.h"

namespace lumbrisk {

const UnitDescriptor parameqDescriptor{
    .type = UnitType::parameq,
    .name = "parameq",
    .globalSize = 0,
    .trackSize = 7,
    .maxTracks = 32,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
