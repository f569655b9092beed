// The dump file, kept with the C library's stream functions, unbuffered so
// that a failed write is seen at the block that failed.
#include "host/wav_dump.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/output_target.h"
#include "session/wav_header.h"

namespace lumbrisk {

namespace {

bool putU32At(std::FILE* f, long offset, std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 24)};
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, sizeof bytes, f) == 4;
}

std::string temporaryName(const std::string& path) {
    std::random_device device;
    const std::uint32_t v = device();
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(v));
    return path + ".part-" + suffix;
}

}  // namespace

WavDump::~WavDump() {
    // Never finished: the file keeps its placeholder header, under its name.
    if (file_ == nullptr) return;
    std::fclose(file_);
    if (inPlace_) return;
    std::error_code ec;
    std::filesystem::rename(temp_, renameTo_, ec);
}

void WavDump::fail(int errorNumber) {
    int none = 0;
    errorNumber_.compare_exchange_strong(none, errorNumber != 0 ? errorNumber : EIO);
}

std::string WavDump::error() const {
    const int e = errorNumber_.load();
    if (e == 0) return {};
    return "cannot write " + path_ + ": " + std::strerror(e);
}

bool WavDump::open(const std::string& path, std::string& why) {
    path_ = path;
    errorNumber_.store(0);
    dumpBytes_ = 0;
    inPlace_ = false;
    const OutputTarget where = outputTarget(path);
    if (where.kind == OutputTargetKind::directory) {
        why = std::strerror(EISDIR);
        return false;
    }
    if (where.kind == OutputTargetKind::inPlace) {
        // A device or a FIFO is written where it is, never replaced.
        errno = 0;
        file_ = std::fopen(path.c_str(), "wb");
        inPlace_ = file_ != nullptr;
    } else {
        for (int attempt = 0; attempt < 8 && file_ == nullptr; ++attempt) {
            temp_ = temporaryName(where.path);
            errno = 0;
            file_ = std::fopen(temp_.c_str(), "wbx");
            if (file_ == nullptr && errno != EEXIST) break;
        }
        renameTo_ = where.path;
    }
    if (file_ == nullptr) {
        why = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);
    const auto header = wavHeader(wavPlaceholderRiffSize, 0);
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
        if (inPlace_) {
            // A device that refuses the header (a full one): the dump is made
            // and has failed, which the player reports as such when it stops.
            fail(errno);
            return true;
        }
        why = std::strerror(errno != 0 ? errno : EIO);
        std::fclose(file_);
        file_ = nullptr;
        if (!inPlace_) std::remove(temp_.c_str());
        inPlace_ = false;
        return false;
    }
    return true;
}

void WavDump::append(const void* data, std::size_t bytes) {
    if (file_ == nullptr || failed()) return;
    // The sizes are 32-bit: a dump stops short of what a WAV file can hold.
    if (bytes > UINT32_MAX - 36 - dumpBytes_) {
        fail(EFBIG);
        return;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, bytes, file_);
    if (written == bytes) {
        dumpBytes_ += static_cast<std::uint32_t>(bytes);
        return;
    }
    fail(errno);
}

bool WavDump::finish() {
    if (file_ == nullptr) return !failed();
    if (inPlace_) return finishInPlace();
    bool ok = true;
    if (failed()) {
        // A block written in part is cut off, so the data holds whole blocks.
        std::fflush(file_);
        std::error_code ec;
        std::filesystem::resize_file(temp_, 44 + std::uint64_t{dumpBytes_}, ec);
        ok = false;
    }
    errno = 0;
    const bool patched = putU32At(file_, 4, dumpBytes_ + 36) && putU32At(file_, 40, dumpBytes_);
    if (!patched) fail(errno);
    errno = 0;
    if (std::fclose(file_) != 0) fail(errno);
    file_ = nullptr;
    ok = ok && !failed();
    if (!patched) {
        // Sizes that claim what the file does not hold: no file is better.
        std::remove(temp_.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp_, renameTo_, ec);
    if (ec) {
        fail(ec.value());
        std::remove(temp_.c_str());
        return false;
    }
    return ok;
}

bool WavDump::finishInPlace() {
    // A stream that cannot seek (a FIFO) keeps the placeholder sizes, which
    // readers of a stream take as "to the end"; any other refusal is a failure.
    if (!failed()) {
        errno = 0;
        if (std::fseek(file_, 4, SEEK_SET) == 0) {
            if (!putU32At(file_, 4, dumpBytes_ + 36) || !putU32At(file_, 40, dumpBytes_))
                fail(errno);
        } else if (errno != ESPIPE) {
            fail(errno);
        }
    }
    errno = 0;
    if (std::fclose(file_) != 0) fail(errno);
    file_ = nullptr;
    inPlace_ = false;
    return !failed();
}

}  // namespace lumbrisk
