// Windows tools read and write song images and samples through standard
// input and output: those streams must not translate line ends.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool binaryStdio = [] {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    return true;
}();

}  // namespace
