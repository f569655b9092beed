// File names in any script, as the command line gives them (UTF-8), reach the
// files they name through the tools' input and output. On Windows this holds
// by the programs' UTF-8 code page (their manifest, which the tests carry too).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/file_path.h"
#include "session/input_file.h"
#include "tools/common/output_file.h"

namespace {

namespace fs = std::filesystem;

class FileNames : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumbrisk_file_names_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // `name` (UTF-8) inside the test's folder, as a UTF-8 string.
    std::string inDir(const std::string& name) const {
        const std::u8string dir = dir_.u8string();
        return std::string(dir.begin(), dir.end()) + "/" + name;
    }
    fs::path dir_;
};

TEST_F(FileNames, NamesInAnyScriptAreReadAndWritten) {
    // Latin with diacritics, Cyrillic and Chinese: no single-byte code page holds them all.
    const std::string names[] = {"laulu_äö.song", "песня.song", "歌_曲.song",
                                 "kansio_ääni/песня_歌.img"};
    fs::create_directories(lumbrisk::filePath(inDir("kansio_ääni")));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = inDir(name);
        const std::string text = "contents of " + name;
        {
            lumbrisk::tools::OutputFile out;
            ASSERT_TRUE(out.open(path)) << out.error();
            ASSERT_TRUE(out.write(text.data(), text.size())) << out.error();
            ASSERT_TRUE(out.commit()) << out.error();
        }
        // The file has the name given, not a conversion of it.
        EXPECT_TRUE(fs::is_regular_file(lumbrisk::filePath(path)));
        const auto in = lumbrisk::readInputFile(path);
        ASSERT_TRUE(in.ok()) << in.error;
        EXPECT_EQ(std::string(in.bytes.begin(), in.bytes.end()), text);
    }
    // A missing file is reported under the name given.
    const auto missing = lumbrisk::readInputFile(inDir("puuttuu_нет.song"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error.find("puuttuu_нет.song"), std::string::npos) << missing.error;
}

}  // namespace
