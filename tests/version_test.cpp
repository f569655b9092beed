// One version everywhere: the library's and the tools' are the project's.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "api/lumbrisk.h"
#include "session/version.h"

namespace {

TEST(Version, LibraryAndToolsReportTheProjectVersion) {
    EXPECT_STREQ(lumbrisk_version(), LUMBRISK_PROJECT_VERSION);
    EXPECT_STREQ(lumbrisk::version, LUMBRISK_PROJECT_VERSION);
    // The package names and the library's soname are built from its parts.
    EXPECT_TRUE(std::regex_match(std::string(lumbrisk_version()), std::regex(R"(\d+\.\d+\.\d+)")))
        << lumbrisk_version();
}

}  // namespace
