// The state stream: plain bytes, and floats with their zero runs left out.
#include "engine/unit_state.h"

#include <algorithm>

namespace lumbrisk {

namespace {

bool zeroBits(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0;  // -0.0f is kept as a value: same bits back
}

}  // namespace

void StateWriter::bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + size);
}

// Pairs of (zeros, literals) counts, each literal run followed by its values.
void StateWriter::floats(const float* v, std::size_t count) {
    std::size_t k = 0;
    while (k < count) {
        std::size_t zeros = 0;
        while (k + zeros < count && zeroBits(v[k + zeros]))
            ++zeros;
        // A literal run ends where 8 zeros in a row begin (shorter stretches
        // cost less kept than cut out).
        const std::size_t start = k + zeros;
        std::size_t end = start;
        std::size_t run = 0;
        while (end < count) {
            run = zeroBits(v[end]) ? run + 1 : 0;
            ++end;
            if (run == 8) break;
        }
        const std::size_t literal = end - run - start;
        value(static_cast<std::uint32_t>(zeros));
        value(static_cast<std::uint32_t>(literal));
        values(v + k + zeros, literal);
        k += zeros + literal;
    }
}

void StateReader::bytes(void* data, std::size_t size) {
    if (size == 0) return;  // an empty buffer's data may be null
    if (!ok_ || size > in_.size() - at_) {
        ok_ = false;
        std::memset(data, 0, size);
        return;
    }
    std::memcpy(data, in_.data() + at_, size);
    at_ += size;
}

std::span<const std::uint8_t> StateReader::take(std::size_t size) {
    if (!ok_ || size > in_.size() - at_) {
        ok_ = false;
        return {};
    }
    const auto part = in_.subspan(at_, size);
    at_ += size;
    return part;
}

void StateReader::floats(float* v, std::size_t count) {
    std::size_t k = 0;
    while (k < count && ok_) {
        std::uint32_t zeros = 0, literal = 0;
        value(zeros);
        value(literal);
        if (!ok_ || zeros > count - k || literal > count - k - zeros || zeros + literal == 0) {
            ok_ = false;
            break;
        }
        std::fill_n(v + k, zeros, 0.0f);
        values(v + k + zeros, literal);
        k += zeros + std::size_t{literal};
    }
    if (!ok_) std::fill(v + std::min(k, count), v + count, 0.0f);
}

}  // namespace lumbrisk
