// The player around the engine: the command line, the start-up order, and
// the stop with its profile report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/block_ring.h"
#include "host/wav_dump.h"
#include "platform/wave_out.h"
#include "session/session.h"

namespace lumbrisk {

constexpr const char* dumpFileName = "korva_-_lumbrisk.wav";

struct PlayerOptions {
    bool dumpEnabled = false;
    std::string dumpPath;
};

// Exactly one argument, exactly "-wav", asks for the dump; anything else is
// ignored.
PlayerOptions parseCommandLine(int argc, const char* const* argv);

class Player {
  public:
    // Problems are reported on `errors`, one line each.
    Player(PlayerOptions options, WaveOut& device, std::FILE* errors = stderr);
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The whole start-up from the stored image (raised by the storage
    // offset). 0, or the device's error code when nothing can be played; a
    // dump already opened is then finished as a valid WAV without samples.
    int startPlayer(std::span<const std::uint8_t> storedImage);
    void startPlayback();
    void stopPlayback();
    // Stops playback, then prints one line per machine.
    void printProfile(std::FILE* out);

    // Called on the render thread when the device has played the song's end.
    void setFinishListener(std::function<void()> listener) {
        finishListener_ = std::move(listener);
    }
    bool playbackFinished() const { return ring_ != nullptr && ring_->playbackFinished(); }
    bool dumping() const { return dump_.isOpen(); }
    // The dump was asked for and could not be written whole.
    bool dumpFailed() const { return dump_.failed(); }
    Session* session() { return session_.get(); }
    BlockRing* ring() { return ring_.get(); }

  private:
    // Says once, on `errors`, why the dump failed.
    void reportDump();

    PlayerOptions options_;
    WaveOut& device_;
    std::FILE* errors_;
    std::unique_ptr<Session> session_;
    WavDump dump_;
    std::unique_ptr<BlockRing> ring_;
    std::function<void()> finishListener_;
    bool dumpReported_ = false;
};

}  // namespace lumbrisk
