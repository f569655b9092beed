// A playing song's whole state as bytes: the sequencer's place, each
// machine's lanes, flags, gains and buffer, and each unit's running state.
// What the song shares with every copy of itself (the image, patterns,
// generated samples, tables) is left out, so a state only goes back into the
// song it came from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/song.h"
#include "engine/unit_type.h"

namespace lumbrisk {

// Bytes of a state by what they hold, for measuring.
struct SongStateBytes {
    std::size_t song = 0;  // sequencer and machines, units aside
    std::array<std::size_t, unitTypeCount> units{};  // by unit type
};

// Appends the state to `out`; false (and `out` as it was) when a unit
// cannot save its state. `settingsSeen`: every unit has been given every
// row the song will give it from here (see `seeEveryRow`).
bool saveSongState(const Song& song, std::vector<std::uint8_t>& out,
                   SongStateBytes* bytes = nullptr, bool settingsSeen = false);
// False when the bytes are not a state of this song; the song is then in no
// defined state and must be restored again or built anew.
bool restoreSongState(Song& song, std::span<const std::uint8_t> state);

// Plays the song's rows to its end without a sound: every tick's events and
// every machine's rows, so that each unit has seen every setting it will be
// given. The song is left at its end; restore a state to go on.
void seeEveryRow(Song& song);

}  // namespace lumbrisk
