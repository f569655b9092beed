// Rendering a little ahead of the device, and the swap of songs at a block.
#include "tools/play/live_output.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>


namespace lumbrisk::play {

namespace {

// These bits go in AtomicBlockInfo::flags and are read back by info().
constexpr std::uint32_t pausedFlag = 1;
constexpr std::uint32_t endedFlag = 2;
// playing() takes its peak from at most this many blocks, the current one included.
constexpr int levelBlocks = 8;

}  // namespace

// The clamp keeps aheadBlocks between 1 and 248, so at least 8 ring blocks always lie between
// rendering and the device. Each block holds 2 * framesPerBlock interleaved 16-bit samples.
LiveOutput::LiveOutput(WaveOut& device, int aheadBlocks)
    : device_(device),
      aheadBlocks_(std::clamp(aheadBlocks, 1, ringBlocks - 8)),
      ring_(static_cast<std::size_t>(ringBlocks) * 2 * framesPerBlock, 0) {}

// stop joins the render thread first, so nothing else touches the two slots when they are freed
// here.
LiveOutput::~LiveOutput() {
    stop();
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
}

// current_ and the rendered position are set before the thread exists, so readers see the starting
// block even before the first render.
int LiveOutput::start(std::unique_ptr<Handover> first) {
    current_ = std::move(first);
    renderedBlock_.store(current_->startBlock);
    renderedVersion_.store(current_->version);
    if (const int code = device_.open(); code != 0) {
        error_ = device_.errorText();
        return code;
    }
    // Each failure after open closes the device again and leaves open_ false, so stop and the
    // destructor do nothing afterwards.
    if (const int code = device_.prepare(ring_); code != 0) {
        error_ = device_.errorText();
        device_.close();
        return code;
    }
    open_ = true;
    // The lambda captures nothing, so it converts to a plain function pointer, and `this` travels
    // as its argument.
    if (!thread_.start([](void* self) { static_cast<LiveOutput*>(self)->renderThread(); }, this)) {
        error_ = "cannot start the render thread";
        device_.close();
        open_ = false;
        return -1;
    }
    return 0;
}

void LiveOutput::stop() {
    if (!open_) return;
    stopRequested_.store(true);
    // The thread is joined before reset and close because it still calls the device.
    thread_.join();
    device_.reset();
    device_.close();
    open_ = false;
}

bool LiveOutput::post(std::unique_ptr<Handover>& next) {
    // An empty return slot is required too, so the render thread always has somewhere to put the
    // song it replaces. On false, `next` keeps its handover.
    if (!slotFree()) return false;
    // The release store pairs with the acquire load in takeHandoverIfDue, so the render thread
    // sees the song fully built.
    pending_.store(next.release(), std::memory_order_release);
    return true;
}

std::unique_ptr<Handover> LiveOutput::cancelPending() {
    // The exchange empties the slot in one step, so either this call or the render thread's
    // compare-exchange gets the handover, never both.
    return std::unique_ptr<Handover>(pending_.exchange(nullptr, std::memory_order_acq_rel));
}

std::unique_ptr<Handover> LiveOutput::takeRetired() {
    return std::unique_ptr<Handover>(retired_.exchange(nullptr, std::memory_order_acq_rel));
}

void LiveOutput::takeHandoverIfDue() {
    Handover* next = pending_.load(std::memory_order_acquire);
    if (next == nullptr) return;
    // For example, with switchAtBlock 40 and the current song at block 38, the handover waits two
    // more rendered blocks.
    if (next->switchAtBlock >= 0 &&
        current_->startBlock < static_cast<std::uint64_t>(next->switchAtBlock))
        return;
    // The main thread may take it back at the same moment: whoever empties
    // the slot owns it.
    if (!pending_.compare_exchange_strong(next, nullptr, std::memory_order_acq_rel)) return;
    // Fields are swapped rather than pointers, so current_ stays the same object and `next` leaves
    // holding the old song. switchAtBlock is not swapped.
    std::swap(current_->song, next->song);
    std::swap(current_->startBlock, next->startBlock);
    std::swap(current_->version, next->version);
    std::swap(current_->serial, next->serial);
    // The main thread posts only while the return slot is empty.
    retired_.store(next, std::memory_order_release);
}

void LiveOutput::setAudition(std::uint32_t version, const std::vector<std::uint8_t>& flags) {
    for (std::size_t i = 0; i < audition_.size(); ++i)
        audition_[i].store(i < flags.size() ? flags[i] : 0, std::memory_order_relaxed);
    // The generation is bumped last, with release, so a thread that sees the new generation also
    // sees these flags and their version.
    auditionVersion_.store(version, std::memory_order_relaxed);
    auditionGeneration_.fetch_add(1, std::memory_order_release);
}

// A handover brings a song with its mutes set when it was made; later
// changes come through the flags.
void LiveOutput::applyAudition() {
    const std::uint32_t generation = auditionGeneration_.load(std::memory_order_acquire);
    if (generation == auditionApplied_) return;
    // Flags meant for another version wait here without being marked applied, so they take effect
    // once a song of that version arrives.
    if (auditionVersion_.load(std::memory_order_relaxed) != current_->version) return;
    auditionApplied_ = generation;
    Session& song = *current_->song;
    const int count = std::min(song.machineCount(), machineSlots);
    // The loop starts at 1, so the machine at index 0 keeps its own mute and solo.
    for (int i = 1; i < count; ++i) {
        const std::uint8_t f = audition_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        if (song.muted(i) != ((f & 1) != 0)) song.setMuted(i, (f & 1) != 0);
        if (song.solo(i) != ((f & 2) != 0)) song.setSolo(i, (f & 2) != 0);
    }
}

void LiveOutput::keepLevels() {
    const Session& song = *current_->song;
    const int count = std::min(song.machineCount(), machineSlots);
    // When the version changes, the previous song's peaks are cleared so they are not mixed with
    // the new machines.
    if (levelsVersion_.load(std::memory_order_relaxed) != current_->version) {
        for (auto& l : levels_)
            l.store(0.0f, std::memory_order_relaxed);
        levelsVersion_.store(current_->version, std::memory_order_relaxed);
    }
    for (int i = 0; i < count; ++i) {
        auto& slot = levels_[static_cast<std::size_t>(i)];
        const float v = song.level(i);
        // Each slot keeps the maximum since takeLevels last exchanged it for 0.
        if (v > slot.load(std::memory_order_relaxed)) slot.store(v, std::memory_order_relaxed);
    }
}

std::uint32_t LiveOutput::takeLevels(std::vector<float>& levels) {
    levels.resize(levels_.size());
    const std::uint32_t version = levelsVersion_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < levels_.size(); ++i)
        levels[i] = levels_[i].exchange(0.0f, std::memory_order_relaxed);
    return version;
}

