// The ring of 256 blocks the wave device loops over, filled a little ahead of
// the play position by the render thread, with one message slot per block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/wav_dump.h"
#include "platform/thread.h"
#include "platform/wave_out.h"
#include "session/session.h"

namespace lumbrisk {

constexpr int ringBlocks = 256;
constexpr int blockBytes = framesPerBlock * 4;
constexpr int blocksRenderedAhead = 254;

// Block messages; only the song end has an effect.
constexpr std::int32_t SongEndMessage = 288;

enum class RenderThreadState : std::int32_t { Running = 0, StopRequested = 1, Stopped = 2 };

class BlockRing {
  public:
    // Code `start` returns when the render thread cannot be started.
    static constexpr int threadFailed = -1;

    // `dump` may be null: nothing is dumped then. Both must outlive the ring.
    BlockRing(Session& song, WaveOut& device, WavDump* dump);
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;
    ~BlockRing();

    // Called on the render thread right after `playbackFinished` is raised.
    void setFinishListener(std::function<void()> listener) {
        finishListener_ = std::move(listener);
    }

    // Opens and prepares the device, renders the blocks ahead and starts the
    // render thread. 0, or the device's error code (`errorText` says why).
    int start();
    void startPlayback();
    // Stops the thread and the device and finishes the dump; returns in
    // bounded time in every state, and does nothing when nothing was started.
    void stopPlayback();

    void renderBlock();
    void postBlockMessage(std::int32_t message);
    void handleBlockMessage(std::int32_t message);
    // 1 when the caller should poll again at once, 0 when it should sleep.
    int serviceRing(int playBlock);
    void renderThread();

    bool playbackReady() const { return playbackReady_; }
    bool playbackFinished() const { return playbackFinished_.load(std::memory_order_acquire) != 0; }
    RenderThreadState renderThreadState() const {
        return static_cast<RenderThreadState>(renderThreadState_.load(std::memory_order_acquire));
    }
    std::string errorText() const { return error_; }

    int writeBlock() const { return writeBlock_; }
    int dispatchBlock() const { return dispatchBlock_; }
    std::span<const std::int16_t> block(int b) const {
        return {ring_.data() + 2 * framesPerBlock * b, 2 * framesPerBlock};
    }
    std::int32_t messageSlot(int b) const { return messageSlots_[b]; }

  private:
    int playBlockNow();
    void silenceBlock(int b);

    Session& song_;
    WaveOut& device_;
    WavDump* dump_;
    std::vector<std::int16_t> ring_;
    std::array<std::int32_t, ringBlocks> messageSlots_{};
    int writeBlock_ = 0;     // W, the next block to render
    int dispatchBlock_ = 0;  // R, the first block whose message is not dispatched
    bool playbackReady_ = false;
    bool endReached_ = false;
    std::atomic<std::int32_t> renderThreadState_{
        static_cast<std::int32_t>(RenderThreadState::Running)};
    std::atomic<std::int32_t> playbackFinished_{0};
    std::function<void()> finishListener_;
    std::string error_;
    PriorityThread thread_;
};

}  // namespace lumbrisk
