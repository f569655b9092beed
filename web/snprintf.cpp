// The player module's printf family: the conversions its messages use (%s
// %c %d %i %u %x, with l, ll, z or j; %f with a precision; %%), at a
// fraction of the size of the C library's, which would take the module past
// what the page should download. Any other conversion is copied as written.
// Streams get nothing: the page's WASI fd_write drops all output anyway (the
// C++ library writes its last words to standard error before aborting).
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

struct Out {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;
    void put(char c) {
        if (length + 1 < size) buffer[length] = c;
        ++length;
    }
    void put(const char* s) {
        while (*s != '\0')
            put(*s++);
    }
};

void putUnsigned(Out& out, std::uint64_t v, unsigned base, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v != 0);
    for (; n < minDigits; )
        digits[n++] = '0';
    while (n > 0)
        out.put(digits[--n]);
}

// Fixed point with `precision` decimals, rounded to nearest.
void putFixed(Out& out, double v, int precision) {
    if (std::isnan(v)) return out.put("nan");
    if (std::signbit(v)) {
        out.put('-');
        v = -v;
    }
    if (std::isinf(v)) return out.put("inf");
    if (precision > 9) precision = 9;
    std::uint64_t scale = 1;
    for (int i = 0; i < precision; ++i)
        scale *= 10;
    if (v * static_cast<double>(scale) >= 1.8e19) {
        // Beyond 64 bits: the whole digits only, from the last one up.
        char digits[320];
        int n = 0;
        for (double rest = std::floor(v); rest >= 1 && n < 320; rest = std::floor(rest / 10))
            digits[n++] = static_cast<char>('0' + static_cast<int>(rest - 10 * std::floor(rest / 10)));
        while (n > 0)
            out.put(digits[--n]);
        return;
    }
    const auto scaled = static_cast<std::uint64_t>(std::llround(v * static_cast<double>(scale)));
    putUnsigned(out, scaled / scale, 10);
    if (precision > 0) {
        out.put('.');
        putUnsigned(out, scaled % scale, 10, precision);
    }
}

}  // namespace

extern "C" int vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
    Out out{buffer, size};
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        const char* start = f++;
        int precision = -1;
        if (*f == '.') {
            ++f;
            if (*f == '*') {
                precision = va_arg(args, int);
                ++f;
            } else {
                precision = 0;
                while (*f >= '0' && *f <= '9')
                    precision = 10 * precision + (*f++ - '0');
            }
        }
        int longs = 0;
        bool sizeT = false;
        for (;; ++f) {
            if (*f == 'l') ++longs;
            else if (*f == 'z' || *f == 'j') sizeT = true;
            else break;
        }
        auto unsignedArg = [&]() -> std::uint64_t {
            if (longs >= 2) return va_arg(args, unsigned long long);
            if (longs == 1) return va_arg(args, unsigned long);
            if (sizeT) return va_arg(args, std::size_t);
            return va_arg(args, unsigned);
        };
        switch (*f) {
            case '%': out.put('%'); break;
            case 's': out.put(va_arg(args, const char*)); break;
            case 'c': out.put(static_cast<char>(va_arg(args, int))); break;
            case 'd':
            case 'i': {
                std::int64_t v = longs >= 2 ? va_arg(args, long long)
                                 : longs == 1 ? va_arg(args, long)
                                 : sizeT ? static_cast<std::int64_t>(va_arg(args, std::size_t))
                                         : va_arg(args, int);
                if (v < 0) out.put('-');
                putUnsigned(out, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), 10);
                break;
            }
            case 'u': putUnsigned(out, unsignedArg(), 10); break;
            case 'x': putUnsigned(out, unsignedArg(), 16); break;
            case 'f': putFixed(out, va_arg(args, double), precision < 0 ? 6 : precision); break;
            default:
                for (const char* c = start; c <= f && *c != '\0'; ++c)
                    out.put(*c);
                if (*f == '\0') --f;
        }
    }
    if (size > 0) buffer[out.length < size ? out.length : size - 1] = '\0';
    return static_cast<int>(out.length);
}

extern "C" int snprintf(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

extern "C" int vfprintf(FILE*, const char* format, va_list args) {
    char dropped[1];
    return vsnprintf(dropped, sizeof dropped, format, args);
}

extern "C" int fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vfprintf(stream, format, args);
    va_end(args);
    return n;
}
