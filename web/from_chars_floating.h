// Reading decimal floating-point numbers with std::from_chars, which the
// WebAssembly build's C++ library (libc++ 14) lacks for float and double.
// Included ahead of the song compiler's number parsing in that build only:
// the same accepted texts and the same correctly rounded values, through the
// C library's strtod/strtof in its "C" locale.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace std {

namespace lumbrisk_compat {

template <typename T, T (*convert)(const char*, char**)>
from_chars_result fromChars(const char* first, const char* last, T& value) {
    // from_chars takes no leading space or plus sign and, in its general
    // format, no hexadecimal; strtod would.
    char text[72];
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0 || n >= sizeof text || *first == ' ' || *first == '\t' || *first == '+' ||
        std::memchr(first, 'x', n) != nullptr || std::memchr(first, 'X', n) != nullptr)
        return {first, errc::invalid_argument};
    std::memcpy(text, first, n);
    text[n] = '\0';
    char* end = nullptr;
    errno = 0;
    const T v = convert(text, &end);
    if (end == text) return {first, errc::invalid_argument};
    const char* ptr = first + (end - text);
    if (errno == ERANGE) return {ptr, errc::result_out_of_range};
    value = v;
    return {ptr, errc{}};
}

}  // namespace lumbrisk_compat

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    return lumbrisk_compat::fromChars<double, std::strtod>(first, last, value);
}

inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format = chars_format::general) {
    return lumbrisk_compat::fromChars<float, std::strtof>(first, last, value);
}

}  // namespace std
