// Start-up in its fixed order and the stop that ends in the profile report.
#include "host/player.h"

#include <cstring>

#include "session/profile_report.h"

namespace lumbrisk {

PlayerOptions parseCommandLine(int argc, const char* const* argv) {
    PlayerOptions options;
    // Any other command line leaves the dump off: "lumbrisk -wav x" has argc 3 and gets no dump.
    if (argc == 2 && std::strcmp(argv[1], "-wav") == 0) {
        options.dumpEnabled = true;
        options.dumpPath = dumpFileName;
    }
    return options;
}

Player::Player(PlayerOptions options, WaveOut& device, std::FILE* errors)
    : options_(std::move(options)), device_(device), errors_(errors) {}

int Player::startPlayer(std::span<const std::uint8_t> storedImage) {
    // The built-in song is the player's own: no bounds.
    OpenFailure failure;
    session_ = Session::open(SongSource::fromStored(storedImage), OpenLimits{}, failure);

    // The dump is opened before the ring is built, so that the ring is given it only when the file
    // actually opened.
    if (options_.dumpEnabled) {
        std::string why;
        if (!dump_.open(options_.dumpPath, why))
            std::fprintf(errors_, "lumbrisk: cannot create %s (%s); playing without a dump\n",
                         options_.dumpPath.c_str(), why.c_str());
    }

    ring_ = std::make_unique<BlockRing>(*session_, device_, dump_.isOpen() ? &dump_ : nullptr);
    // The player's listener is looked up only when the ring fires, so a listener set after start
    // still takes effect.
    ring_->setFinishListener([this] {
        if (finishListener_) finishListener_();
    });
    const int code = ring_->start();
    if (code != 0) {
        std::fprintf(errors_, "lumbrisk: cannot play on the sound device: %s\n",
                     ring_->errorText().c_str());
        // Nothing was rendered: the file must not claim samples it does not hold.
        dump_.finish();
        reportDump();
    }
    return code;
}

void Player::startPlayback() {
    if (ring_ != nullptr) ring_->startPlayback();
}

void Player::stopPlayback() {
    if (ring_ != nullptr) ring_->stopPlayback();
    reportDump();
}

void Player::reportDump() {
    // Both startPlayer and stopPlayback call this, and so does printProfile through stopPlayback,
    // so the flag keeps the message to one line.
    if (dumpReported_ || !dump_.failed()) return;
    dumpReported_ = true;
    std::fprintf(errors_, "lumbrisk: %s; the dump holds what was written before\n",
                 dump_.error().c_str());
}

void Player::printProfile(std::FILE* out) {
    // The render thread has been joined before the profile is read.
    stopPlayback();
    if (session_ != nullptr) printProfileLines(out, session_->profile());
}

}  // namespace lumbrisk
