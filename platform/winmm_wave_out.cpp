// The waveform-audio API backing the wave output operations: the wave mapper
// opened without a callback, polled for its position and finished headers.
#include "platform/winmm_wave_out.h"

#include <thread>

namespace lumbrisk {

namespace {

constexpr DWORD headerFrames = 128;
constexpr DWORD bytesPerFrame = 4;

std::string describe(MMRESULT code) {
    char text[MAXERRORLENGTH] = {};
    if (::waveOutGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR || text[0] == 0)
        return "error " + std::to_string(code);
    return text;
}

bool played(const WAVEHDR& header) {
    // Written by the device's own thread.
    return (static_cast<const volatile DWORD&>(header.dwFlags) & WHDR_DONE) != 0;
}

}  // namespace

std::unique_ptr<WaveOut> makeDefaultWaveOut() {
    return std::make_unique<WinmmWaveOut>();
}

WinmmWaveOut::~WinmmWaveOut() {
    close();
}

int WinmmWaveOut::fail(MMRESULT code, const char* what) {
    error_ = std::string(what) + ": " + describe(code);
    return static_cast<int>(code);
}

int WinmmWaveOut::open() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 44100 * bytesPerFrame;
    format.nBlockAlign = bytesPerFrame;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    const MMRESULT code = ::waveOutOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (code != MMSYSERR_NOERROR) {
        device_ = nullptr;
        return fail(code, "cannot open the wave output device");
    }
    // Opened paused, so that `write` can queue the whole ring before the
    // device takes its first frame.
    ::waveOutPause(device_);
    return 0;
}

int WinmmWaveOut::prepare(std::span<const std::int16_t> ring) {
    const std::size_t frames = ring.size() / 2;
    if (device_ == nullptr || ring.size() % 2 != 0 || frames == 0 || frames % headerFrames != 0) {
        error_ = "the ring is not a whole number of 128-frame blocks";
        return MMSYSERR_INVALPARAM;
    }
    unprepare();
    headers_.assign(frames / headerFrames, WAVEHDR{});
    for (std::size_t b = 0; b < headers_.size(); ++b) {
        WAVEHDR& header = headers_[b];
        // The device only reads; the API's field is not const.
        header.lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(ring.data())) +
                        b * headerFrames * bytesPerFrame;
        header.dwBufferLength = headerFrames * bytesPerFrame;
        const MMRESULT code = ::waveOutPrepareHeader(device_, &header, sizeof header);
        if (code != MMSYSERR_NOERROR) {
            headers_.resize(b);
            unprepare();
            return fail(code, "cannot prepare the ring's headers");
        }
    }
    return 0;
}

void WinmmWaveOut::write() {
    if (device_ == nullptr || headers_.empty()) return;
    stopping_.store(false);
    for (WAVEHDR& header : headers_)
        ::waveOutWrite(device_, &header, sizeof header);
    nextHeader_ = 0;
    ::waveOutRestart(device_);
}

void WinmmWaveOut::requeuePlayed() {
    // Headers finish in the order they were queued: the first one still
    // playing ends the scan.
    for (std::size_t n = 0; n < headers_.size() && played(headers_[nextHeader_]); ++n) {
        WAVEHDR& header = headers_[nextHeader_];
        ::waveOutWrite(device_, &header, sizeof header);
        nextHeader_ = (nextHeader_ + 1) % headers_.size();
    }
}

std::uint64_t WinmmWaveOut::position() {
    if (device_ == nullptr) return 0;
    requeueing_.store(true);
    if (!stopping_.load()) requeuePlayed();
    requeueing_.store(false);
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (::waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR) return 0;
    // A device that cannot count samples answers in another unit.
    if (time.wType == TIME_BYTES) return time.u.cb / bytesPerFrame;
    return time.wType == TIME_SAMPLES ? time.u.sample : 0;
}

void WinmmWaveOut::reset() {
    if (device_ == nullptr) return;
    stopping_.store(true);
    // A header queued after the reset would start the device again.
    while (requeueing_.load())
        std::this_thread::yield();
    ::waveOutReset(device_);
}

void WinmmWaveOut::unprepare() {
    for (WAVEHDR& header : headers_)
        ::waveOutUnprepareHeader(device_, &header, sizeof header);
    headers_.clear();
}

void WinmmWaveOut::close() {
    if (device_ == nullptr) return;
    reset();
    unprepare();
    ::waveOutClose(device_);
    device_ = nullptr;
}

}  // namespace lumbrisk
