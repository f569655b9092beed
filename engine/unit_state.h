// The byte stream a unit's running state is saved to and restored from. A
// state is only ever restored into a unit made from the same machine (same
// type, static data and track count), so it holds plain bytes: values as
// they are, float runs with their zero stretches left out, pointers into
// shared tables as addresses. Pointers into the unit's own memory are never
// saved; a state fits any unit made the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace lumbrisk {

class StateWriter {
  public:
    // `settingsSeen`: the unit has already been given every setting it will
    // be given from here on (a pass over the whole song did), so what none
    // of them can reach (a delay line's far end) may be left out.
    explicit StateWriter(std::vector<std::uint8_t>& out, bool settingsSeen = false)
        : out_(out), settingsSeen_(settingsSeen) {}
    bool settingsSeen() const { return settingsSeen_; }

    template <typename T>
    void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    template <typename T>
    void values(const T* v, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(v, sizeof(T) * count);
    }
    // Floats as runs: long stretches of zero bits (a line never written, a
    // tail died away) cost a few bytes.
    void floats(const float* v, std::size_t count);
    void bytes(const void* data, std::size_t size);

    std::size_t size() const { return out_.size(); }

  private:
    std::vector<std::uint8_t>& out_;
    bool settingsSeen_ = false;
};

class StateReader {
  public:
    explicit StateReader(std::span<const std::uint8_t> in) : in_(in) {}

    template <typename T>
    void value(T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    template <typename T>
    void values(T* v, std::size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(v, sizeof(T) * count);
    }
    void floats(float* v, std::size_t count);
    void bytes(void* data, std::size_t size);
    // The next `size` bytes as they are (empty, and failed, when short).
    std::span<const std::uint8_t> take(std::size_t size);

    // False once a read ran past the end or a float run did not fit: the
    // state was not written for this unit.
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    bool atEnd() const { return at_ == in_.size(); }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// One field list serves both directions: `transferState(w, x, y)` writes
// and `transferState(r, x, y)` reads the same fields in the same order.
template <typename T>
void transferValue(StateWriter& w, const T& v) {
    w.value(v);
}
template <typename T>
void transferValue(StateReader& r, T& v) {
    r.value(v);
}

template <typename Io, typename... T>
void transferState(Io& io, T&... fields) {
    (transferValue(io, fields), ...);
}

// A count the state was made with (voices, bands): written, and on reading
// compared with the unit's own, so that a state never lands in a unit of
// another shape.
inline void transferShape(StateWriter& w, std::int32_t count) {
    w.value(count);
}
inline void transferShape(StateReader& r, std::int32_t count) {
    std::int32_t saved = 0;
    r.value(saved);
    if (saved != count) r.fail();
}

// The first `count` elements of an array (a writer's are const).
template <typename T>
void transferValues(StateWriter& w, const T* v, std::size_t count) {
    w.values(v, count);
}
template <typename T>
void transferValues(StateReader& r, T* v, std::size_t count) {
    r.values(v, count);
}
inline void transferFloats(StateWriter& w, const float* v, std::size_t count) {
    w.floats(v, count);
}
inline void transferFloats(StateReader& r, float* v, std::size_t count) {
    r.floats(v, count);
}

}  // namespace lumbrisk
