// Note handling and chunk rendering of one fungus voice.
#include "units/fungus_voice.h"

#include <algorithm>
#include <cmath>

#include "dsp/maths.h"
#include "dsp/truncate.h"
#include "dsp/wavetable_bank.h"
#include "units/envelope_state.h"
#include "units/fungus.h"
#include "units/fungus_pitch.h"

namespace lumbrisk {

namespace {

// Amplitudes below this at both ends of a chunk skip the oscillators.
constexpr float quietLevel = 0.001f;
// A filter whose last output frame is below this on both channels has rung out.
constexpr float settledLevel = 0.01f;
// Resonance scale of the cascaded low-pass, which would ring too much at full resonance.
constexpr float cascadeResonance = 0.59375f;

// Reads the last stereo frame of an interleaved buffer (left at 2n-2, right at 2n-1), so n must be
// at least 1.
bool lastFrameSettled(const float* buffer, int n) {
    return std::fabs(buffer[2 * n - 2]) < settledLevel &&
           std::fabs(buffer[2 * n - 1]) < settledLevel;
}

}  // namespace

// Every filter, the cascade section included, runs at the oversampled rate of 88,200.
void FungusVoice::construct(FungusUnit& unit) {
    owner = &unit;
    filter1.attach(fungusRate);
    filter1Cascade.attach(fungusRate);
    filter2.attach(fungusRate);
}

void FungusVoice::setPending(std::int32_t note, std::int32_t velocityByte, std::int32_t delay,
                             std::int32_t length, std::int32_t panByte) {
    // The product is formed unsigned so that it wraps instead of overflowing; the shift then
    // divides by 64, so a delay of 64 waits one full tick of samplesPerTick frames, and a delay of
    // 32 at 5,512 samples per tick waits 2,756 frames.
    const std::uint32_t ticks =
        static_cast<std::uint32_t>(delay) * static_cast<std::uint32_t>(owner->samplesPerTick());
    startCountdown = static_cast<std::int32_t>(ticks) >> 6;
    pendingNote = note;
    pendingVelocity = velocityByte;
    pendingLength = length;
    pendingPan = panByte;
    // A zero delay applies the values in this call; any other waits for tickVoice to run the
    // countdown below zero.
    if (startCountdown == 0) applyPending();
}

void FungusVoice::applyPending() {
    // Cleared first, so tickVoice stops counting once these values are used.
    startCountdown = noPendingStart;
    // Byte 255 keeps the previous value; otherwise 128 gives a velocity of 1.0 and 64 gives 0.5.
    if (pendingVelocity != 255) velocity = static_cast<float>(pendingVelocity * 0.0078125);
    if (pendingLength != -1) {
        // Same scaling as the delay; the reset to -1 makes the length count once. A length of 0
        // yields a countdown of 0, which tickVoice never counts, so no automatic release follows.
        const std::uint32_t ticks = static_cast<std::uint32_t>(pendingLength) *
                                    static_cast<std::uint32_t>(owner->samplesPerTick());
        releaseCountdown = static_cast<std::int32_t>(ticks) >> 6;
        pendingLength = -1;
    }
    // Byte 0 pans to -1, 64 to the centre and 128 to +1.
    if (pendingPan != 255) pan = static_cast<float>(pendingPan * 0.015625 - 1.0);
    if (pendingNote == noteOff) {
        // A note-off releases at once and cancels any automatic release still counting.
        releaseCountdown = -1;
        releaseEnvelopes();
    } else if (pendingNote != noteNone) {
        startNote(pendingNote);
    }
}

void FungusVoice::tickVoice(int n) {
    // With nothing pending the countdown rests; counting it down anyway would
    // replay the stale pending values once it ran below zero hours later.
    if (startCountdown != noPendingStart) {
        startCountdown -= n;
        if (startCountdown < 0) applyPending();
    }
    // Only a positive countdown counts; 0 and -1 both mean no automatic release is due.
    if (releaseCountdown > 0) {
        releaseCountdown -= n;
        if (releaseCountdown <= 0) {
            releaseCountdown = -1;
            releaseEnvelopes();
        }
    }
}

void FungusVoice::releaseEnvelopes() {
    release(ampEnv);
    release(fmEnv);
    release(filter1Env);
    release(filter2Env);
    release(pitchEnv);
}

bool FungusVoice::allEnvelopesFinished() const {
    return ampEnv.finished && fmEnv.finished && filter1Env.finished && filter2Env.finished &&
           pitchEnv.finished;
}

void FungusVoice::startNote(std::int32_t note) {
    const FungusParams& p = owner->params;
    const auto& defs = owner->envelopes;
    // With glide on and retrigger off, a new note keeps the running envelopes and only changes
    // pitch.
    const bool legato = p.glideRetrigger == 0 && p.glideTime != 0;
    if (!legato) {
        constexpr int timeScale = 2;  // the envelopes run at the oversampled rate
        trigger(defs[ampEnvelope], ampEnv, p.ampEnvMorph, false, timeScale);
        trigger(defs[modEnvelope], fmEnv, p.fmEnvMorph, false, timeScale);
        trigger(defs[filter1Envelope], filter1Env, p.filter1EnvMorph, false, timeScale);
        trigger(defs[filter2Envelope], filter2Env, p.filter2EnvMorph, false, timeScale);
        trigger(defs[pitchEnvelope], pitchEnv, p.pitchEnvMorph, false, timeScale);
    }

    const float f = noteFrequency(note);
    targetFrequency = f;
    // A frequency of -1 marks a voice that has never played, so its first note starts at pitch
    // instead of gliding from nothing.
    if (frequency == -1.0f) frequency = f;

    if (p.glideTime != 0) {
        // The glide starts from `frequency`, which stays until it has run.
        const double base = f > frequency ? 2.0 : 0.5;
        // glideTime counts samples per octave, so each step multiplies by 2^(1/glideTime), or by
        // 2^(-1/glideTime) downward. From 220 Hz to 440 Hz with glideTime 1000, the log ratio
        // gives about 1000 steps, truncated toward zero; equal pitches give 0 steps and no glide.
        glideFactor = static_cast<float>(maths::pow(base, 1.0 / p.glideTime));
        glideProduct = 1.0f;
        glideSteps = truncateToInt32(maths::log(static_cast<double>(f) / frequency) /
                                     maths::log(static_cast<double>(glideFactor)));
    } else {
        frequency = f;
        glideSteps = 0;
    }

    // Phase mode 1 starts oscillator 2 in step with oscillator 1, mode 3 restarts all three at 0,
    // and mode 2 is passed on as hard sync below.
    if (p.phaseMode == 1) {
        osc2Phase = osc1Phase;
    } else if (p.phaseMode == 3) {
        osc1Phase.fill(0);
        osc2Phase.fill(0);
        subPhase.fill(0);
    }

    // Shapes change only at a note start, even when the parameters changed earlier.
    osc1Waveform = p.osc1Shape;
    osc2Waveform = p.osc2Shape;
    subWaveform = p.subShape;
}

bool FungusVoice::beginChunk(int n) {
    const FungusParams& p = owner->params;
    const WorkingValues& w = owner->work;

    const float before = ampEnv.level;
    // The ampEnv chunk filled by this call supplies the per-frame gains used in scaling below.
    advance(ampEnv, n, true);
    // Quiet at both ends of the chunk: the oscillators are skipped, but the FM and pitch envelopes
    // still advance so they stay in step, and the filters may ring out on silence.
    if (before < quietLevel && ampEnv.level < quietLevel) {
        const bool added = planFilters(n, false);
        advance(fmEnv, n, false);
        advance(pitchEnv, n, false);
        if (allEnvelopesFinished()) active = false;
        return added;
    }

    filter1.setCode(p.filter1Type);
    filter2.setCode(p.filter2Type);

    const double subGain = static_cast<double>(p.subLevel) * w.ampFactor * velocity;
    // The envelope term and the working amount are summed unsigned so that the sum wraps;
    // inversion below negates it modulo 2^32.
    std::int32_t pm = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(
            truncateToInt32(static_cast<double>(advance(fmEnv, n, false)) * p.fmEnvAmount)) +
        static_cast<std::uint32_t>(w.workFmAmount));
    if (p.fmInvert == 1) pm = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(pm));
    const double gain1 = static_cast<double>(w.osc1Gain) * velocity;
    const double gain2 = static_cast<double>(w.osc2Gain) * velocity;

    float base = phaseIncrementPerHz * frequency;
    float ratio2 = p.osc2Fine * p.osc2Transpose;
    const double e = advance(pitchEnv, n, false);
    if (p.pitchEnvTarget == 0) {
        // With the envelope at 0.5 and an amount of 1, the increment is scaled by 1.5; target 1
        // applies the same factor to oscillator 2's ratio instead.
        base = static_cast<float>((e * p.pitchEnvAmount + 1.0) * base);
    } else {
        ratio2 = static_cast<float>((e * p.pitchEnvAmount + 1.0) * ratio2);
    }
    if (glideSteps != 0) {
        const std::int32_t k = std::min(glideSteps, n);
        glideSteps -= k;
        // glideProduct accumulates from the glide's start, so after the first 64-frame chunk at
        // 2^(1/1000) per step it is 2^(64/1000). It scales the increment after the pitch envelope,
        // and frequency jumps to the target only when the steps run out.
        glideProduct =
            static_cast<float>(maths::pow(static_cast<double>(glideFactor), k) * glideProduct);
        base = base * glideProduct;
        if (glideSteps == 0) frequency = targetFrequency;
    }

    const OscillatorPath path = owner->oscillatorPath;
    // The vector paths sum the copies into separate left and right rows, while the scalar path
    // adds into the interleaved voiceBuffer; each is cleared before the copies are added.
    const bool planar = path != OscillatorPath::scalar;
    if (planar) {
        clearCopies(path, copiesLeft.data(), copiesRight.data());
    } else {
        std::fill_n(voiceBuffer.data(), 2 * n, 0.0f);
    }

    CopyGroup& group = copyGroup;
    CopySetup& shared = group.shared;
    shared.offset1 = w.workOsc1Offset;
    shared.offset2 = w.workOsc2Offset;
    shared.mode1 = p.osc1Mode;
    shared.mode2 = p.osc2Mode;
    shared.noise1 = p.osc1Noise;
    shared.noise2 = p.osc2Noise;
    shared.pm = static_cast<std::uint32_t>(pm);
    shared.sync = p.phaseMode == 2;
    shared.combineMode = p.combineMode;
    shared.gain1 = gain1;
    shared.gain2 = gain2;
    shared.subGain = subGain;

    CopyVoicing voicing;
    voicing.count = p.unisonCount;
    voicing.unisonPan = p.unisonPan.data();
    voicing.unisonRatio = p.unisonRatio.data();
    voicing.pan = pan;
    voicing.spread = p.oscSpread;
    voicing.base = base;
    voicing.ratio2 = ratio2;
    voicing.osc1PitchFactor = w.osc1PitchFactor;
    voicing.osc2PitchFactor = w.osc2PitchFactor;
    voicing.osc1Wave = osc1Waveform;
    voicing.osc2Wave = osc2Waveform;
    voicing.subWave = subWaveform;
    setCopyRows(path, voicing, group);

    const int count = group.count;
    // The render advances the phases in copyPhases; they are copied back so the next chunk resumes
    // where this one stopped.
    for (int j = 0; j < count; ++j)
        copyPhases[j] = {osc1Phase[j], osc2Phase[j], subPhase[j]};
    if (planar) {
        renderCopiesPlanar(path, group, copyPhases.data(), copiesLeft.data(), copiesRight.data(), n,
                           owner->noise);
    } else {
        for (int j = 0; j < count; ++j)
            renderCopy(group.copy(j), copyPhases[j], voiceBuffer.data(), n, owner->noise);
    }
    for (int j = 0; j < count; ++j) {
        osc1Phase[j] = copyPhases[j].osc1;
        osc2Phase[j] = copyPhases[j].osc2;
        subPhase[j] = copyPhases[j].sub;
    }

    if (planar) {
        // Each frame is scaled by unisonGain times its amp envelope value; on the vector paths
        // scaleCopies also interleaves the rows into voiceBuffer.
        scaleCopies(path, copiesLeft.data(), copiesRight.data(), p.unisonGain, ampEnv.chunk.data(),
                    voiceBuffer.data(), n);
    } else {
        for (int k = 0; k < n; ++k) {
            const double gain = static_cast<double>(p.unisonGain) * ampEnv.chunk[k];
            voiceBuffer[2 * k] = static_cast<float>(voiceBuffer[2 * k] * gain);
            voiceBuffer[2 * k + 1] = static_cast<float>(voiceBuffer[2 * k + 1] * gain);
        }
    }
    return planFilters(n, true);
}

