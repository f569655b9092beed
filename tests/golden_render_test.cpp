// Golden fingerprints of rendered test songs. The rendered bits must not
// depend on the build; change a value here only on purpose, saying why.
#include <gtest/gtest.h>

#include "song_fixtures.h"
#include "song_sources.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

TEST(GoldenRender, PlayerTestSong) {
    auto song = loadData(songFileData("player_test"));
    const RenderPrint print = fingerprint(renderSong(*song));
    EXPECT_EQ(print.frames, 253952u);
    EXPECT_EQ(print.hash, 0x4F3D64CA4C5730A6ull);
}

}  // namespace
