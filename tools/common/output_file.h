// Writing a tool's output: under a temporary name next to the target, renamed
// over it only when complete, removed again on failure or when SIGINT/SIGTERM
// end the tool; "-" writes standard output directly. A symbolic link is
// followed: the file it points at is replaced, the link stays. A device, FIFO
// or socket is written in place (its write errors reported, nothing renamed);
// a directory is refused.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace lumbrisk::tools {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // On failure `error()` names the target and the reason.
    bool open(const std::string& target);
    bool write(const void* data, std::size_t bytes);
    bool toStandardOutput() const { return toStdout_; }
    // Rewrites bytes at `offset` (a file only, not standard output).
    bool writeAt(long offset, const void* data, std::size_t bytes);
    // Flushes, closes and renames the file into place (a device: flushes and
    // closes, reporting what the device refused).
    bool commit();
    // Removes the temporary file; the target keeps what it held before.
    void abandon();

    const std::string& error() const { return error_; }

  private:
    bool fail(const std::string& what, int errorNumber);

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temp_;
    std::string renameTo_;  // the target with its links followed
    std::string error_;
    bool toStdout_ = false;
    bool inPlace_ = false;
};

// Writes `bytes` to `target` ("-": standard output) through an OutputFile.
bool writeWholeFile(const std::string& target, const void* data, std::size_t bytes,
                    std::string& error);

// From now on SIGINT and SIGTERM remove the temporary file of the output being
// written, if any, and end the process with status 130 or 143.
void removeOutputOnInterrupt();

}  // namespace lumbrisk::tools
