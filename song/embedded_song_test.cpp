// The song built into a binary must restore to exactly the image songc makes
// from its source, and carry the machine names and sections songc wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/loader.h"
#include "engine/validator.h"
#include "song/builtin_song.h"
#include "songtext/song_text.h"

namespace {

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SongcEmbed, BuiltInSongRestoresToTheCompiledImage) {
    const auto stored = lumbrisk::builtinSongStored();
    std::vector<std::uint8_t> restored(stored.begin(), stored.end());
    lumbrisk::restoreImage(restored.data(), restored.size());

    const std::string built = readFile(LUMBRISK_PLAYER_TEST_IMAGE);
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(restored, std::vector<std::uint8_t>(built.begin(), built.end()));
    // The stored bytes really are raised, not a plain copy.
    EXPECT_NE(std::vector<std::uint8_t>(stored.begin(), stored.end()), restored);

    const auto compiled =
        lumbrisk::songc::compileSongText(readFile(LUMBRISK_PLAYER_TEST_SOURCE), "player_test.song");
    ASSERT_TRUE(compiled.ok()) << compiled.diagnostics.front().text();
    EXPECT_EQ(restored, compiled.image);
    EXPECT_FALSE(lumbrisk::validateImage(restored).has_value());

    EXPECT_EQ(lumbrisk::builtinSongMachineNames(), compiled.machineNames);

    // The sections travel beside the image, in the file songc wrote.
    std::string why;
    const auto embedded = lumbrisk::songc::readSectionsFile(lumbrisk::builtinSongSections(), why);
    ASSERT_TRUE(embedded.has_value()) << why;
    EXPECT_EQ(*embedded, compiled.sections);
    EXPECT_EQ(lumbrisk::builtinSongSections(), readFile(LUMBRISK_PLAYER_TEST_SECTIONS));
    ASSERT_FALSE(compiled.sections.sections.empty());
}

}  // namespace
