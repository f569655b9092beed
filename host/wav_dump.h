// The WAV dump: a header with placeholder sizes at start, every rendered
// block appended as it is made, the sizes patched when playback stops. The
// file is written under a temporary name and takes its own name only when
// finished, so two players never write into one file; a symbolic link is
// followed (the file it names is replaced), a device or FIFO is written in
// place and a directory refused.
#pragma once

#include <atomic>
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

    // Creates the temporary file beside `path` and writes the placeholder
    // header; on failure `why` tells the reason and nothing is dumped.
    bool open(const std::string& path, std::string& why);
    bool isOpen() const { return file_ != nullptr; }
    // Every write is checked. After the first failure (a full disk) nothing
    // more is written; the file keeps the whole blocks written before it.
    // Takes no lock and allocates nothing: it runs on the render thread.
    void append(const void* data, std::size_t bytes);
    // Writes the real sizes into the header, closes the file and gives it its
    // name. False when the dump failed at any point (`error` says how; the
    // file is then a valid WAV of what was written, or removed).
    bool finish();
    std::uint32_t dumpBytes() const { return dumpBytes_; }
    bool failed() const { return errorNumber_.load() != 0; }
    // "cannot write PATH: reason", or empty.
    std::string error() const;

  private:
    void fail(int errorNumber);
    bool finishInPlace();

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temp_;
    std::string renameTo_;  // the path with its links followed
    bool inPlace_ = false;
    std::uint32_t dumpBytes_ = 0;
    std::atomic<int> errorNumber_{0};
    std::string failedStep_;
};

}  // namespace lumbrisk
