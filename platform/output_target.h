// What an output name on the command line stands for. A regular file (or a
// name not yet taken) is made under a temporary name and renamed into place;
// a symbolic link is followed, so the file it points at is the one replaced
// and the link stays; a device, a FIFO or a socket cannot be replaced and is
// written where it is; a directory is no output at all.
#pragma once

#include <string>

namespace lumbrisk {

enum class OutputTargetKind {
    file,       // create or replace `path` (links followed) through a rename
    inPlace,    // open the name as given and write into it
    directory,  // refuse
};

struct OutputTarget {
    OutputTargetKind kind = OutputTargetKind::file;
    std::string path;
};

OutputTarget outputTarget(const std::string& name);

}  // namespace lumbrisk
