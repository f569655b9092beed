// Songs written to cost as much as their data allows, as song text: the
// heaviest shapes the render-cost estimate must stay above. Each is scaled by
// its length in seconds of audio.
#pragma once

#include <string>

namespace lumbrisk::testing {

// One fungus whose 16 tracks start a note at every tick, ticks one frame
// long, its five envelopes of 200 segments each.
std::string notesEveryTickSong(double seconds);
// Twenty fungus, all voices held, each with five envelopes of 200 segments
// whose repeating part is one 1 ms segment and 197 of 0 ms.
std::string loopingEnvelopesSong(double seconds);
// Eleven parameq of 32 bands whose rows change every band at every
// one-frame tick.
std::string eqRowsEveryTickSong(double seconds);

}  // namespace lumbrisk::testing
