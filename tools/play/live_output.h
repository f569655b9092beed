// The live player's sound path: a ring the wave device loops over, kept a
// short way ahead of the play position by a render thread, and a one-slot
// handover through which the main thread swaps in a song prepared elsewhere
// (a seek, the next pass of a loop, a reloaded song) at an exact block.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/thread.h"
#include "platform/wave_out.h"
#include "session/session.h"

namespace lumbrisk::play {

// A song to switch to, made and freed by the main thread. The render thread
// takes it when its own song reaches `switchAtBlock` (at once when it is
// negative or already passed) and hands back the song it played.
struct Handover {
    std::unique_ptr<Session> song;
    std::uint64_t startBlock = 0;  // blocks of 128 frames `song` has already rendered
    std::uint32_t version = 0;     // which text of the song it was made from
    std::uint32_t serial = 0;      // tells the blocks rendered after it from those before
    std::int64_t switchAtBlock = -1;
};

// What one ring block holds, for showing the position being heard.
struct BlockInfo {
    std::uint64_t songBlock = 0;  // the block of its song
    std::uint32_t tick = 0;       // the tick playing at its first frame
    std::uint32_t version = 0;
    std::uint32_t serial = 0;  // of the handover its song came with
    std::uint32_t peak = 0;    // largest magnitude of its samples
    bool paused = false;
    bool ended = false;  // silence after the song's end
};

class LiveOutput {
  public:
    static constexpr int ringBlocks = 256;
    // Machines whose mute, solo and level pass between the threads (as many
    // as a song may hold).
    static constexpr int machineSlots = 512;

    // `aheadBlocks` (1 ... ringBlocks - 8) is how far the ring is filled
    // ahead of the device: the delay before a key is heard.
    LiveOutput(WaveOut& device, int aheadBlocks);
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;
    ~LiveOutput();

    // Opens the device and starts the thread, which renders ahead from
    // `first` and then starts the device. 0, or a non-zero code with `errorText`.
    int start(std::unique_ptr<Handover> first);
    // The device has been started (before, `playing` tells nothing).
    bool started() const { return deviceStarted_.load(); }
    const std::string& errorText() const { return error_; }
    // Asks the render thread to end after its block; `stop` then waits for it
    // and closes the device.
    void requestStop() { stopRequested_.store(true); }
    // The render thread has ended (or never ran).
    bool threadEnded() const { return !open_ || threadEnded_.load(); }
    void stop();

    // Offers a handover; false (and nothing taken) while the slot or the
    // return slot is busy.
    bool post(std::unique_ptr<Handover>& next);
    bool slotFree() const { return pending_.load() == nullptr && retired_.load() == nullptr; }
    bool pendingHandover() const { return pending_.load() != nullptr; }
    // Takes back a handover not yet taken; null when there is none.
    std::unique_ptr<Handover> cancelPending();
    // The handover the render thread gave back (holding its old song), if any.
    std::unique_ptr<Handover> takeRetired();

    void setPaused(bool paused) { paused_.store(paused); }
    bool paused() const { return paused_.load(); }

    // The block the device is playing now, and the largest peak of the few
    // blocks before it (a level that does not flicker).
    BlockInfo playing() const;
    // The render thread's own position: its song's next block and version.
    std::uint64_t renderedBlock() const { return renderedBlock_.load(); }
    std::uint32_t renderedVersion() const { return renderedVersion_.load(); }
    std::uint32_t underruns() const { return underruns_.load(); }
    // Nanoseconds spent rendering and frames rendered so far: their ratio
    // over a while tells whether the song can be played in real time.
    std::uint64_t renderNanoseconds() const { return renderNanos_.load(); }
    std::uint64_t renderedFrames() const { return renderedFrames_.load(); }

    // Mutes and solos (bit 1 and 2 of each flag, index as in the session)
    // for the songs of `version`: the render thread applies them to its song
    // before its next block when it plays that version.
    void setAudition(std::uint32_t version, const std::vector<std::uint8_t>& flags);
    // The loudest level (1.0: full scale) of each machine since the last
    // call, and the version whose machines they are. `levels` gets
    // machineSlots values.
    std::uint32_t takeLevels(std::vector<float>& levels);

  private:
    struct AtomicBlockInfo {
        std::atomic<std::uint64_t> songBlock{0};
        std::atomic<std::uint32_t> tick{0};
        std::atomic<std::uint32_t> version{0};
        std::atomic<std::uint32_t> serial{0};
        std::atomic<std::uint32_t> peak{0};
        std::atomic<std::uint32_t> flags{0};
    };

    void renderThread();
    void renderBlock();
    void takeHandoverIfDue();
    void applyAudition();
    void keepLevels();
    BlockInfo info(std::uint64_t ringBlock) const;

    WaveOut& device_;
    const int aheadBlocks_;
    std::vector<std::int16_t> ring_;
    std::array<AtomicBlockInfo, ringBlocks> infos_;
    bool open_ = false;

    // Owned by the render thread once it runs.
    std::unique_ptr<Handover> current_;
    std::uint64_t written_ = 0;  // blocks written since the device started

    std::atomic<Handover*> pending_{nullptr};
    std::atomic<Handover*> retired_{nullptr};
    std::atomic<bool> paused_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::uint64_t> renderedBlock_{0};
    std::atomic<std::uint32_t> renderedVersion_{0};
    std::atomic<std::uint32_t> underruns_{0};
    std::atomic<std::uint64_t> renderNanos_{0};
    std::atomic<std::uint64_t> renderedFrames_{0};
    std::atomic<bool> deviceStarted_{false};
    std::atomic<bool> threadEnded_{false};

    std::array<std::atomic<std::uint8_t>, machineSlots> audition_{};
    std::atomic<std::uint32_t> auditionVersion_{0};
    std::atomic<std::uint32_t> auditionGeneration_{0};
    std::uint32_t auditionApplied_ = 0;  // render thread: the generation its song has
    std::array<std::atomic<float>, machineSlots> levels_{};
    std::atomic<std::uint32_t> levelsVersion_{0};
    std::string error_;
    PriorityThread thread_;
};

}  // namespace lumbrisk::play
