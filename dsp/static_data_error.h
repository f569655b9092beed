// What is wrong with a machine's static data, and where: the answer of every
// static-data check (the envelopes', a unit type's own).
#pragma once

#include <cstddef>
#include <string>

namespace lumbrisk {

struct StaticDataError {
    std::string message;
    std::size_t offset;  // within the static data
};

}  // namespace lumbrisk
