// Muting and soloing machines of a loaded song for auditioning.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/song.h"

namespace lumbrisk {

// Resolves a machine given by index or by name (`names[i]` names machine i,
// where the song has names); nullopt when nothing matches.
std::optional<std::size_t> findMachine(const std::string& key,
                                       const std::vector<std::string>& names,
                                       std::size_t machineCount);

// Soloing keeps the soloed machines, everything that feeds them and everything
// they feed; all other machines are silenced. Mutes apply on top.
void applyAudition(Song& song, const std::vector<std::size_t>& mutes,
                   const std::vector<std::size_t>& solos);

}  // namespace lumbrisk
