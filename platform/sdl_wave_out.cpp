// SDL2 audio backing the wave output operations. SDL chooses the system's
// sound server; SDL_AUDIODRIVER=dummy or =disk serve machines without one.
#include "platform/sdl_wave_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumbrisk {

namespace {

constexpr int callbackFrames = 512;

// Sound libraries print their probing (missing cards, unreachable servers)
// straight to stderr; the player reports failures itself, in one line.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};

void SDLCALL discardLog(void*, int, SDL_LogPriority, const char*) {}

}  // namespace

std::unique_ptr<WaveOut> makeDefaultWaveOut() {
    return std::make_unique<SdlWaveOut>();
}

SdlWaveOut::~SdlWaveOut() {
    close();
}

int SdlWaveOut::open() {
    QuietStderr quiet;
    SDL_LogSetOutputFunction(discardLog, nullptr);
    // The player handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error_ = SDL_GetError();
        return initFailed;
    }
    SDL_AudioSpec want{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = callbackFrames;
    want.callback = &SdlWaveOut::fill;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants behind
    // the callback, which always sees exactly the ring's format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        error_ = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return openFailed;
    }
    return 0;
}

int SdlWaveOut::prepare(std::span<const std::int16_t> ring) {
    if (device_ == 0 || ring.size() < 2 || ring.size() % 2 != 0) {
        error_ = "the ring is not a whole number of stereo frames";
        return badRing;
    }
    SDL_LockAudioDevice(device_);
    ring_ = ring.data();
    ringFrames_ = ring.size() / 2;
    SDL_UnlockAudioDevice(device_);
    return 0;
}

void SdlWaveOut::write() {
    if (device_ == 0 || ring_ == nullptr) return;
    played_.store(0, std::memory_order_relaxed);
    SDL_PauseAudioDevice(device_, 0);
}

std::uint64_t SdlWaveOut::position() {
    return played_.load(std::memory_order_acquire);
}

void SdlWaveOut::reset() {
    if (device_ == 0) return;
    // Pausing takes the device lock, so no callback is running once it returns.
    SDL_PauseAudioDevice(device_, 1);
    played_.store(0, std::memory_order_release);
}

void SdlWaveOut::close() {
    if (device_ == 0) return;
    QuietStderr quiet;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SDLCALL SdlWaveOut::fill(void* self, Uint8* stream, int length) {
    auto& out = *static_cast<SdlWaveOut*>(self);
    const std::uint64_t frames = static_cast<std::uint64_t>(length) / 4;
    // Pairs with `ringWritten`: every block written before is visible here.
    (void)out.written_.load(std::memory_order_acquire);
    const std::uint64_t start = out.played_.load(std::memory_order_relaxed);
    std::uint64_t done = 0;
    while (done < frames) {
        const std::uint64_t at = (start + done) % out.ringFrames_;
        const std::uint64_t n = std::min(frames - done, out.ringFrames_ - at);
        std::memcpy(stream + 4 * done, out.ring_ + 2 * at, 4 * n);
        done += n;
    }
    out.played_.store(start + frames, std::memory_order_release);
}

}  // namespace lumbrisk
