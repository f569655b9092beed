// The dump file, kept with the C library's stream functions.
#include "host/wav_dump.h"

#include <cerrno>
#include <cstring>

#include "host/wav_header.h"

namespace lumbrisk {

namespace {

void putU32At(std::FILE* f, long offset, std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 24)};
    std::fseek(f, offset, SEEK_SET);
    std::fwrite(bytes, 1, sizeof bytes, f);
}

}  // namespace

WavDump::~WavDump() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WavDump::open(const std::string& path, std::string& why) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    dumpBytes_ = 0;
    const auto header = wavHeader(wavPlaceholderRiffSize, 0);
    std::fwrite(header.data(), 1, header.size(), file_);
    return true;
}

void WavDump::append(const void* data, std::size_t bytes) {
    if (file_ == nullptr) return;
    std::fwrite(data, 1, bytes, file_);
    dumpBytes_ += static_cast<std::uint32_t>(bytes);
}

void WavDump::finish() {
    if (file_ == nullptr) return;
    putU32At(file_, 4, dumpBytes_ + 36);
    putU32At(file_, 40, dumpBytes_);
    std::fclose(file_);
    file_ = nullptr;
}

}  // namespace lumbrisk
