// The `fungus` unit: a 16-voice subtractive wavetable synthesizer that runs
// at twice the output rate and decimates at the end of every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "dsp/envelope.h"
#include "dsp/noise_generator.h"
#include "dsp/wavetable_bank.h"
#include "engine/unit.h"
#include "engine/unit_type.h"
#include "units/fungus_decimator.h"
#include "units/fungus_lfo.h"
#include "units/fungus_params.h"
#include "units/fungus_voice.h"

namespace lumbrisk {

extern const UnitDescriptor fungusDescriptor;

constexpr int fungusMaxVoices = 16;
constexpr int fungusEnvelopeCount = 5;
// Order of the envelope definitions in the static data.
enum FungusEnvelope : int {
    ampEnvelope = 0,
    pitchEnvelope = 1,
    filter1Envelope = 2,
    filter2Envelope = 3,
    modEnvelope = 4,
};
// Values in the work buffer: 1024 oversampled stereo frames.
constexpr int fungusWorkBufferSize = 2048;

class FungusUnit final : public Unit {
  public:
    FungusUnit();

    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    void setTrackCount(int n) override;

    // Sets one global parameter from its byte (255 is handled by `update`).
    void applyGlobalByte(int index, std::uint8_t v);

    const WavetableBank* bank = nullptr;
    std::array<EnvelopeDefinition, fungusEnvelopeCount> envelopes{};
    FungusParams params;
    std::array<CutoffGlide, 2> cutoffGlides{};
    WorkingValues work;
    std::array<Lfo, 2> lfos{};
    NoiseGenerator noise;
    std::array<FungusVoice, fungusMaxVoices> voices{};
    std::int32_t voiceCount = 0;
    bool active = false;
    std::unique_ptr<float[]> workBuffer;
    HalfBandDecimator decimator;
    // Tests and benchmarks may pick the scalar path to compare against.
    OscillatorPath oscillatorPath = fastestOscillatorPath();

  private:
    void applyLfoByte(Lfo& lfo, int field, std::uint8_t v);
    void prepareWorkingValues();
};

}  // namespace lumbrisk
