// The WAV dump: a header with placeholder sizes at start, every rendered
// block appended as it is made, the sizes patched when playback stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumbrisk {

class WavDump {
  public:
    WavDump() = default;
    WavDump(const WavDump&) = delete;
    WavDump& operator=(const WavDump&) = delete;
    ~WavDump();

    // Creates or truncates `path` and writes the placeholder header; on
    // failure `why` tells the reason and nothing is dumped.
    bool open(const std::string& path, std::string& why);
    bool isOpen() const { return file_ != nullptr; }
    // Write results are not looked at: the count grows by what was handed over.
    void append(const void* data, std::size_t bytes);
    // Writes the real sizes into the header and closes the file.
    void finish();
    std::uint32_t dumpBytes() const { return dumpBytes_; }

  private:
    std::FILE* file_ = nullptr;
    std::uint32_t dumpBytes_ = 0;
};

}  // namespace lumbrisk