void LiveOutput::renderBlock() {
    const std::uint32_t before = current_->version;
    const std::uint32_t serialBefore = current_->serial;
    takeHandoverIfDue();
    // A new song, or a new serial, resets the applied generation, so the current flags are applied
    // to it again.
    if (current_->serial != serialBefore || current_->version != before) auditionApplied_ = 0;
    applyAudition();
    // The ring slot is written_ modulo 256, for example slot 44 when written_ is 300.
    const std::uint64_t at = written_ % ringBlocks;
    std::int16_t* out = ring_.data() + at * 2 * framesPerBlock;
    Session& song = *current_->song;
    AtomicBlockInfo& info = infos_[at];
    std::uint32_t flags = 0;
    // The info is recorded before rendering, so the tick is the one playing at the block's first
    // frame.
    info.songBlock.store(current_->startBlock, std::memory_order_relaxed);
    info.version.store(current_->version, std::memory_order_relaxed);
    info.serial.store(current_->serial, std::memory_order_relaxed);
    info.tick.store(song.tickNow(), std::memory_order_relaxed);
    if (paused_.load(std::memory_order_relaxed)) {
        // Here 4 bytes make one stereo frame of 16-bit samples.
        std::memset(out, 0, 4 * framesPerBlock);
        flags = pausedFlag;
    } else if (song.ended()) {
        std::memset(out, 0, 4 * framesPerBlock);
        flags = endedFlag;
    } else {
        const auto startedAt = std::chrono::steady_clock::now();
        // Near the song's end fewer frames may come back, and the remainder is zeroed below.
        const int frames = song.renderBlock(out);
        renderNanos_.fetch_add(static_cast<std::uint64_t>(
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - startedAt)
                                       .count()),
                               std::memory_order_relaxed);
        renderedFrames_.fetch_add(static_cast<std::uint64_t>(frames), std::memory_order_relaxed);
        keepLevels();
        if (frames < framesPerBlock)
            std::memset(out + 2 * frames, 0, 4 * static_cast<std::size_t>(framesPerBlock - frames));
        // Only blocks that were actually rendered advance the song, so paused and ended blocks
        // leave its position unchanged.
        ++current_->startBlock;
    }
    std::uint32_t peak = 0;
    for (int i = 0; i < 2 * framesPerBlock; ++i)
        peak = std::max(peak, static_cast<std::uint32_t>(std::abs(static_cast<int>(out[i]))));
    info.peak.store(peak, std::memory_order_relaxed);
    info.flags.store(flags, std::memory_order_relaxed);
    ++written_;
    renderedBlock_.store(current_->startBlock, std::memory_order_release);
    renderedVersion_.store(current_->version, std::memory_order_release);
}

