// The `fungus` unit type: not yet available in this build, so images that
// use it are refused by the validator.
#include "units/fungus.h"

namespace lumbrisk {

const UnitDescriptor fungusDescriptor{
    .type = UnitType::fungus,
    .name = "fungus",
    .globalSize = 48,
    .trackSize = 5,
    .maxTracks = 16,
    .create = nullptr,
    .checkStatic = nullptr,
};

}  // namespace lumbrisk
