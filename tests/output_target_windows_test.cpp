// Windows output names: the reserved device names, in any case, with or
// without an extension or a folder, are devices written in place; other
// names are files to replace (Windows only).
#include <gtest/gtest.h>

#include "platform/output_target.h"

namespace {

TEST(OutputTargetWindows, DeviceNamesAreWrittenInPlace) {
    for (const char* name : {"NUL", "nul", "Nul.wav", "CON", "con.txt", "C:\\out\\NUL", "dir/nul.img",
                             "COM1", "lpt9.wav", "CONOUT$", "\\\\.\\NUL", "NUL .wav"}) {
        SCOPED_TRACE(name);
        const auto target = lumbrisk::outputTarget(name);
        EXPECT_EQ(target.kind, lumbrisk::OutputTargetKind::inPlace);
        EXPECT_EQ(target.path, name);
    }
    for (const char* name : {"NULL", "nul_song.wav", "CONSOLE", "COM0", "COM10", "LPT", "xnul"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lumbrisk::outputTarget(name).kind, lumbrisk::OutputTargetKind::file);
    }
}

}  // namespace
