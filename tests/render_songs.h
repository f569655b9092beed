// Small songs that make sound, shared by tests that compare renders.
#pragma once

#include "song_fixtures.h"

namespace lumbrisk::testing {

// A few seconds of sound through a span; grows with the unit types.
SongData soundingTestSong();

}  // namespace lumbrisk::testing
