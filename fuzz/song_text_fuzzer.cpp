// Arbitrary text as a song source: the compiler must answer with an image or
// diagnostics, never crash or hang; what compiles must survive a decompile
// and recompile byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "songtext/song_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto compiled = lumbrisk::songc::compileSongText(text, "fuzz.song");
    if (!compiled.ok()) return 0;
    const auto decompiled = lumbrisk::songc::decompileImage(compiled.image, compiled.machineNames);
    if (!decompiled.ok()) std::abort();
    const auto again = lumbrisk::songc::compileSongText(decompiled.text, "decompiled.song");
    if (!again.ok() || again.image != compiled.image) std::abort();
    return 0;
}
