// The golden renders: each song of tests/golden/renders.txt compiled from
// song/, rendered as the player renders it, and its length and checksum held
// to the list's. Every build checks the same list; change a line there only on
// purpose, saying why.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "render_checksum.h"
#include "song_sources.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

struct GoldenRender {
    std::string song;
    std::uint64_t frames = 0;
    std::uint32_t checksum = 0;
};

void PrintTo(const GoldenRender& r, std::ostream* os) {
    *os << r.song;
}

// One "song frames checksum" line per render; '#' starts a comment line.
std::vector<GoldenRender> readGoldenRenders() {
    std::vector<GoldenRender> renders;
    std::ifstream in(LUMBRISK_GOLDEN_RENDERS);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        GoldenRender r;
        std::string checksum;
        if (fields >> r.song >> r.frames >> checksum)
            r.checksum = static_cast<std::uint32_t>(std::stoul(checksum, nullptr, 16));
        renders.push_back(r);
    }
    return renders;
}

TEST(GoldenRenders, ListIsReadable) {
    const auto renders = readGoldenRenders();
    ASSERT_FALSE(renders.empty()) << "no renders in " << LUMBRISK_GOLDEN_RENDERS;
    for (const GoldenRender& r : renders) {
        EXPECT_FALSE(r.song.empty());
        EXPECT_GT(r.frames, 0u) << r.song;
    }
}

class GoldenRenders : public ::testing::TestWithParam<GoldenRender> {};

// Blocks of 128 frames up to the one in which the song ends, which is left
// out; a song that has not ended after 20 minutes is cut there.
TEST_P(GoldenRenders, RenderIsBitExact) {
    const GoldenRender& golden = GetParam();
    auto song = loadSong(compileSongFile(golden.song));
    createUnits(*song);
    RenderChecksum checksum;
    std::uint64_t frames = 0;
    std::int16_t block[2 * framesPerBlock];
    while (frames < std::uint64_t{20} * 60 * sampleRate) {
        renderFrames(*song, block, framesPerBlock);
        if (song->songEnded) break;
        for (std::int16_t s : block)
            checksum.addSample(s);
        frames += framesPerBlock;
    }
    EXPECT_EQ(frames, golden.frames);
    EXPECT_EQ(checksum.value(), golden.checksum)
        << std::hex << "0x" << checksum.value() << " against 0x" << golden.checksum;
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenRenders, ::testing::ValuesIn(readGoldenRenders()),
                         [](const auto& info) { return info.param.song; });

}  // namespace
