// Output targets on Windows: the reserved device names (NUL, CON, PRN, AUX,
// COM1-9, LPT1-9, in any case, with any extension, in any folder) and
// "\\.\" paths are devices; other names by their file type, links followed.
#include "platform/output_target.h"

#include <cctype>
#include <filesystem>
#include <string_view>

#include "platform/file_path.h"

namespace lumbrisk {

namespace {

bool isDeviceName(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("//./", 0) == 0) return true;
    const std::size_t slash = name.find_last_of("\\/:");
    std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t'))
        base.pop_back();
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view device : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"})
        if (base == device) return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

}  // namespace

OutputTarget outputTarget(const std::string& name) {
    if (isDeviceName(name)) return {OutputTargetKind::inPlace, name};
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = filePath(name);
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hop) {
        const fs::path link = fs::read_symlink(path, ec);
        if (ec) break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    const std::u8string u8 = path.u8string();
    OutputTarget target{OutputTargetKind::file, std::string(u8.begin(), u8.end())};
    const fs::file_status st = fs::status(path, ec);
    if (fs::is_directory(st))
        target.kind = OutputTargetKind::directory;
    else if (fs::exists(st) && !fs::is_regular_file(st))
        target = {OutputTargetKind::inPlace, name};
    return target;
}

}  // namespace lumbrisk