bool FungusVoice::renderVoice(int n, float* out) {
    const bool added = beginChunk(n);
    runPlannedFilters();
    finishChunk(n, out);
    return added;
}

bool FungusVoice::filterStage(int n, float* out, bool fresh) {
    const bool added = planFilters(n, fresh);
    runPlannedFilters();
    finishChunk(n, out);
    return added;
}

bool FungusVoice::planFilters(int n, bool fresh) {
    const FungusParams& p = owner->params;
    const WorkingValues& w = owner->work;
    // The old plan is discarded first, so a call that returns false leaves nothing for finishChunk
    // to add.
    plannedRunCount = 0;
    filtersPlanned = false;
    if (!fresh) {
        // Once both filters have rung out, only the unfinished filter envelopes advance, keeping
        // their timing for the next note.
        if (filter1Settled && filter2Settled) {
            if (!filter1Env.finished) advance(filter1Env, n, false);
            if (!filter2Env.finished) advance(filter2Env, n, false);
            return false;
        }
        // Let the filters ring out on silence.
        std::fill_n(voiceBuffer.data(), 2 * n, 0.0f);
        std::fill_n(parallelBuffer.data(), 2 * n, 0.0f);
    } else {
        // New sound makes both filters count as unsettled again until finishChunk sees a quiet
        // last frame.
        filter1Settled = false;
        filter2Settled = false;
    }

    const double e1 = static_cast<double>(advance(filter1Env, n, false)) * w.workEnvAmount1;
    const double e2 = static_cast<double>(advance(filter2Env, n, false)) * w.workEnvAmount2;
    const float cutoff1 = static_cast<float>(e1 + w.workCutoff1);
    const float cutoff2 = static_cast<float>(e2 + w.workCutoff2);

    filtersPlanned = true;
    plannedFrames = n;
    plannedRouting = p.filterRouting;
    // Records which filters were running, so finishChunk marks only those settled.
    checkFilter1 = !filter1Settled;
    checkFilter2 = !filter2Settled;
    if (plannedRouting == 0) {
        planSerial(cutoff1, cutoff2);
    } else {
        planParallel(n, cutoff1, cutoff2);
    }
    return true;
}

