// Parsing and formatting of single values in song text.
#include "songtext/values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lumbrisk::songc {

namespace {

constexpr std::array<std::string_view, 12> noteNames{"C-", "C#", "D-", "D#", "E-", "F-",
                                                     "F#", "G-", "G#", "A-", "A#", "B-"};

// Shortest fixed-point text with at most `maxDigits` decimals that `back`
// maps to the same stored value.
template <typename Back>
std::string shortestFixed(double value, int maxDigits, Back back) {
    // Tries 0, 1, 2 … decimals and keeps the first text that reads back: level 32768 is 0.500007…,
    // "1" fails, and "0.5" gives lround(32767.5) = 32768, so it is written "0.5".
    char buffer[64];
    for (int digits = 0; digits <= maxDigits; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
        if (back(buffer)) {
            std::string s = buffer;
            // A negative value that prints as "-0" and still reads back is written as plain "0".
            if (s == "-0") s = "0";
            return s;
        }
    }
    // No decimal count up to `maxDigits` read back, so the longest form is used as it is.
    std::snprintf(buffer, sizeof buffer, "%.*f", maxDigits, value);
    return buffer;
}

}  // namespace

// Accepts an optional '+', then an optional '-', then an optional 0x prefix: "-0x1F" gives -31.
// Tokens over 24 characters are refused before parsing.
std::optional<std::int64_t> parseInteger(std::string_view token) {
    if (token.empty() || token.size() > 24) return std::nullopt;
    std::int64_t v = 0;
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (*first == '+') ++first;
    int base = 10;
    bool negative = false;
    if (first != last && *first == '-') {
        negative = true;
        ++first;
    }
    // `> 2` needs at least one digit after "0x"; a bare "0x" stays base 10, where from_chars stops
    // at the 'x' and the token is refused.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        base = 16;
        first += 2;
    }
    // from_chars would itself take a '-', so a sign here would be a second one and is refused.
    if (first == last || *first == '-' || *first == '+') return std::nullopt;
    auto [ptr, ec] = std::from_chars(first, last, v, base);
    // Any trailing character, or a value from_chars reports out of range, refuses the token.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return negative ? -v : v;
}

namespace {

// A NaN keeps its exact bits in text as "bits:0x..." (its payload would be
// lost in any decimal form).
template <typename Bits>
std::optional<Bits> parseBits(std::string_view token) {
    // Only the exact lowercase prefix is taken; the hex digits after it may be of either case.
    constexpr std::string_view prefix = "bits:0x";
    if (token.substr(0, prefix.size()) != prefix) return std::nullopt;
    token.remove_prefix(prefix.size());
    // At most 16 hex digits for a double and 8 for a float, so the bits always fit `Bits`.
    if (token.empty() || token.size() > 2 * sizeof(Bits)) return std::nullopt;
    Bits v = 0;
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v, 16);
    if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return v;
}

template <typename Bits>
std::string formatBits(Bits bits) {
    char buffer[32];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, bits, 16);
    // to_chars writes lowercase hex without leading zeros; if it fails, only the prefix is
    // returned.
    return "bits:0x" + std::string(buffer, ec == std::errc() ? ptr : buffer);
}

}  // namespace

std::optional<double> parseDouble(std::string_view token) {
    // The bits form is tried first, so any bit pattern, NaN payloads included, reads back exactly.
    if (auto bits = parseBits<std::uint64_t>(token)) return std::bit_cast<double>(*bits);
    if (token.empty() || token.size() > 64) return std::nullopt;
    const char* first = token.data();
    // from_chars does not take a leading '+', so it is skipped here.
    if (*first == '+') ++first;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, token.data() + token.size(), v);
    if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return v;
}

std::optional<float> parseFloat(std::string_view token) {
    if (auto bits = parseBits<std::uint32_t>(token)) return std::bit_cast<float>(*bits);
    if (token.empty() || token.size() > 64) return std::nullopt;
    const char* first = token.data();
    if (*first == '+') ++first;
    float v = 0;
    auto [ptr, ec] = std::from_chars(first, token.data() + token.size(), v);
    if (ec != std::errc() || ptr != token.data() + token.size()) return std::nullopt;
    return v;
}

