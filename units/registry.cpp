// The one table of unit types. Adding a unit type means three things: its
// file pair in units/ (the unit and its descriptor, which carries everything
// the rest of the system asks of a type: sizes, parameters, static-data
// check, cost hook for the render-cost estimate, output levels for the song
// warnings, memory), one row here, and its value in `UnitType`
// (engine/unit_type.h). Nothing else names the type.
#include <array>

#include "engine/unit_type.h"
#include "units/fungus.h"
#include "units/parameq.h"
#include "units/samplegen.h"
#include "units/scomp.h"
#include "units/sdist.h"
#include "units/span.h"
#include "units/sreverb.h"
#include "units/vardelay.h"

namespace lumbrisk {

namespace {

const UnitDescriptor masterDescriptor{
    .type = UnitType::master,
    .name = "master",
    .globalSize = 0,
    .trackSize = 0,
    .maxTracks = 0,
    .create = nullptr,
    .checkStatic = nullptr,
};

const std::array<const UnitDescriptor*, unitTypeCount> registry = {
    &masterDescriptor,   &fungusDescriptor,    &scompDescriptor,
    &sdistDescriptor,    &parameqDescriptor,   &sreverbDescriptor,
    &vardelayDescriptor, &samplegenDescriptor, &spanDescriptor,
};

}  // namespace

const UnitDescriptor* unitDescriptor(std::uint8_t type) {
    return type < registry.size() ? registry[type] : nullptr;
}

const UnitDescriptor* unitDescriptorByName(std::string_view name) {
    for (const UnitDescriptor* d : registry)
        if (d->name == name) return d;
    return nullptr;
}

std::string_view unitTypeName(std::uint8_t type) {
    const UnitDescriptor* d = unitDescriptor(type);
    return d != nullptr ? d->name : std::string_view("unknown");
}

}  // namespace lumbrisk
