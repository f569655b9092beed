// Output targets on POSIX: the file type after following symbolic links.
#include "platform/output_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace lumbrisk {

namespace {

// The name with its symbolic links followed, as far as they lead; a link to a
// name not yet taken gives that name (the file is made there).
std::string followLinks(std::string name) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return name;
        std::string link(buffer.data(), static_cast<std::size_t>(n));
        if (link.empty()) return name;
        if (link.front() != '/') {
            const std::size_t slash = name.rfind('/');
            if (slash != std::string::npos) link = name.substr(0, slash + 1) + link;
        }
        name = link;
    }
    // A loop of links: opening it will say so.
    return name;
}

}  // namespace

OutputTarget outputTarget(const std::string& name) {
    OutputTarget target{OutputTargetKind::file, followLinks(name)};
    struct stat st {};
    if (::stat(target.path.c_str(), &st) != 0) return target;  // made (or refused) on creation
    if (S_ISDIR(st.st_mode))
        target.kind = OutputTargetKind::directory;
    else if (!S_ISREG(st.st_mode)) {
        target.kind = OutputTargetKind::inPlace;
        target.path = name;
    }
    return target;
}

}  // namespace lumbrisk
