// The song author's reference of every unit type's parameters, written from
// the unit descriptors so that it cannot drift from what songc accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumbrisk::songc {

// The whole reference as markdown (what docs/units.md holds).
std::string unitReference();
// One unit type's part (or "master"); nothing when no type has that name.
std::optional<std::string> unitReference(std::string_view unit);

}  // namespace lumbrisk::songc
