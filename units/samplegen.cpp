// The sample player: a start plays slot 0 from its beginning at the gain
// pending then, so a volume change never alters a sample already playing.
#include "units/samplegen.h"
#include "units/cost_model.h"

#include <algorithm>
#include <memory>

#include "engine/unit_state.h"

namespace lumbrisk {

namespace {

// The three track bytes are trigger at 0, volume at 1 and delay at 2. Each `noChange` here is the
// value `update` skips: a trigger of 0 and a volume of 255 leave the voice as it is. The cost
// estimate also reads this table to count the tracks that set something in a row.
constexpr std::array<ParamInfo, 3> trackParamTable{{
    {.name = "trigger",
     .offset = 0,
     .width = 1,
     .noChange = 0,
     .meaning = "1 ... 254 start the sample (slot 0) from its beginning; 255 stops it",
     .mapping = "1 ... 255",
     .startsAs = "idle"},
    {.name = "volume",
     .offset = 1,
     .width = 1,
     .noChange = 255,
     .meaning = "the level of the next start (a playing sample keeps its level)",
     .mapping = "v/128 (128 = full scale)",
     .startsAs = "128"},
    // 255 is read as no delay, which is what an unlisted byte should mean.
    {.name = "delay",
     .offset = 2,
     .width = 1,
     .noChange = 255,
     .meaning = "a start in this row takes effect this much later",
     .mapping = "v/128 row",
     .startsAs = "0",
     .time = TimeStep::row128},
}};

// The slots' samples at their longest, and one more slot's worth being made.
std::size_t sampleProgramMemoryBytes(std::span<const std::uint8_t> program) {
    // Keeps the longest write per slot, plus the longest write to any slot. For example, generate
    // slot 0 of 1000, fill slot 1 with 3000, then generate slot 0 of 500 gives longest {1000,
    // 3000, 0, 0} and largest 3000, so 7000 samples or 28000 bytes.
    std::array<std::size_t, sampleSlotCount> longest{};
    std::size_t largest = 0;
    SampleProgramReader reader(program);
    SampleStep step;
    // A write to an out-of-range slot still raises `largest` but fills no per-slot entry.
    auto wrote = [&](std::int8_t slot, std::size_t length) {
        if (slot >= 0 && slot < sampleSlotCount) longest[slot] = std::max(longest[slot], length);
        largest = std::max(largest, length);
    };
    // Only generate and envelopeFill steps are counted, because they are the steps that set a
    // slot's length. A truncated program stops the count at its last whole step.
    while (reader.next(step)) {
        if (step.opcode == static_cast<std::int8_t>(SampleOpcode::generate))
            wrote(step.generate.slot, step.generate.length);
        else if (step.opcode == static_cast<std::int8_t>(SampleOpcode::envelopeFill))
            wrote(step.envelopeFill.slot, step.envelopeFill.length);
    }
    std::size_t samples = largest;
    for (std::size_t n : longest)
        samples += n;
    return samples * sizeof(float);
}

// The program runs once before the first frame; then every voice may play
// every frame and every track start a sample at every row.
UnitCost samplegenCost(const MachineData& m, const CostContext& c) {
    constexpr double perVoiceFrame = 1e-8;
    constexpr double perStart = 3e-7;
    // Only the first `maxVoices` tracks get voices, so only they count as per-frame work.
    const int voices = std::clamp<int>(m.trackCount, 0, SampleGenUnit::maxVoices);
    const double starts = cost::rowsPerSecond(c) *
                          cost::mostTracksSetting(m, SampleGenUnit::bytesPerTrack, trackParamTable);
    // The first member is the one-time cost of running the program; the second is the cost per
    // second of playback.
    return {cost::samplegenProgramWork(m.staticData),
            voices * perVoiceFrame * sampleRate + starts * perStart +
                cost::rowsPerSecond(c) * cost::perRowUpdate};
}

}  // namespace

const UnitDescriptor samplegenDescriptor{
    .type = UnitType::samplegen,
    .name = "samplegen",
    .globalSize = 0,
    .trackSize = SampleGenUnit::bytesPerTrack,
    .maxTracks = SampleGenUnit::maxVoices,
    .create = [] { return std::unique_ptr<Unit>(std::make_unique<SampleGenUnit>()); },
    .checkStatic = checkSampleProgram,
    .globalParams = {},
    .trackParams = trackParamTable,
    .staticForm = StaticForm::sampleProgram,
    .cost = samplegenCost,
    .memoryBytes = [](std::span<const std::uint8_t> data) -> std::size_t { return sizeof(SampleGenUnit) + sampleProgramMemoryBytes(data); },
};

void SampleGenUnit::init(const std::uint8_t* staticData, std::size_t staticSize) {
    // The noise is seeded before the program runs, so its noise steps draw from a freshly seeded
    // sequence.
    noise_.seed();
    // A null pointer is read as an empty program. The reader then finds no step count and runs no
    // steps.
    if (staticData == nullptr) staticSize = 0;
    runSampleProgram({staticData, staticSize}, slots_, noise_);
}

// `trackCount` keeps the value as given, while only the first 16 tracks get voices that `update`
// reads and `process` plays.
void SampleGenUnit::setTrackCount(int n) {
    trackCount = n;
    voiceCount_ = std::clamp(n, 0, maxVoices);
}

void SampleGenUnit::update() {
    if (trackParams == nullptr) return;
    for (int i = 0; i < voiceCount_; ++i) {
        const std::uint8_t* bytes = trackParams + bytesPerTrack * i;
        const std::uint8_t trigger = bytes[0];
        const std::uint8_t volume = bytes[1];
        // 255 is treated here as no delay, the same as 0.
        const std::uint8_t delay = bytes[2] == 255 ? 0 : bytes[2];
        SampleVoice& v = voices_[i];
        // With volume 128 the gain is 32768, the same as `pendingGain`'s starting value. The new
        // gain only reaches a voice at its next start.
        if (volume != 255) v.pendingGain = static_cast<float>(volume * 256);
        // Any nonzero trigger becomes pending. 255 equals `SampleVoice::idle`, so that start turns
        // the voice silent, which is the stop.
        if (trigger != 0) {
            v.pendingState = trigger;
            // The delay is counted in 128ths of a tick's frames. For example, 5512 frames per tick
            // and delay 64 give (5512 × 64) >> 7 = 2756 frames.
            const std::int64_t frames = (std::int64_t{samplesPerTick()} * delay) >> 7;
            v.countdown = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(frames, 0, SampleVoice::nothingPending));
        }
    }
}