std::string formatDouble(double v) {
    // A NaN is written as its bits so its sign and payload survive; any other value is written by
    // to_chars in shortest round-trip form.
    if (std::isnan(v)) return formatBits(std::bit_cast<std::uint64_t>(v));
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

std::string formatFloat(float v) {
    if (std::isnan(v)) return formatBits(std::bit_cast<std::uint32_t>(v));
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0");
}

std::optional<std::uint16_t> parseLevel(std::string_view token) {
    const auto v = parseDouble(token);
    // `!(*v >= 0.0)` also refuses NaN; only 0 … 1 is taken.
    if (!v || !(*v >= 0.0) || *v > 1.0) return std::nullopt;
    // 0.5 gives lround(32767.5) = 32768, and 1 gives 65535.
    return static_cast<std::uint16_t>(std::lround(*v * 65535.0));
}

std::string formatLevel(std::uint16_t level) {
    // One stored step is 1/65535, about 0.0000153, so 8 decimals always tell neighbouring levels
    // apart.
    return shortestFixed(level / 65535.0, 8, [level](const char* text) {
        const auto back = parseLevel(text);
        return back && *back == level;
    });
}

std::optional<std::int32_t> parseGainSteps(std::string_view token) {
    const auto v = parseDouble(token);
    // Values beyond ±4, and NaN, are refused. ±4 gives ±65536, which is outside the int16 range of
    // `formatGainSteps`; callers check the range themselves.
    if (!v || !(std::fabs(*v) <= 4.0)) return std::nullopt;
    // 0.25 gives 4096, and -1 gives -16384.
    return static_cast<std::int32_t>(std::lround(*v * 16384.0));
}

std::string formatGainSteps(std::int16_t steps) {
    return shortestFixed(steps / 16384.0, 14, [steps](const char* text) {
        const auto back = parseGainSteps(text);
        return back && *back == steps;
    });
}

// "A-4" gives letter 'A', the natural at index 9, and octave 4, so the byte is ((4+1)<<4)|10 =
// 0x5A. Only the letter is case-folded; the accidental must be '-', '#' or 'b'.
std::optional<std::uint8_t> parseNoteName(std::string_view token) {
    if (token == "off") return 255;
    if (token.size() != 3 && token.size() != 4) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    const char accidental = token[1];
    const std::string_view octaveText = token.substr(2);
    int octave = 0;
    if (octaveText == "-1")
        octave = -1;
    else if (octaveText.size() == 1 && octaveText[0] >= '0' && octaveText[0] <= '9')
        octave = octaveText[0] - '0';
    else
        return std::nullopt;
    // A flat is the natural a semitone down: Bb3 is A#3, Cb4 is B3.
    const bool flat = accidental == 'b';
    for (std::size_t i = 0; i < noteNames.size(); ++i) {
        // A flat is looked up by its letter's natural, and then placed one semitone below it.
        if (noteNames[i][0] != letter || noteNames[i][1] != (flat ? '-' : accidental)) continue;
        if (!flat) return static_cast<std::uint8_t>(((octave + noteOctaveOffset) << 4) | (i + 1));
        // Cb steps down into the previous octave's B: Cb4 gives ((4-1+1)<<4)|12 = 0x4C. Cb-1 would
        // need octave -2, so it is refused.
        if (i == 0) {
            if (octave == -1) return std::nullopt;
            return static_cast<std::uint8_t>(((octave - 1 + noteOctaveOffset) << 4) | 12);
        }
        // The natural sits at index i, which is semitone i+1, so a flat is semitone i: Bb3 is B-
        // at index 11, giving 0x4B, the same byte as A#3.
        return static_cast<std::uint8_t>(((octave + noteOctaveOffset) << 4) | i);
    }
    return std::nullopt;
}

std::string formatNote(std::uint8_t note) {
    if (note == 255) return "off";
    // Octave nibble 0 is octave -1. Nibbles 11 … 15, and semitones 0 or 13 … 15, are written as
    // plain numbers so they read back through the integer form.
    const int semitone = note & 0x0F;
    const int octave = (note >> 4) - noteOctaveOffset;
    if (semitone < 1 || semitone > 12 || octave > 9) return std::to_string(note);
    return std::string(noteNames[semitone - 1]) +
           (octave < 0 ? std::string("-1") : std::string(1, static_cast<char>('0' + octave)));
}

namespace {

// A decimal or a fraction a/b, for values written in units.
std::optional<double> parseQuantity(std::string_view text) {
    // Without a slash, only digits and dots are taken, so no sign, exponent, "inf" or "nan" gets
    // through. A fraction goes through parseInteger, so its numerator must be 0 or more and its
    // denominator 1 or more.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos)
            return std::nullopt;
        return parseDouble(text);
    }
    const auto a = parseInteger(text.substr(0, slash));
    const auto b = parseInteger(text.substr(slash + 1));
    if (!a || !b || *a < 0 || *b <= 0) return std::nullopt;
    return static_cast<double>(*a) / static_cast<double>(*b);
}

// A time-like value in musical or physical units: rows (`0.5r`, `3/4r`) for
// fields in 1/128 row, milliseconds (`2.5ms`) for fields in 0.1 ms. Rounded
// to the nearest step; nothing when the token is no such value or the result
// is not a value that sets the field.
std::optional<std::uint32_t> parseTimeValue(const ParamInfo& param, std::string_view token) {
    double steps = 0;
    // A bare "r" is too short to match, so it falls through and is refused. For example, "3/4r"
    // gives 0.75 × 128 = 96 steps, and "2.5ms" gives 25 steps.
    if (param.time == TimeStep::row128 && token.size() > 1 && token.back() == 'r') {
        const auto rows = parseQuantity(token.substr(0, token.size() - 1));
        if (!rows) return std::nullopt;
        steps = *rows * 128.0;
    } else if (param.time == TimeStep::tenthMs && token.size() > 2 &&
               token.substr(token.size() - 2) == "ms") {
        const auto ms = parseQuantity(token.substr(0, token.size() - 2));
        if (!ms) return std::nullopt;
        steps = *ms * 10.0;
    } else {
        return std::nullopt;
    }
    const double rounded = std::round(steps);
    // Rounding happens before the range check, so 511.996r on a 2-byte field gives 65535.5 steps,
    // rounds to 65536, and is refused.
    if (!(rounded >= 0.0) || rounded > maxParamValue(param)) return std::nullopt;
    const auto value = static_cast<std::uint32_t>(rounded);
    // A time that lands on the no-change marker is refused here; the caller then tries the other
    // forms, and the token, ending in 'r' or 'ms', fails them all.
    if (value == param.noChange) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint32_t> parseParamValue(const ParamInfo& param, std::string_view token,
                                             std::string& expected) {
    const std::uint32_t maxValue = maxParamValue(param);
    // Forms are tried in a fixed order: time, then note or name, then a plain integer. The integer
    // form also takes the no-change marker itself.
    if (auto time = parseTimeValue(param, token)) return *time;
    if (param.form == ValueForm::note) {
        if (auto note = parseNoteName(token)) return *note;
    } else if (param.form == ValueForm::named) {
        // Names match only in exact case. Duplicate names give the first index, and empty entries
        // are values with no name.
        for (std::size_t i = 0; i < param.valueNames.size(); ++i)
            if (!param.valueNames[i].empty() && param.valueNames[i] == token)
                return static_cast<std::uint32_t>(i);
    }
    // On failure the expected text is built inside out: first the number range, then a time hint,
    // a note hint or the names, each put in front of what is already there.
    if (auto n = parseInteger(token); n && *n >= 0 && *n <= static_cast<std::int64_t>(maxValue))
        return static_cast<std::uint32_t>(*n);
    // The marker is a value the parser takes, but naming it in the range
    // would suggest that it sets something.
    if (param.noChange == maxValue)
        expected = "a number 0 ... " + std::to_string(maxValue - 1) + " (" +
                   std::to_string(maxValue) + " means no change)";
    else if (param.noChange == 0)
        expected = "a number 1 ... " + std::to_string(maxValue) + " (0 means no change)";
    else
        expected = "a number 0 ... " + std::to_string(maxValue);
    // For a 2-byte field this reads "at most 511.984375r", from 65534 / 128.
    if (param.time == TimeStep::row128)
        expected = "rows such as 0.5r or 3/4r (at most " + formatDouble((maxValue - 1) / 128.0) +
                   "r), or " + expected;
    else if (param.time == TimeStep::tenthMs)
        expected = "milliseconds such as 2.5ms (steps of 0.1 ms), or " + expected;
    // This hint is added last, so it comes first in the message.
    if (param.form == ValueForm::note) {
        expected = "a note such as C-4, A#3 or Bb3, 'off', or " + expected;
        // `Bb-3`: the '-' of a natural kept beside the flat.
        if (token.size() == 4 && token[1] == 'b' && token[2] == '-' && token[3] >= '2' &&
            token[3] <= '9')
            expected = "a flat written " + std::string(token.substr(0, 2)) +
                       std::string(token.substr(3)) +
                       " (the 'b' takes the place of the '-', as '#' does; " +
                       std::string(token.substr(0, 2)) + "-1 is octave -1); or " + expected;
    } else if (param.form == ValueForm::named && !param.valueNames.empty()) {
        // Names are listed in value order, with unnamed values left out.
        std::string names;
        for (std::string_view name : param.valueNames) {
            if (name.empty()) continue;
            if (!names.empty()) names += ", ";
            names += name;
        }
        if (!names.empty()) expected = "one of " + names + ", or " + expected;
    }
    return std::nullopt;
}

// Note-form values above 255 are written as numbers.
std::string formatParamValue(const ParamInfo& param, std::uint32_t value) {
    if (param.form == ValueForm::note && value <= 255)
        return formatNote(static_cast<std::uint8_t>(value));
    // The name is used only when parsing it gives this value back. That fails for a name an
    // earlier value shares, or one that reads as a time.
    if (param.form == ValueForm::named && value < param.valueNames.size() &&
        !param.valueNames[value].empty()) {
        // A name that also reads as a number would not come back as this value.
        std::string unused;
        ParamInfo probe = param;
        if (auto back = parseParamValue(probe, param.valueNames[value], unused);
            back && *back == value)
            return std::string(param.valueNames[value]);
    }
    return std::to_string(value);
}

// Uses a one-row Levenshtein distance with case folded. Words or candidates over 64 characters are
// skipped, which keeps the work at most 64 × 64 per candidate.
std::string closestName(std::string_view word, std::span<const std::string_view> candidates) {
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    std::size_t best = std::string_view::npos;
    std::string_view bestName;
    if (word.size() > 64) return {};
    for (std::string_view candidate : candidates) {
        if (candidate.size() > 64 || candidate.empty()) continue;
        // Edit distance, case-insensitive.
        std::vector<std::size_t> row(candidate.size() + 1);
        for (std::size_t j = 0; j <= candidate.size(); ++j)
            row[j] = j;
        for (std::size_t i = 1; i <= word.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= candidate.size(); ++j) {
                const std::size_t up = row[j];
                const std::size_t cost = lower(word[i - 1]) == lower(candidate[j - 1]) ? 0 : 1;
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
                diagonal = up;
            }
        }
        const std::size_t distance = row[candidate.size()];
        // The strict `<` keeps the earliest candidate when distances tie.
        if (distance < best) {
            best = distance;
            bestName = candidate;
        }
    }
    // Up to a third of the word's length may differ, and never fewer than 2 edits: 9 letters allow
    // 3, and "tempo" allows 2.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    if (best == std::string_view::npos || best > allowed) return {};
    return std::string(bestName);
}

std::span<const ParamInfo> masterRowParams() {
    // Offsets 0, 2 and 4 with widths 2, 2 and 1 cover the 5 bytes. The tempo fields' markers equal
    // their maximum, so parseParamValue offers "0 ... 65534 (65535 means no change)" for
    // beatsPerMinute.
    static constexpr std::array<ParamInfo, 3> params{{
        {.name = "unused",
         .offset = 0,
         .width = 2,
         .noChange = 0,
         .meaning = "stored, never read",
         .mapping = "0 ... 65535",
         .startsAs = "0"},
        {.name = "beatsPerMinute",
         .offset = 2,
         .width = 2,
         .noChange = 0xFFFF,
         .meaning = "tempo from this row on; a row that leaves it out returns to the song's start tempo",
         .mapping = "beats per minute",
         .startsAs = "the song's tempo line"},
        {.name = "ticksPerBeat",
         .offset = 4,
         .width = 1,
         .noChange = 0xFF,
         .meaning = "rows per beat from this row on; left out, the start tempo's",
         .mapping = "rows (ticks) per beat",
         .startsAs = "the song's tempo line"},
    }};
    return params;
}

bool isEmptyCell(std::string_view token) {
    // The empty token is not an empty cell; "-", "..." and "-.-" are.
    return !token.empty() &&
           std::all_of(token.begin(), token.end(), [](char c) { return c == '.' || c == '-'; });
}

}  // namespace lumbrisk::songc
