// How single values are written in song text: numbers, levels, gains, notes
// and parameter values in the form their unit descriptor asks for. Every
// formatter writes text that its parser reads back to the same bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/unit_type.h"

namespace lumbrisk::songc {

std::optional<std::int64_t> parseInteger(std::string_view token);
std::optional<double> parseDouble(std::string_view token);
std::optional<float> parseFloat(std::string_view token);
std::string formatDouble(double v);  // shortest text that reads back to the same double
std::string formatFloat(float v);

// Envelope levels: a fraction 0 ... 1 of the stored 0 ... 65535.
std::optional<std::uint16_t> parseLevel(std::string_view token);
std::string formatLevel(std::uint16_t level);

// Gain-column values: value / 16384, as a decimal.
std::optional<std::int32_t> parseGainSteps(std::string_view token);  // rounded, unchecked range
std::string formatGainSteps(std::int16_t steps);

// Note bytes: high nibble octave, low nibble 1 ... 12 (C ... B); 255 is "off".
// Names follow scientific pitch, A-4 = 440 Hz: the byte's octave nibble is the
// named octave plus one, so bytes 0x01 ... 0xAC read C--1 ... B-9 (C--1 is
// 8.18 Hz, MIDI note 0). Other bytes are written as numbers.
constexpr int noteOctaveOffset = 1;
std::optional<std::uint8_t> parseNoteName(std::string_view token);
std::string formatNote(std::uint8_t note);

// The largest value a parameter of `width` bytes holds.
inline std::uint32_t maxParamValue(const ParamInfo& p) {
    return p.width == 2 ? 0xFFFFu : 0xFFu;
}

// Parses `token` as a value of `param`; on failure returns nothing and sets
// `expected` to a description of what would have been accepted.
std::optional<std::uint32_t> parseParamValue(const ParamInfo& param, std::string_view token,
                                             std::string& expected);
std::string formatParamValue(const ParamInfo& param, std::uint32_t value);

// The candidate closest to `word` in spelling, or empty when none is close.
std::string closestName(std::string_view word, std::span<const std::string_view> candidates);

// The master's 5-byte tempo block, written like a block of parameters (it is
// not a ParamBlock, so no unit descriptor describes it).
std::span<const ParamInfo> masterRowParams();

// An empty cell: a token of only dots or dashes.
bool isEmptyCell(std::string_view token);

}  // namespace lumbrisk::songc