void LiveOutput::renderThread() {
    // The first stretch is rendered before the device starts, here rather
    // than on the caller's thread, which a slow song would hold up.
    for (int i = 0; i < aheadBlocks_ && !stopRequested_.load(); ++i)
        renderBlock();
    if (stopRequested_.load()) {
        threadEnded_.store(true);
        return;
    }
    // The initial stretch is handed to the device before the device starts.
    device_.ringWritten();
    device_.write();
    deviceStarted_.store(true);
    while (!stopRequested_.load()) {
        // The device position is counted in frames, and dividing by framesPerBlock turns it into
        // blocks.
        const std::uint64_t played = device_.position() / framesPerBlock;
        if (written_ < played) {
            // The device ran past what was written (the machine was too busy):
            // skip ahead rather than fall further behind.
            underruns_.fetch_add(1);
            written_ = played;
        }
        bool wrote = false;
        // For example, with played at 100 and aheadBlocks at 4, rendering continues until written_
        // reaches 104.
        while (written_ < played + static_cast<std::uint64_t>(aheadBlocks_) &&
               !stopRequested_.load()) {
            renderBlock();
            wrote = true;
        }
        if (wrote) device_.ringWritten();
        // The thread polls the device position once per millisecond.
        sleepOneMillisecond();
    }
    threadEnded_.store(true);
}

BlockInfo LiveOutput::info(std::uint64_t ringBlock) const {
    const AtomicBlockInfo& a = infos_[ringBlock % ringBlocks];
    BlockInfo b;
    b.songBlock = a.songBlock.load(std::memory_order_relaxed);
    b.tick = a.tick.load(std::memory_order_relaxed);
    b.version = a.version.load(std::memory_order_relaxed);
    b.serial = a.serial.load(std::memory_order_relaxed);
    b.peak = a.peak.load(std::memory_order_relaxed);
    const std::uint32_t flags = a.flags.load(std::memory_order_relaxed);
    b.paused = (flags & pausedFlag) != 0;
    b.ended = (flags & endedFlag) != 0;
    return b;
}

BlockInfo LiveOutput::playing() const {
    const std::uint64_t played = device_.position() / framesPerBlock;
    BlockInfo now = info(played);
    // The condition k <= played stops the look-back from wrapping below block 0 during the first
    // blocks.
    for (std::uint64_t k = 1; k < levelBlocks && k <= played; ++k)
        now.peak = std::max(now.peak, info(played - k).peak);
    return now;
}

}  // namespace lumbrisk::play
