// Mute and solo for lumbrisk-render.
#include "tools/render/audition.h"

#include <charconv>

namespace lumbrisk {

namespace {

// Linear search by pointer; when `m` is not one of the song's machines it falls back to index 0.
std::size_t indexOf(const Song& song, const Machine* m) {
    for (std::size_t i = 0; i < song.machines.size(); ++i)
        if (song.machines[i].get() == m) return i;
    return 0;
}

// Depth-first marking of every machine feeding machine `i`, directly or through others; a machine
// already kept is not entered again, so shared inputs are visited once and a loop of inputs ends.
void markUpstream(const Song& song, std::size_t i, std::vector<bool>& keep) {
    for (const Machine* input : song.machines[i]->inputs) {
        const std::size_t k = indexOf(song, input);
        if (!keep[k]) {
            keep[k] = true;
            markUpstream(song, k, keep);
        }
    }
}

}  // namespace

// A key counts as an index only when all of it parses as a number, and then only 1 ...
// machineCount - 1 is accepted: with 5 machines "3" gives 3 and "0" gives nullopt without a name
// lookup, while "3a" is looked up as a name.
std::optional<std::size_t> findMachine(const std::string& key,
                                       const std::vector<std::string>& names,
                                       std::size_t machineCount) {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
    if (ec == std::errc() && end == key.data() + key.size())
        return index >= 1 && index < machineCount ? std::optional(index) : std::nullopt;
    for (std::size_t i = 1; i < names.size() && i < machineCount; ++i)
        if (names[i] == key) return i;
    return std::nullopt;
}

void applyAudition(Song& song, const std::vector<std::size_t>& mutes,
                   const std::vector<std::size_t>& solos) {
    const std::size_t n = song.machines.size();
    if (!solos.empty()) {
        std::vector<bool> keep(n, false);
        for (std::size_t s : solos) {
            keep[s] = true;
            markUpstream(song, s, keep);
        }
        // Downstream: anything that takes a kept soloed path as input, to a fixed point.
        std::vector<bool> fed(n, false);
        for (std::size_t s : solos)
            fed[s] = true;
        // Repeated until a pass adds nothing, because a machine may be listed before the machines
        // feeding it and would be missed by a single pass.
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 1; i < n; ++i) {
                if (fed[i]) continue;
                for (const Machine* input : song.machines[i]->inputs) {
                    if (fed[indexOf(song, input)]) {
                        fed[i] = keep[i] = changed = true;
                        break;
                    }
                }
            }
        }
        // Machine 0 is never silenced by a solo; every other machine that is neither kept upstream
        // nor fed downstream is.
        for (std::size_t i = 1; i < n; ++i)
            song.machines[i]->forcedMute = !keep[i];
    }
    // Applied after the solos, so a machine both soloed and muted ends up silent.
    for (std::size_t m : mutes)
        song.machines[m]->forcedMute = true;
}

}  // namespace lumbrisk
