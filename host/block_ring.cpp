// Rendering ahead of the device, dispatching played blocks' messages, and the
// stop handshake with the render thread.
#include "host/block_ring.h"

#include <cstring>
#include <thread>


namespace lumbrisk {

namespace {

constexpr auto stateWord(RenderThreadState s) {
    return static_cast<std::int32_t>(s);
}

}  // namespace

BlockRing::BlockRing(Session& song, WaveOut& device, WavDump* dump)
    : song_(song), device_(device), dump_(dump), ring_(ringBlocks * 2 * framesPerBlock, 0) {}

BlockRing::~BlockRing() {
    stopPlayback();
}

int BlockRing::start() {
    playbackReady_ = false;
    renderThreadState_.store(stateWord(RenderThreadState::Running));
    writeBlock_ = 0;
    if (const int code = device_.open(); code != 0) {
        error_ = device_.errorText();
        return code;
    }
    if (const int code = device_.prepare(ring_); code != 0) {
        error_ = device_.errorText();
        device_.close();
        return code;
    }
    for (int i = 0; i < blocksRenderedAhead; ++i)
        renderBlock();
    playbackReady_ = true;
    if (!thread_.start([](void* self) { static_cast<BlockRing*>(self)->renderThread(); }, this)) {
        playbackReady_ = false;
        error_ = "cannot start the render thread";
        device_.close();
        return threadFailed;
    }
    return 0;
}

void BlockRing::startPlayback() {
    if (playbackReady_) device_.write();
}

void BlockRing::stopPlayback() {
    if (!playbackReady_) return;
    renderThreadState_.store(stateWord(RenderThreadState::StopRequested));
    device_.reset();
    // The thread answers within one block and one 1 ms sleep.
    while (renderThreadState_.load() != stateWord(RenderThreadState::Stopped))
        std::this_thread::yield();
    thread_.join();
    device_.close();
    if (dump_ != nullptr) dump_->finish();
    playbackReady_ = false;
}

void BlockRing::renderBlock() {
    messageSlots_[writeBlock_] = 0;
    std::int16_t* out = ring_.data() + 2 * framesPerBlock * writeBlock_;
    song_.renderBlock(out);
    if (song_.ended()) {
        // The end block is silence, also where frames came before the end.
        std::memset(out, 0, blockBytes);
        postBlockMessage(SongEndMessage);
        // Past the end block the device would replay what lies behind it
        // until it is reset: the blocks it has already played go silent now,
        // those it plays from here on as they are dispatched.
        if (!endReached_) {
            endReached_ = true;
            for (int b = (writeBlock_ + 1) % ringBlocks; b != dispatchBlock_;
                 b = (b + 1) % ringBlocks)
                silenceBlock(b);
        }
        device_.ringWritten();
        return;
    }
    device_.ringWritten();
    if (dump_ != nullptr) dump_->append(out, blockBytes);
    writeBlock_ = (writeBlock_ + 1) % ringBlocks;
}

void BlockRing::silenceBlock(int b) {
    std::memset(ring_.data() + 2 * framesPerBlock * b, 0, blockBytes);
}

void BlockRing::postBlockMessage(std::int32_t message) {
    messageSlots_[writeBlock_] = message;
}

void BlockRing::handleBlockMessage(std::int32_t message) {
    if (message != SongEndMessage) return;
    playbackFinished_.store(1, std::memory_order_release);
    if (finishListener_) finishListener_();
}

int BlockRing::serviceRing(int playBlock) {
    auto dispatch = [this](int from, int to) {
        for (int b = from; b < to; ++b) {
            if (messageSlots_[b] != 0) handleBlockMessage(messageSlots_[b]);
            messageSlots_[b] = 0;
            if (endReached_) silenceBlock(b);
        }
        if (endReached_) device_.ringWritten();
    };
    if (dispatchBlock_ > playBlock) {
        dispatch(dispatchBlock_, ringBlocks);
        dispatch(0, playBlock);
    } else if (dispatchBlock_ < playBlock) {
        dispatch(dispatchBlock_, playBlock);
    }
    dispatchBlock_ = playBlock;

    auto behind = [&] { return writeBlock_ > playBlock || writeBlock_ < playBlock - 2; };
    if (behind()) renderBlock();
    return behind() ? 1 : 0;
}

int BlockRing::playBlockNow() {
    return static_cast<int>((device_.position() / framesPerBlock) % ringBlocks);
}

void BlockRing::renderThread() {
    // The state is tested before every poll: after the device is reset the
    // play block is 0, and with the song ended the poll alone might never
    // ask for a sleep again.
    for (;;) {
        if (renderThreadState_.load() == stateWord(RenderThreadState::StopRequested)) {
            renderThreadState_.store(stateWord(RenderThreadState::Stopped));
            return;
        }
        if (serviceRing(playBlockNow()) == 0) sleepOneMillisecond();
    }
}

}  // namespace lumbrisk
