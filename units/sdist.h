// The `sdist` unit type.
#pragma once

#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor sdistDescriptor;

}  // namespace lumbrisk
