// Temporary-name-and-rename output with its clean-up on interruption; devices
// and FIFOs are written in place.
#include "tools/common/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/file_path.h"
#include "platform/output_target.h"
#include "tools/common/exit_codes.h"

namespace lumbrisk::tools {

namespace {

// The temporary file a signal handler must remove: the name is written before
// the flag is raised and not changed while it is.
constexpr std::size_t maxPendingName = 4096;
char pendingName[maxPendingName];
std::atomic<bool> pending{false};

void setPending(const std::string& name) {
    pending.store(false);
    if (name.size() >= maxPendingName) return;
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pending.store(true);
}

void onInterrupt(int sig) {
    if (pending.load()) std::remove(pendingName);
    std::_Exit(exitInterrupted(sig));
}

std::string randomSuffix() {
    static std::random_device device;
    static std::mt19937_64 generator(device());
    const char* digits = "0123456789abcdef";
    std::string s;
    std::uint64_t v = generator();
    for (int i = 0; i < 12; ++i, v >>= 4)
        s.push_back(digits[v & 15]);
    return s;
}

}  // namespace

bool OutputFile::fail(const std::string& what, int errorNumber) {
    if (error_.empty())
        error_ = what + " " + target_ + ": " +
                 (errorNumber != 0 ? std::strerror(errorNumber) : "unknown error");
    return false;
}

bool OutputFile::open(const std::string& target) {
    target_ = target;
    inPlace_ = false;
    error_.clear();
    if (target == "-") {
        target_ = "standard output";
        toStdout_ = true;
        file_ = stdout;
        return true;
    }
    const OutputTarget where = outputTarget(target);
    if (where.kind == OutputTargetKind::directory) return fail("cannot create", EISDIR);
    if (where.kind == OutputTargetKind::inPlace) {
        // A device or a FIFO: nothing to rename over, and nothing to remove.
        errno = 0;
        file_ = std::fopen(target.c_str(), "wb");
        if (file_ == nullptr) return fail("cannot open", errno);
        inPlace_ = true;
        return true;
    }
    // "x": never reuse a name another process has just taken. The name is
    // handed to the signal handler before the file exists, so that a signal
    // arriving just after it is made still removes it.
    for (int attempt = 0; attempt < 8 && file_ == nullptr; ++attempt) {
        temp_ = where.path + ".part-" + randomSuffix();
        setPending(temp_);
        errno = 0;
        file_ = std::fopen(temp_.c_str(), "wbx");
        if (file_ == nullptr) pending.store(false);
        if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const int e = errno;
        temp_.clear();
        return fail("cannot create", e);
    }
    renameTo_ = where.path;
    return true;
}

bool OutputFile::write(const void* data, std::size_t bytes) {
    if (file_ == nullptr) return false;
    errno = 0;
    if (std::fwrite(data, 1, bytes, file_) == bytes) return true;
    return fail("cannot write", errno);
}

bool OutputFile::writeAt(long offset, const void* data, std::size_t bytes) {
    if (file_ == nullptr || toStandardOutput()) return false;
    errno = 0;
    if (std::fseek(file_, offset, SEEK_SET) != 0) return fail("cannot write", errno);
    return write(data, bytes);
}

bool OutputFile::commit() {
    if (file_ == nullptr) return false;
    if (toStandardOutput()) {
        errno = 0;
        file_ = nullptr;
        if (std::fflush(stdout) == 0) return true;
        return fail("cannot write", errno);
    }
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (inPlace_) {
        inPlace_ = false;
        return closed || fail("cannot write", errno);
    }
    if (!closed) {
        fail("cannot write", errno);
        abandon();
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(filePath(temp_), filePath(renameTo_), ec);
    if (ec) {
        if (error_.empty()) error_ = "cannot create " + target_ + ": " + ec.message();
        abandon();
        return false;
    }
    pending.store(false);
    temp_.clear();
    return true;
}

void OutputFile::abandon() {
    if (toStandardOutput()) {
        file_ = nullptr;
        return;
    }
    if (inPlace_) {
        // What was written is gone already: the device or the reader has it.
        std::fclose(file_);
        file_ = nullptr;
        inPlace_ = false;
        return;
    }
    if (temp_.empty()) return;
    pending.store(false);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    std::remove(temp_.c_str());
    temp_.clear();
}

bool writeWholeFile(const std::string& target, const void* data, std::size_t bytes,
                    std::string& error) {
    OutputFile out;
    if (out.open(target) && out.write(data, bytes) && out.commit()) return true;
    error = out.error();
    return false;
}

void removeOutputOnInterrupt() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

}  // namespace lumbrisk::tools
