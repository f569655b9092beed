// The unit reference: tables of parameters, envelopes and static data forms
// generated from the unit descriptors, with the general rules on notes, time
// and markers that every table relies on.
#include "songtext/reference.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "dsp/filter_table.h"
#include "dsp/maths.h"
#include "dsp/table_filter.h"
#include "engine/unit_type.h"
#include "songtext/static_data.h"
#include "songtext/values.h"

namespace lumbrisk::songc {

namespace {

std::string cell(std::string_view text) {
    std::string s;
    for (char c : text)
        s += c == '|' ? std::string("\\|") : std::string(1, c);
    return s;
}

std::string values(const ParamInfo& p) {
    const std::uint32_t max = maxParamValue(p);
    std::string range;
    if (p.noChange == max)
        range = "0 ... " + std::to_string(max - 1);
    else if (p.noChange == 0)
        range = "1 ... " + std::to_string(max);
    else
        range = "0 ... " + std::to_string(max);
    if (p.form == ValueForm::note) return "note name, `off`, or " + range;
    if (p.form == ValueForm::named && !p.valueNames.empty()) {
        std::string names;
        for (std::size_t i = 0; i < p.valueNames.size(); ++i)
            if (!p.valueNames[i].empty())
                names += (names.empty() ? "" : ", ") + std::string("`") +
                         std::string(p.valueNames[i]) + "` " + std::to_string(i);
        return names + "; or " + range;
    }
    if (p.time == TimeStep::row128) range += ", or rows: `0.5r`";
    if (p.time == TimeStep::tenthMs) range += ", or `2.5ms`";
    return range;
}

std::string marker(const ParamInfo& p) {
    return p.width == 2 && p.noChange == 0xFFFF ? "65535" : std::to_string(p.noChange);
}

std::string paramTable(std::span<const ParamInfo> params, bool track) {
    std::string s = std::string("| name | ") + (track ? "track byte" : "byte") +
                    " | values | no change | meaning | value v means | a new machine starts with |\n"
                    "|---|---|---|---|---|---|---|\n";
    for (const ParamInfo& p : params) {
        std::string at = std::to_string(p.offset);
        if (p.width == 2) at += " ... " + std::to_string(p.offset + 1) + " (16-bit)";
        s += "| `" + std::string(p.name) + "` | " + at + " | " + cell(values(p)) + " | " +
             marker(p) + " | " + cell(p.meaning) + " | " + cell(p.mapping) + " | " +
             cell(p.startsAs) + " |\n";
    }
    return s;
}

std::string programSteps() {
    std::string s =
        "| step | opcode | fields |\n"
        "|---|---|---|\n";
    for (const StepKind& kind : stepKinds()) {
        std::string fields;
        for (const StepField& f : kind.fields) {
            std::string text(1, '`');
            (text += f.name) += '`';
            switch (f.kind) {
                case FieldKind::u16:
                    text += " (0 ... 65535";
                    break;
                case FieldKind::i8:
                    text += " (-128 ... 127";
                    break;
                case FieldKind::envelope:
                    text += " (envelope";
                    break;
                case FieldKind::wave:
                    text += " (wave points -128 ... 127";
                    break;
            }
            std::string names;
            for (std::size_t i = 0; i < f.valueNames.size(); ++i)
                if (!f.valueNames[i].empty())
                    names += (names.empty() ? "" : ", ") + std::string("`") +
                             std::string(f.valueNames[i]) + "` " + std::to_string(i);
            text += names.empty() ? ")" : "; " + names + ")";
            fields += (fields.empty() ? "" : ", ") + text;
        }
        s += "| `" + std::string(kind.name) + "` | " + std::to_string(kind.opcode) + " | " +
             fields + " |\n";
    }
    return s;
}

// |H(f)| of a coefficient set of the table at `rate`.
double magnitude(const CoefficientSet& set, double hz, int rate) {
    const double w = 2.0 * 3.14159265358979323846 * hz / rate;
    const std::complex<double> z1(maths::cos(w), -maths::sin(w));  // z^-1
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double{set.k[0]} + double{set.k[1]} * z1 + double{set.k[2]} * z2;
    const std::complex<double> den = 1.0 - double{set.k[3]} * z1 - double{set.k[4]} * z2;
    return std::abs(num) / std::abs(den);
}

std::string hzText(double hz) {
    char buf[32];
    if (hz >= 10000)
        std::snprintf(buf, sizeof buf, "%.1f kHz", hz / 1000);
    else if (hz >= 1000)
        std::snprintf(buf, sizeof buf, "%.2f kHz", hz / 1000);
    else
        std::snprintf(buf, sizeof buf, "%.0f Hz", hz);
    return buf;
}

// The low-pass of a cutoff and a resonance byte (each v/127 of the range),
// measured on the unit's own coefficient table: where it is 3 dB below its
// level at 0 Hz for good, and how far its resonant peak rises above that.
std::string lowpassCell(int cutoffByte, int resonanceByte, int rate) {
    const FilterTable& table = sharedFilterTable(rate);
    const float unit = 0.00787401572f;  // 1/127, as the units store it
    const int c = filterIndex(cutoffByte * unit);
    const int r = filterIndex(resonanceByte * unit);
    const CoefficientSet& set = table.set(0, c, r);
    const double dc = magnitude(set, 0.0, 44100);
    const double step = maths::pow(2.0, 1.0 / 96.0);  // an eighth of a semitone
    double corner = 0.0, peak = dc;
    bool passesTop = false;
    for (double hz = 10.0; hz < 20000.0; hz *= step) {
        const double m = magnitude(set, hz, rate);
        passesTop = m >= dc * 0.70710678118654752;
        if (passesTop) corner = hz;
        if (m > peak) peak = m;
    }
    std::string cell = corner == 0.0 ? std::string("< 10 Hz")
                       : passesTop   ? std::string("20 kHz or more")
                                     : hzText(corner);
    const double rise = 20.0 * maths::log(peak / dc) / maths::log(10.0);
    if (rise >= 0.5) {
        char buf[24];
        std::snprintf(buf, sizeof buf, " (+%.0f dB)", rise);
        cell += buf;
    }
    return cell;
}

std::string cutoffTable(int rate, const char* cutoffName, const char* resonanceName) {
    constexpr int resonances[] = {0, 32, 64, 96, 127};
    std::string s = std::string("| `") + cutoffName + "` | nominal |";
    std::string rule = "|---|---|";
    for (int r : resonances) {
        s += " `" + std::string(resonanceName) + "` " + std::to_string(r) + " |";
        rule += "---|";
    }
    s += "\n" + rule + "\n";
    for (int c : {0, 16, 32, 48, 64, 80, 96, 112, 127}) {
        s += "| " + std::to_string(c) + " | " +
             hzText(filterCutoffHz(filterIndex(c * 0.00787401572f))) + " |";
        for (int r : resonances)
            (s += ' ') += lowpassCell(c, r, rate) + " |";
        s += "\n";
    }
    return s;
}

std::string cutoffSection(int rate, const char* unitName, const char* cutoffName,
                          const char* resonanceName) {
    return std::string("Cutoffs in Hz, measured on the unit's ") +
           (rate == 88200 ? "88200 Hz" : "44100 Hz") +
           " low-pass coefficients: the frequency above which the low-pass stays more than 3 dB "
           "below its level at 0 Hz, and the height of its resonant peak. The nominal cutoff is "
           "380 x 50^((c + 1)/128) - 361 Hz for table index c; at low resonance the response "
           "falls well below it (the filter is heavily damped), at high resonance it peaks near "
           "it. " +
           unitName + " cutoffs between the rows lie between their values; high-pass, band-pass "
           "and notch use the same nominal cutoffs.\n\n" +
           cutoffTable(rate, cutoffName, resonanceName) + "\n";
}

// What the numbers of a sample program mean, from the synthesis itself.
constexpr std::string_view programUnits = R"(Sample program fields in physical units (the synthesis runs at 44100 Hz):

| step | field | a value v means |
|---|---|---|
| `Generate` | `freq0`, `freq1` | sine: v Hz, at sweep envelope level 0 (`freq0`) and 1 (`freq1`), in between linearly; wave: v x `rateScale` wave points per second (a wave of P points per cycle sounds at v x `rateScale` / P Hz) |
| `Generate` | `length` | v samples: v / 44100 s (44100 = 1 s; at most 65535 = 1.486 s) |
| `Generate` | `mode` | `sine` (peaks at 1.0), `noise` (values in -1 ... 1), `wave` |
| `Generate` | `holdPeriod` | noise: each value held v samples, a new value 44100 / v times a second (1: white noise; 0 or less: one value for the whole slot) |
| `Generate` | `sweepEnvelope` | 0 ... 1 between `freq0` and `freq1`; times in ms; not read for noise |
| `Generate` | `loopStart`, `loopEnd` | wave points; playback runs from point 0 and then loops between them |
| `Generate` | `leadIn` | v samples of silence before the wave starts (v / 44100 s) |
| `Generate` | `rateScale` | multiplies the wave's rate (see `freq0`) |
| `Generate` | `loopMode` | `forward` or `pingPong` |
| `Generate` | `wave` | points -128 ... 127, read as v / 128 |
| `EnvelopeFill` | `length` | v samples (v / 44100 s) |
| `EnvelopeFill` | `envelope` | the sample values themselves, 0 ... 1; times in ms |
| `Combine` | `source`, `destination` | slots 0 ... 3 (slot 0 is the sample the tracks play) |
| `Filter` | `cutoff0`, `cutoff1` | v Hz, at cutoff envelope level 0 (`cutoff0`) and 1 (`cutoff1`) |
| `Filter` | `resonanceEnvelope` | level e gives q = e^4 x 160 + 0.1 (`lowpass`, `highpass`: the gain at the cutoff is q/2, so e = 0 is -26 dB there, e = 0.3 is -3.1 dB, e = 0.5 is +14 dB) or q = e^4 x 4 + 0.1 (`bandpass`, `notch`: a bandwidth, wider as q grows) |
| `Filter` | `cutoffEnvelope` | 0 ... 1 between `cutoff0` and `cutoff1` |
| any | `slot` | slots 0 ... 3 |

An envelope of only a `start` line reads 0, not its start level; write
`constant LEVEL` for a level that holds.

)";

std::string unitSection(const UnitDescriptor& d) {
    std::string s = "## " + std::string(d.name) + "\n\n";
    if (d.type == UnitType::master) {
        s += "Machine 0: sets the tempo and mixes the `output` machines. Its patterns "
             "(`pattern master NAME`) change the tempo, read from the first master "
             "sequence only. Row changes:\n\n";
        return s + paramTable(masterRowParams(), false) + "\n";
    }
    s += "Type byte " + std::to_string(static_cast<int>(d.type)) + "; global block " +
         std::to_string(d.globalSize) + (d.globalSize == 1 ? " byte, " : " bytes, ") +
         (d.trackSize > 0 ? std::to_string(d.trackSize) + " bytes per track, at most " +
                                std::to_string(d.maxTracks) + " tracks"
                          : std::string("no tracks")) +
         ".\n\n";
    if (d.type == UnitType::scomp)
        s += cutoffSection(44100, "scomp", "cutoff", "resonance");
    if (!d.globalParams.empty())
        s += "Global parameters (machine settings `NAME VALUE`, row changes `NAME=VALUE`):\n\n" +
             paramTable(d.globalParams, false) + "\n";
    if (!d.trackParams.empty())
        s += "Track parameters (`track T NAME VALUE`, pattern columns):\n\n" +
             paramTable(d.trackParams, true) + "\n";
    switch (d.staticForm) {
        case StaticForm::none:
            s += "Static data: none.\n\n";
            break;
        case StaticForm::envelopes: {
            s += "Static data: " + std::to_string(d.staticEnvelopeCount) + " envelope" +
                 (d.staticEnvelopeCount == 1 ? "" : "s") + ", written `envelope NAME` ... `end`:";
            for (std::size_t k = 0; k < d.envelopeNames.size() && k < d.staticEnvelopeCount; ++k)
                s += std::string(k == 0 ? " " : ", ") + "`" + std::string(d.envelopeNames[k]) +
                     "` (" + std::to_string(k) + ")";
            s += ". An envelope not written is empty.\n\n";
            if (d.type == UnitType::fungus)
                s += "A voice starts its envelopes from the level they are at (0 at first), not "
                     "from the start line. The amp envelope needs a segment that rises above 0 "
                     "(it scales the voice), and the "
                     "oscillators stand still until one of `unisonCount`, `unisonDetune` or "
                     "`unisonSpread` is set.\n\n" +
                     cutoffSection(88200, "fungus", "filter1Cutoff", "filter1Resonance");
            if (d.type == UnitType::sdist)
                s += cutoffSection(44100, "sdist", "cutoff", "resonance");
            break;
        }
        case StaticForm::sampleProgram:
            s += "Static data: a sample program (`program` ... `end`); the sample it leaves in "
                 "slot 0 is what the tracks play. Steps:\n\n" +
                 programSteps() + "\n" + std::string(programUnits);
            break;
    }
    return s;
}

constexpr std::string_view preface = R"(# Unit reference

Generated by `songc --reference` from the unit descriptors; do not edit.
Regenerate with `build/songc --reference -o docs/units.md`. The song text
format itself is in `song-format.md`.

## Values and markers

Every parameter is a byte or a 16-bit field. One value of each field, its
*no-change marker* (the column "no change"), means "leave the parameter as it
is": it is what a pattern cell `.` and a parameter left out write. Written as
a number it changes nothing, and songc warns. The "values" column gives the
values that do set something. A new machine applies its settings once when it
is created; a parameter no setting gives keeps the value in the column "a new
machine starts with".

## Notes and tuning

Notes are written in scientific pitch: a letter `C` ... `B`, `-` (natural),
`#` (sharp) or `b` (flat), and the octave `-1` ... `9` (`C-4` is middle C,
`A-4` is 440 Hz, `C--1` is 8.18 Hz, MIDI note 0; `Bb3` is `A#3`, `Cb4` is
`B-3`; the decompiler writes sharps). `off` releases the note. The byte is (octave + 1) x 16
+ semitone (1 = C ... 12 = B): `A-4` is 0x5A. The frequency is
8.1758 Hz x 2^(s/12) with s = octave byte x 12 + semitone - 1 (equal
temperament, A-4 = 440 Hz; `fungus` oscillators sound about 1.6 cents sharp).

## Time

A pattern row is one tick; a beat is `ticksPerBeat` rows (the `tempo` line,
changed by master rows), so a row lasts 60 / (beats per minute x ticks per
beat) seconds: 125 ms at `tempo 120 4`. Time-like columns:

| parameter | unit of the byte | written in other units |
|---|---|---|
| `fungus` `delay`, `length`; `samplegen` `delay` | 1/128 row | rows: `1r` = 128, `0.5r` = 64, `3/4r` = 96 (at most 254/128 row) |
| `scomp` `attackTime`, `releaseTime`; `vardelay` `baseDelay` | 0.1 ms | milliseconds: `2.5ms` = 25 |
| `fungus` `glideTime` | 4.99 ms per octave | - |
| `fungus` `lfo1Rate`, `lfo2Rate` 121 ... 128 | rows per cycle | - |
| envelope segment times | ms | - |
| sequence positions | rows, or `bar:beat:row` | - |

## Envelopes

`start LEVEL` then segments `TIME LEVEL CURVE`: each segment moves the level
from where it is to LEVEL (0 ... 1) in TIME ms. A curve below 1 moves fast
first and settles (0.99 is a typical release), above 1 starts slowly; a curve
of exactly 1 is not allowed in practice (the formula divides by 0; songc
warns). `loop` and `release` mark a stretch that repeats until the note is
released; `b TIME LEVEL` gives the B set that the unit's morph position moves
towards.

)";

}  // namespace

std::optional<std::string> unitReference(std::string_view unit) {
    for (int k = 0; k < unitTypeCount; ++k) {
        const UnitDescriptor* d = unitDescriptor(static_cast<std::uint8_t>(k));
        if (d != nullptr && d->name == unit) return unitSection(*d);
    }
    return std::nullopt;
}

std::string unitReference() {
    std::string s(preface);
    for (int k = 0; k < unitTypeCount; ++k)
        if (const UnitDescriptor* d = unitDescriptor(static_cast<std::uint8_t>(k)))
            s += unitSection(*d);
    // One newline at the end, as an editor leaves it.
    while (s.size() > 1 && s[s.size() - 1] == '\n' && s[s.size() - 2] == '\n')
        s.pop_back();
    return s;
}

}  // namespace lumbrisk::songc
