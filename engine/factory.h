// Making the Unit of every machine and bringing it into its default state.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/song.h"

namespace lumbrisk {

std::int32_t tickLengthFor(std::uint32_t beatsPerMinute, std::uint32_t ticksPerBeat);
std::unique_ptr<Unit> createUnit(std::uint8_t type);
void createUnits(Song& song);

}  // namespace lumbrisk
