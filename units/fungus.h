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
// The most units `processFungusGroup` runs side by side; more run in turns.
constexpr int fungusGroupSize = 8;

class FungusUnit final : public Unit {
  public:
    FungusUnit();

    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;
    void setTrackCount(int n) override;

    // One chunk of `process` in two halves, so that several units can run the
    // filter sections of all their voices together: `startChunk` steps the
    // control layer, renders the voices and appends the filter sections they
    // need to `jobs` (returning how many); once those have run, `endChunk`
    // adds the voices into the work buffer at oversampled frame `done`.
    int startChunk(int n, StereoSectionJob* jobs);
    void endChunk(int n, int done);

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
    // Whether a voice added sound in the current call.
    bool callSounding = false;
    // Tests and benchmarks may pick the scalar path to compare against.
    OscillatorPath oscillatorPath = fastestOscillatorPath();

  private:
    void applyLfoByte(Lfo& lfo, int field, std::uint8_t v);
    void prepareWorkingValues();
};

// `process` (without input) of several units at once, side by side, with the
// same bits as one call after the other: each unit's own steps are unchanged,
// and only the filter sections and the decimation of different units, which
// share nothing, run together. `sounding[i]` receives unit i's result and, when
// `work` is given, `work[i]` its share of the work: the samples of its
// oscillator copies, filter sections and decimation.
void processFungusGroup(FungusUnit* const* units, float* const* buffers, bool* sounding,
                        double* work, int count, int frames);

}  // namespace lumbrisk
