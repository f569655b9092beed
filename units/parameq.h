// The `parameq` unit: a chain of second-order equalizer bands (low shelf,
// peaking or high shelf), one band per track.
#pragma once

#include <array>
#include <cstdint>

#include "engine/unit.h"
#include "engine/unit_type.h"

namespace lumbrisk {

extern const UnitDescriptor parameqDescriptor;

struct EqBand {
    // 0 low shelf, 1 peaking, anything else high shelf.
    std::uint32_t type = 1;
    // A band that no update has described yet is a flat peaking band, so it
    // passes the signal unchanged until its fields arrive.
    float frequency = 1000.0f;
    float gain = 1.0f;
    float q = 1.0f;
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float negA1 = 0.0f, negA2 = 0.0f;
    float stateL1 = 0.0f, stateL2 = 0.0f;
    float stateR1 = 0.0f, stateR2 = 0.0f;
};

// The field mappings of a band's track bytes.
double eqFrequency(std::uint16_t v);
double eqGain(std::uint16_t v);
double eqQ(std::uint16_t v);
// Computes the coefficients from the band's type, frequency, gain and Q.
void designBand(EqBand& band);

class ParamEqUnit final : public Unit {
  public:
    static constexpr int maxBands = 32;
    static constexpr int bytesPerBand = 7;
    // Values within ±this at the end of a block count as silence.
    static constexpr double silenceThreshold = 0.01;

    void init(const std::uint8_t* staticData, std::size_t staticSize) override;
    void update() override;
    bool process(float* buffer, int frames, bool hasInput) override;
    bool saveState(StateWriter& out) const override;
    bool restoreState(StateReader& in) override;
    // The same one band, one channel and one value at a time: what `process`
    // must match.
    bool processPlain(float* buffer, int frames, bool hasInput);
    void setTrackCount(int n) override;

    std::int32_t bandCount = 0;
    // Runs every band in series over the buffer in place; the plain form one
    // band, one channel and one value at a time.
    void filterBands(float* buffer, int frames);
    void filterBandsPlain(float* buffer, int frames);
    std::array<EqBand, maxBands> bands{};
    std::uint8_t soundingFlag = 0;

  private:
    // Rings out from silence, filters with `filter` and reports whether the
    // block ends sounding.
    bool run(float* buffer, int frames, bool hasInput, void (ParamEqUnit::*filter)(float*, int));
};

}  // namespace lumbrisk
