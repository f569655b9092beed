// The `sdist` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/sdist.h"

namespace lumbrisk {

const UnitDescriptor sdistDescriptor{
    .type = UnitType::sdist,
    .name = "sdist",
    .globalSize = 14,
    .trackSize = 0,
    .maxTracks = 65535,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