void FungusVoice::plan(TableFilter& filter, float* buffer, float cutoff, float resonance) {
    const CoefficientSet* set = filter.chosenSet(cutoff, resonance);
    // A filter with no coefficient set for this cutoff and resonance adds no section.
    if (set == nullptr) return;
    plannedRuns[plannedRunCount++] = {buffer, set, &filter.memory};
}

void FungusVoice::planSerial(float cutoff1, float cutoff2) {
    const WorkingValues& w = owner->work;
    float* buffer = voiceBuffer.data();
    if (!filter1Settled) {
        // Code 5 plans three sections at most, matching maxFilterSections: the cascade section and
        // filter1, both at resonance scaled by 0.59375 (0.8 becomes 0.475), then filter2, all in
        // order on one buffer.
        if (filter1.filterCode == 5) {
            // A 24 dB low-pass: two sections, at a lower resonance.
            if (filter1Cascade.filterCode != 1) filter1Cascade.setCode(1);
            const float resonance = w.workResonance1 * cascadeResonance;
            plan(filter1Cascade, buffer, cutoff1, resonance);
            plan(filter1, buffer, cutoff1, resonance);
        } else {
            plan(filter1, buffer, cutoff1, w.workResonance1);
        }
    }
    if (!filter2Settled) plan(filter2, buffer, cutoff2, w.workResonance2);
}

