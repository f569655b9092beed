// The dump file: placeholder header at start, appended blocks, sizes patched
// at the end, an existing file overwritten, a file that cannot be made.
#include "host/wav_dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session/wav_header.h"
#include "host_fakes.h"

namespace lumbrisk::testing {
namespace {

// Dropping a dump that was opened but never finished leaves only the 44-byte header written at
// open: the RIFF size field at offset 4 holds 0x041126D8 and the data size at offset 40 holds 0,
// the same bytes wavHeader builds from those two values.
TEST(WavDump, LeftUnfinishedItHoldsThePlaceholderHeader) {
    TempDir dir;
    const auto path = dir.path() / "dump.wav";
    {
        // The dump lives in its own scope, so it is destroyed before the file is read back.
        WavDump dump;
        std::string why;
        ASSERT_TRUE(dump.open(path.string(), why)) << why;
        EXPECT_TRUE(dump.isOpen());
    }
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32At(bytes, 4), 0x041126D8u);
    EXPECT_EQ(u32At(bytes, 40), 0u);
    const auto expected = wavHeader(0x041126D8, 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
}

// Three 512-byte blocks give 1536 data bytes, so finish writes 1536 + 36 = 1572 at offset 4 and
// 1536 at offset 40, then closes the file.
TEST(WavDump, FinishPatchesBothSizesAfterTheAppendedBlocks) {
    TempDir dir;
    const auto path = dir.path() / "dump.wav";
    WavDump dump;
    std::string why;
    ASSERT_TRUE(dump.open(path.string(), why)) << why;
    std::vector<std::uint8_t> block(512);
    for (int b = 0; b < 3; ++b) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(b * 7 + i);
        dump.append(block.data(), block.size());
    }
    EXPECT_EQ(dump.dumpBytes(), 1536u);
    dump.finish();
    EXPECT_FALSE(dump.isOpen());
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 1536);
    EXPECT_EQ(u32At(bytes, 4), 1536u + 36);
    EXPECT_EQ(u32At(bytes, 40), 1536u);
    const auto expected = finishedWavHeader(1536);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    // Byte 100 of block b holds b * 7 + 100, so each block must sit at 44 + 512 * b, in the order
    // it was appended.
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(bytes[44 + 512 * b + 100], static_cast<std::uint8_t>(b * 7 + 100));
}

// The 5000-byte file ends up 44 bytes long, so open truncates it. Finish with nothing appended
// writes 36 as the RIFF size and 0 as the data size.
TEST(WavDump, AnExistingFileIsOverwrittenFromItsStart) {
    TempDir dir;
    const auto path = dir.path() / "dump.wav";
    std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
    WavDump dump;
    std::string why;
    ASSERT_TRUE(dump.open(path.string(), why)) << why;
    dump.finish();
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32At(bytes, 4), 36u);
    EXPECT_EQ(u32At(bytes, 40), 0u);
}

// A directory at the path makes open fail with a reason. Append is then ignored, finish still
// returns true, and the directory is left in place.
TEST(WavDump, AFileThatCannotBeCreatedSaysWhy) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "dump.wav");
    WavDump dump;
    std::string why;
    EXPECT_FALSE(dump.open((dir.path() / "dump.wav").string(), why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(dump.isOpen());
    dump.append("abcd", 4);  // ignored without a file
    EXPECT_TRUE(dump.finish());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "dump.wav"));
}

// Both dumps open the same path before either writes. The second appends four blocks, so the file
// holds exactly its header and 2048 bytes of 0xBB, and the directory holds one entry.
TEST(WavDump, TwoDumpsOfOnePathNeverMix) {
    TempDir dir;
    const auto path = (dir.path() / "dump.wav").string();
    WavDump first, second;
    std::string why;
    ASSERT_TRUE(first.open(path, why)) << why;
    ASSERT_TRUE(second.open(path, why)) << why;
    const std::vector<std::uint8_t> a(512, 0xAA), b(512, 0xBB);
    for (int k = 0; k < 3; ++k) {
        first.append(a.data(), a.size());
        second.append(b.data(), b.size());
    }
    second.append(b.data(), b.size());
    EXPECT_TRUE(first.finish());
    EXPECT_TRUE(second.finish());
    // The file is the later of the two, whole.
    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 4 * 512);
    EXPECT_EQ(u32At(bytes, 40), 4u * 512);
    EXPECT_TRUE(std::all_of(bytes.begin() + 44, bytes.end(), [](auto v) { return v == 0xBB; }));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace lumbrisk::testing
