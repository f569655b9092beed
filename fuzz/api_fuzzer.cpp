// Arbitrary bytes through the public C interface, as an embedding program
// would pass them: opened as text or image by content, then rendered, moved
// in (forward and back), muted and soloed, with the answers checked against
// one another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/lumbrisk.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A bound like the one a careful host would set: a slow song is refused.
    lumbrisk_set_open_limits(3600.0, std::uint64_t{256} << 20);
    lumbrisk_song* song = lumbrisk_open_bytes(data, size, "fuzz.song");
    if (song == nullptr) {
        check(lumbrisk_last_error()[0] != '\0');
        return 0;
    }
    const int machines = lumbrisk_machine_count(song);
    check(machines >= 1);
    const std::uint64_t length = lumbrisk_length(song);
    // The last bytes pick which machines to audition.
    const int pick = size > 0 ? data[size - 1] : 0;
    check(lumbrisk_set_machine_muted(song, machines, 1) == 0);
    if (machines > 1) {
        check(lumbrisk_set_machine_muted(song, 1 + pick % (machines - 1), 1) == 1);
        check(lumbrisk_set_machine_solo(song, 1 + (pick / 7) % (machines - 1), 1) == 1);
    }
    std::int16_t out[2 * 700];
    float floats[2 * 300];
    int rendered = 0;
    for (int i = 0; i < 20; ++i) {
        const int n = lumbrisk_render(song, out, 1 + (i * 97 + pick) % 700);
        check(n >= 0 && n <= 700);
        rendered += n;
        for (int m = 0; m < machines; ++m)
            check(lumbrisk_machine_level(song, m) >= 0.0f);
    }
    check(lumbrisk_position(song) == static_cast<std::uint64_t>(rendered));
    check(lumbrisk_position(song) <= length);
    const std::uint64_t back = lumbrisk_position(song) / 3;
    check(lumbrisk_seek(song, back) == back);
    check(lumbrisk_render_float(song, floats, 300) >= 0);
    check(lumbrisk_tick_at(song, length + 1) <= lumbrisk_tick_at(song, length));
    for (int s = 0; s < lumbrisk_section_count(song); ++s)
        check(lumbrisk_section_start_frame(song, s) <= length);
    if (machines > 1) lumbrisk_set_machine_solo(song, 1 + (pick / 7) % (machines - 1), 0);
    lumbrisk_render(song, out, 700);
    lumbrisk_close(song);
    return 0;
}