void FungusVoice::planParallel(int n, float cutoff1, float cutoff2) {
    const WorkingValues& w = owner->work;
    // Filter2 works on an unfiltered copy of the voice, whereas the serial routing feeds it
    // filter1's output.
    std::copy_n(voiceBuffer.data(), 2 * n, parallelBuffer.data());
    if (!filter1Settled) {
        // Code 5 is a single low-pass section here.
        if (filter1.filterCode == 5 && filter1Cascade.filterCode != 0) filter1Cascade.setCode(0);
        plan(filter1, voiceBuffer.data(), cutoff1, w.workResonance1);
    }
    if (!filter2Settled) plan(filter2, parallelBuffer.data(), cutoff2, w.workResonance2);
}

int FungusVoice::filterJobs(StereoSectionJob* jobs) const {
    // The caller's array must have room for maxFilterSections jobs.
    std::copy_n(plannedRuns.begin(), plannedRunCount, jobs);
    return plannedRunCount;
}

void FungusVoice::runPlannedFilters() {
    runStereoSections(plannedRuns.data(), plannedRunCount, plannedFrames);
}

void FungusVoice::finishChunk(int n, float* out) {
    if (!filtersPlanned) return;
    filtersPlanned = false;
    plannedRunCount = 0;
    if (plannedRouting == 0) {
        // In the serial routing both filters write one buffer, so they settle together.
        if (lastFrameSettled(voiceBuffer.data(), n)) {
            filter1Settled = true;
            filter2Settled = true;
        }
        for (int k = 0; k < 2 * n; ++k)
            out[k] += voiceBuffer[k];
        return;
    }
    if (checkFilter1 && lastFrameSettled(voiceBuffer.data(), n)) filter1Settled = true;
    if (checkFilter2 && lastFrameSettled(parallelBuffer.data(), n)) filter2Settled = true;
    // The routing value sets the mix: 64 weighs the two filters 0.5 each, and 128 takes only
    // filter2's output.
    const double m = plannedRouting * 0.0078125;
    for (int k = 0; k < 2 * n; ++k)
        out[k] = static_cast<float>(out[k] + (m * parallelBuffer[k] + (1.0 - m) * voiceBuffer[k]));
}