bool SampleGenUnit::process(float* buffer, int frames, bool) {
    frames = std::max(frames, 0);
    // The unit ignores its input and writes every frame afresh, with the voices summed onto zeros.
    std::fill(buffer, buffer + 2 * frames, 0.0f);
    const std::vector<float>& sample = slots_[0];
    const std::int32_t length = static_cast<std::int32_t>(sample.size());
    bool active = false;
    for (int i = 0; i < voiceCount_; ++i) {
        SampleVoice& v = voices_[i];
        // The countdown is never negative between calls, so this cannot wrap.
        v.countdown -= frames;
        // A pending start that falls inside this block takes effect from its first frame, so
        // delays only work to the block. With a countdown of 100 and 256 frames, it reaches -156
        // and starts now. With a countdown of exactly 256 it reaches 0 and waits for the next
        // block.
        if (v.countdown < 0) {
            v.countdown = SampleVoice::nothingPending;
            // `pendingState` and `pendingGain` are not cleared, so the next expiry of the
            // countdown repeats this start.
            v.state = v.pendingState;
            v.gain = v.pendingGain;
            v.position = 0;
        }
        if (v.state == SampleVoice::idle) continue;
        // Each voice adds the same value to left and right, stopping early at the sample's end.
        for (int j = 0; j < frames && v.position < length; ++j, ++v.position) {
            const double x = static_cast<double>(v.gain) * sample[v.position];
            buffer[2 * j] = static_cast<float>(buffer[2 * j] + x);
            buffer[2 * j + 1] = static_cast<float>(buffer[2 * j + 1] + x);
        }
        // A voice that reaches the end here goes idle but still makes this block report activity.
        // An empty sample ends at once.
        if (v.position >= length) v.state = SampleVoice::idle;
        active = true;
    }
    return active;
}

// The voices and the noise words; the generated samples stay shared.
bool SampleGenUnit::saveState(StateWriter& out) const {
    // The order is shape, noise, voices; `restoreState` must read in exactly the same order.
    transferShape(out, voiceCount_);
    transferState(out, noise_);
    transferValues(out, voices_.data(), static_cast<std::size_t>(voiceCount_));
    return true;
}

bool SampleGenUnit::restoreState(StateReader& in) {
    transferShape(in, voiceCount_);
    transferState(in, noise_);
    transferValues(in, voices_.data(), static_cast<std::size_t>(voiceCount_));
    // The result is false if any field could not be read.
    return in.ok();
}

}  // namespace lumbrisk
