// One voice of the fungus synthesizer: the track's pending values, note
// starts with glide, and the rendering of a chunk through the filter stage.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/envelope.h"
#include "dsp/table_filter.h"
#include "units/fungus_oscillators.h"
#include "units/fungus_params.h"

static_assert(lumbrisk::fungusMaxUnison == lumbrisk::maxCopies);

namespace lumbrisk {

class FungusUnit;
class StateReader;
class StateWriter;

// Nothing pending in `startCountdown`.
constexpr std::int32_t noPendingStart = 2147483647;
// The track note byte: 0 leaves the note, 255 releases it.
constexpr std::int32_t noteNone = 0;
constexpr std::int32_t noteOff = 255;

struct FungusVoice {
    FungusUnit* owner = nullptr;
    const std::int16_t* osc1Waveform = nullptr;
    const std::int16_t* osc2Waveform = nullptr;
    const std::int16_t* subWaveform = nullptr;
    EnvelopeRuntime ampEnv;
    EnvelopeRuntime fmEnv;
    EnvelopeRuntime filter1Env;
    EnvelopeRuntime filter2Env;
    EnvelopeRuntime pitchEnv;
    TableFilter filter1;
    TableFilter filter1Cascade;
    TableFilter filter2;
    float frequency = -1.0f;
    float targetFrequency = 0;
    std::array<std::uint32_t, fungusMaxUnison> osc1Phase{};
    std::array<std::uint32_t, fungusMaxUnison> osc2Phase{};
    std::array<std::uint32_t, fungusMaxUnison> subPhase{};
    float glideFactor = 0;
    float glideProduct = 0;
    std::int32_t glideSteps = 0;
    float velocity = 0;
    std::int32_t releaseCountdown = 0;
    std::int32_t startCountdown = noPendingStart;
    std::int32_t pendingNote = 0;
    std::int32_t pendingVelocity = 0;
    std::int32_t pendingLength = 0;
    std::int32_t pendingPan = 0;
    alignas(32) std::array<float, 2 * 128> voiceBuffer{};
    alignas(32) std::array<float, 2 * 128> parallelBuffer{};
    // The copies' sum as separate left and right rows, for the vector paths.
    alignas(64) std::array<float, maxCopySamples> copiesLeft{};
    alignas(64) std::array<float, maxCopySamples> copiesRight{};
    // Set up afresh for every chunk; kept here so that no chunk clears them.
    CopyGroup copyGroup;
    std::array<CopyPhases, fungusMaxUnison> copyPhases{};
    float pan = 0;
    bool filter1Settled = true;
    bool filter2Settled = true;
    bool active = false;

    // Attaches the filters to the oversampled table and points back at the unit.
    void construct(FungusUnit& unit);
    // What carries over from chunk to chunk; the buffers and the filter
    // plan are made afresh in each chunk, the owner is fixed.
    void saveState(StateWriter& out) const;
    void restoreState(StateReader& in);

    // The track's bytes (delay 255 already read as 0, length 255 as -1).
    void setPending(std::int32_t note, std::int32_t velocityByte, std::int32_t delay,
                    std::int32_t length, std::int32_t panByte);
    void applyPending();
    // Counts the pending start and the automatic release down by a chunk.
    void tickVoice(int n);

    // Adds a chunk of n oversampled frames (n at most 64) into `out`; returns
    // whether anything was added.
    bool renderVoice(int n, float* out);
    // The filters alone; `fresh` tells whether `voiceBuffer` holds new sound.
    bool filterStage(int n, float* out, bool fresh);

    // The same in three steps, so that a unit can run the filter sections of
    // all its voices together: `beginChunk` (or `planFilters` for a voice
    // that is not active) renders the oscillators and plans the sections and
    // returns whether the chunk will add anything; the sections (`filterJobs`,
    // in the order they filter one buffer) are then run; `finishChunk` checks
    // whether the filters have rung out and adds the result into `out`.
    bool beginChunk(int n);
    bool planFilters(int n, bool fresh);
    int filterJobs(StereoSectionJob* jobs) const;
    void finishChunk(int n, float* out);
    static constexpr int maxFilterSections = 3;

  private:
    void startNote(std::int32_t note);
    void releaseEnvelopes();
    bool allEnvelopesFinished() const;
    void plan(TableFilter& filter, float* buffer, float cutoff, float resonance);
    void planSerial(float cutoff1, float cutoff2);
    void planParallel(int n, float cutoff1, float cutoff2);
    void runPlannedFilters();

    std::array<StereoSectionJob, maxFilterSections> plannedRuns{};
    int plannedRunCount = 0;
    int plannedFrames = 0;
    std::int32_t plannedRouting = 0;
    bool filtersPlanned = false;
    bool checkFilter1 = false;
    bool checkFilter2 = false;
};

}  // namespace lumbrisk