namespace {

template <typename Io, typename V>
void transferVoice(Io& io, V& v) {
    // One template serves both saving and restoring, so the fields are written and read back in
    // the same order.
    transferState(io, v.osc1Waveform, v.osc2Waveform, v.subWaveform);
    for (auto* env : {&v.ampEnv, &v.fmEnv, &v.filter1Env, &v.filter2Env, &v.pitchEnv})
        transferEnvelope(io, *env);
    transferState(io, v.filter1, v.filter1Cascade, v.filter2, v.frequency, v.targetFrequency,
                  v.osc1Phase, v.osc2Phase, v.subPhase, v.glideFactor, v.glideProduct,
                  v.glideSteps, v.velocity, v.releaseCountdown, v.startCountdown, v.pendingNote,
                  v.pendingVelocity, v.pendingLength, v.pendingPan, v.pan, v.filter1Settled,
                  v.filter2Settled, v.active);
}

}  // namespace

void FungusVoice::saveState(StateWriter& out) const {
    transferVoice(out, *this);
    // The routing is kept because finishChunk reads it; the rest of the plan is rebuilt each
    // chunk.
    transferState(out, plannedRouting);
}

void FungusVoice::restoreState(StateReader& in) {
    transferVoice(in, *this);
    transferState(in, plannedRouting);
    // A restored voice has no plan, so finishChunk adds nothing until planFilters runs again.
    plannedRunCount = 0;
    filtersPlanned = false;
}

}  // namespace lumbrisk
