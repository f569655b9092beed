// The parts of a C++ runtime the WebAssembly build needs and Debian's
// libc++abi for wasm32-wasi lacks. Exceptions: the validator and the song
// compiler report a mistake by throwing; with clang's -fwasm-exceptions the
// thrown value is the object's address, and the personality picks the catch
// clause from the function's exception table. Catch clauses match the exact
// type or `...`. One thread.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace {

// Placed before every thrown object.
struct alignas(16) Header {
    const std::type_info* type;
    // Destructors return `this` in this target's C++ ABI.
    void* (*destroy)(void*);
    Header* caughtBelow;  // the exception caught before this one, still being handled
    int handlers;         // catch clauses that have begun and not ended
    bool rethrown;
};

Header* headerOf(void* object) {
    return static_cast<Header*>(object) - 1;
}

Header* caught = nullptr;  // the innermost exception being handled

std::uintptr_t readUleb(const std::uint8_t*& p) {
    std::uintptr_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *p++;
        value |= static_cast<std::uintptr_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

std::intptr_t readSleb(const std::uint8_t*& p) {
    std::uintptr_t value = 0;
    int shift = 0;
    std::uint8_t byte;
    do {
        byte = *p++;
        value |= static_cast<std::uintptr_t>(byte & 0x7F) << shift;
        shift += 7;
    } while (byte & 0x80);
    if (shift < 8 * static_cast<int>(sizeof value) && (byte & 0x40))
        value |= ~std::uintptr_t{0} << shift;
    return static_cast<std::intptr_t>(value);
}

constexpr std::uint8_t encodingOmit = 0xFF;

// The catch clause of landing pad `pad` that takes `type`: the index of its
// type in the table (what the compiled code compares), or 0 for none.
int selectCatch(const std::uint8_t* table, std::uintptr_t pad, const std::type_info* type) {
    const std::uint8_t* p = table;
    if (*p++ != encodingOmit) return 0;  // a landing-pad base: not made for this target
    const std::uint8_t typeEncoding = *p++;
    const std::uint8_t* typeBase = nullptr;
    if (typeEncoding != encodingOmit) {
        const std::uintptr_t offset = readUleb(p);
        typeBase = p + offset;
    }
    ++p;  // call-site encoding: ULEB128 here
    const std::uintptr_t siteBytes = readUleb(p);
    const std::uint8_t* actions = p + siteBytes;
    // One entry per landing pad: its index, then its first action + 1 (0: cleanup only).
    std::uintptr_t action = 0;
    for (std::uintptr_t i = 0; p < actions; ++i) {
        readUleb(p);
        const std::uintptr_t a = readUleb(p);
        if (i == pad) {
            action = a;
            break;
        }
    }
    if (action == 0 || typeBase == nullptr) return 0;
    const std::uint8_t* record = actions + (action - 1);
    for (;;) {
        const std::intptr_t typeIndex = readSleb(record);
        const std::uint8_t* nextAt = record;
        const std::intptr_t next = readSleb(record);
        if (typeIndex > 0) {
            // Absolute 32-bit pointers, counted back from the base.
            std::uint32_t entry;
            __builtin_memcpy(&entry, typeBase - 4 * typeIndex, 4);
            const auto* catches = reinterpret_cast<const std::type_info*>(entry);
            if (catches == nullptr || *catches == *type) return static_cast<int>(typeIndex);
        }
        if (next == 0) return 0;
        record = nextAt + next;
    }
}

}  // namespace

extern "C" {

// What the compiled landing pads read and write around the personality call.
struct LandingPadContext {
    std::uint32_t pad;
    const std::uint8_t* table;
    std::int32_t selector;
};
LandingPadContext __wasm_lpad_context;

void* __cxa_allocate_exception(std::size_t size) {
    void* block = std::malloc(sizeof(Header) + size);
    if (block == nullptr) std::abort();
    return static_cast<Header*>(block) + 1;
}

void __cxa_free_exception(void* object) {
    std::free(headerOf(object));
}

[[noreturn]] void __cxa_throw(void* object, std::type_info* type, void* (*destroy)(void*)) {
    Header* h = headerOf(object);
    h->type = type;
    h->destroy = destroy;
    h->caughtBelow = nullptr;
    h->handlers = 0;
    h->rethrown = false;
    __builtin_wasm_throw(0, object);
}

int _Unwind_CallPersonality(void* object) {
    __wasm_lpad_context.selector =
        selectCatch(__wasm_lpad_context.table, __wasm_lpad_context.pad, headerOf(object)->type);
    return 0;
}

void* __cxa_begin_catch(void* object) {
    Header* h = headerOf(object);
    if (h->handlers++ == 0 && !h->rethrown) {
        h->caughtBelow = caught;
        caught = h;
    }
    h->rethrown = false;
    return object;
}

void __cxa_end_catch() {
    Header* h = caught;
    if (h == nullptr || --h->handlers > 0) return;
    if (h->rethrown) return;  // still in flight
    caught = h->caughtBelow;
    void* object = h + 1;
    if (h->destroy != nullptr) h->destroy(object);
    std::free(h);
}

[[noreturn]] void __cxa_rethrow() {
    Header* h = caught;
    if (h == nullptr) std::terminate();
    h->rethrown = true;
    __builtin_wasm_throw(0, h + 1);
}

void* __cxa_get_exception_ptr(void* object) {
    return object;
}

// Thread-local objects: the module has one thread, which never ends, so
// their destructors never need to run.
int __cxa_thread_atexit(void (*)(void*), void*, void*) {
    return 0;
}

}  // extern "C"
