// Rendering an effect through the engine: a sine burst source feeding one
// effect machine on the master's output, with a spy that records every call
// the engine makes to the effect.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "song_fixtures.h"

namespace lumbrisk::testing {

// A sine on the left and a cosine on the right for `burstFrames` frames, then
// silence reported as such.
class BurstSource : public Unit {
  public:
    BurstSource(int burstFrames, double amplitude, double hz)
        : burstFrames_(burstFrames),
          amplitude_(amplitude),
          step_(hz * 2.0 * std::numbers::pi / sampleRate) {}
    void init(const std::uint8_t*, std::size_t) override {}
    void update() override {}
    bool process(float* buffer, int frames, bool) override {
        if (position_ >= burstFrames_) return false;
        for (int j = 0; j < frames; ++j, ++position_) {
            const bool on = position_ < burstFrames_;
            buffer[2 * j] = on ? static_cast<float>(amplitude_ * std::sin(position_ * step_)) : 0;
            buffer[2 * j + 1] =
                on ? static_cast<float>(amplitude_ * std::cos(position_ * step_)) : 0;
        }
        return true;
    }

  private:
    int burstFrames_;
    double amplitude_;
    double step_;
    int position_ = 0;
};

// Wraps the effect's own unit and records what each `process` call saw and
// returned.
class EffectSpy : public Unit {
  public:
    struct Call {
        int frames;
        bool hasInput;
        bool result;
        bool loudEnd;    // one of the last 16 values (of a shorter chunk: all) above 0.01
        float peak;      // largest magnitude written, when the call returned true
        bool nonFinite;  // a NaN or infinity among the values written
    };
    explicit EffectSpy(std::unique_ptr<Unit> inner) : inner_(std::move(inner)) {}
    void init(const std::uint8_t* data, std::size_t size) override { inner_->init(data, size); }
    void update() override {
        inner_->globalParams = globalParams;
        inner_->trackParams = trackParams;
        inner_->update();
    }
    void setTrackCount(int n) override { inner_->setTrackCount(n); }
    bool process(float* buffer, int frames, bool hasInput) override {
        Call call{frames, hasInput, inner_->process(buffer, frames, hasInput), false, 0.0f, false};
        for (int k = 0; k < 2 * frames; ++k) {
            if (!std::isfinite(buffer[k])) call.nonFinite = true;
            if (call.result) call.peak = std::max(call.peak, std::fabs(buffer[k]));
            if (k >= 2 * frames - 16 && std::fabs(buffer[k]) > 0.01f) call.loudEnd = true;
        }
        calls.push_back(call);
        return call.result;
    }
    std::vector<Call> calls;

  private:
    std::unique_ptr<Unit> inner_;
};

// Machine 1 is the source, machine 2 the effect with the given defaults, on
// the master's output at 125 beats per minute (5292 frames per tick).
inline SongData effectSong(std::uint8_t effectType, std::uint16_t trackCount, std::uint32_t ticks,
                           std::vector<std::uint8_t> global, std::vector<std::uint8_t> track) {
    SongData data;
    data.master.beatsPerMinute = 125;
    data.master.ticksPerBeat = 4;
    data.master.outputs.push_back({2, 1.0f, 1.0f});
    data.machines.push_back(newMachine(spanType));
    MachineData effect = newMachine(effectType, trackCount);
    effect.defaultGlobal = std::move(global);
    effect.defaultTrack = std::move(track);
    effect.inputs.push_back({1, 1.0f, 0});
    data.machines.push_back(std::move(effect));
    data.songLength = ticks;
    return data;
}

struct EffectRender {
    std::unique_ptr<Song> song;
    EffectSpy* spy = nullptr;
    std::vector<std::int16_t> output;
    // Index of the first call after the last one that had input.
    std::size_t firstSilentCall = 0;
};

inline EffectRender renderEffect(const SongData& data, int burstFrames, double amplitude,
                                 double hz) {
    EffectRender r;
    r.song = loadData(data);
    r.song->machines[1]->unit = std::make_unique<BurstSource>(burstFrames, amplitude, hz);
    auto spy = std::make_unique<EffectSpy>(std::move(r.song->machines[2]->unit));
    r.spy = spy.get();
    r.song->machines[2]->unit = std::move(spy);
    r.output = renderSong(*r.song);
    for (std::size_t i = 0; i < r.spy->calls.size(); ++i)
        if (r.spy->calls[i].hasInput) r.firstSilentCall = i + 1;
    return r;
}

// Largest magnitude among the output frames [begin, end).
inline int outputPeak(const std::vector<std::int16_t>& out, std::size_t begin, std::size_t end) {
    int peak = 0;
    for (std::size_t k = 2 * begin; k < 2 * end && k < out.size(); ++k)
        peak = std::max(peak, std::abs(static_cast<int>(out[k])));
    return peak;
}

}  // namespace lumbrisk::testing
