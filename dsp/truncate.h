// Float-to-integer truncation that is defined for every input: values that do
// not fit, and NaN, give INT32_MIN, as the x86 truncating conversion does.
#pragma once

#include <cstdint>
#include <limits>

namespace lumbrisk {

inline std::int32_t truncateToInt32(double x) {
    // The comparisons are false for NaN, which therefore falls through too.
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<std::int32_t>(x);
    return std::numeric_limits<std::int32_t>::min();
}

}  // namespace lumbrisk
