// The song decompiler: any valid image back into song text that compiles to
// the same song (byte for byte when the image came from the compiler).
#include <algorithm>
#include <bit>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/song.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "songtext/song_text.h"
#include "songtext/static_data.h"
#include "songtext/values.h"

namespace lumbrisk::songc {

namespace {

constexpr int defaultBeatsPerBar = 4;
constexpr std::size_t dataBytesPerLine = 32;
constexpr std::size_t fullGridRows = 256;
constexpr std::size_t maxChainItems = 8;  // patterns on one `play` line

// Accepts 1 to 64 characters: a letter or underscore first, then letters, digits or underscores.
// "master" is refused because machine 0 always takes that name. So "bass2" passes and "2bass"
// fails.
bool validName(const std::string& s) {
    if (s.empty() || s.size() > 64 || s == "master") return false;
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Little-endian read. A 2-byte field takes its low byte at the offset and its high byte next, so
// bytes 0x34 0x12 give 0x1234. The caller must make sure base + offset + width lies inside the
// block, because nothing here checks it.
std::uint32_t readValue(const std::vector<std::uint8_t>& block, std::size_t base,
                        const ParamInfo& p) {
    std::uint32_t v = block[base + p.offset];
    if (p.width == 2) v |= static_cast<std::uint32_t>(block[base + p.offset + 1]) << 8;
    return v;
}

// The fields of a block the text names: the descriptor's parameters that fit
// and overlap nothing before them, then `@N` for every byte they leave out.
std::vector<ParamInfo> blockFields(std::span<const ParamInfo> params, std::size_t size,
                                   std::vector<std::string>& rawNames) {
    std::vector<ParamInfo> fields;
    std::vector<bool> covered(size, false);
    for (const ParamInfo& p : params) {
        // Parameters wider than two bytes, narrower than one, or running past the block end are
        // dropped. Their bytes then show up as raw `@N` fields.
        if (p.width < 1 || p.width > 2 || p.offset + p.width > size) continue;
        // On overlap the earlier parameter in the descriptor wins and the later one is skipped.
        bool overlaps = false;
        for (int b = 0; b < p.width; ++b)
            overlaps = overlaps || covered[p.offset + b];
        if (overlaps) continue;
        for (int b = 0; b < p.width; ++b)
            covered[p.offset + b] = true;
        fields.push_back(p);
    }
    // At most `size` names are pushed, so this reserve rules out any reallocation. The returned
    // fields take their names from the strings in rawNames, so the caller must keep rawNames alive
    // as long as the fields.
    rawNames.reserve(size);  // the names below must not move
    for (std::size_t b = 0; b < size; ++b) {
        if (covered[b]) continue;
        // Byte 5 becomes "@5". Its marker is 0xFF, so a raw byte of 255 is treated as unchanged
        // and left out.
        rawNames.push_back(std::to_string(b).insert(0, 1, '@'));
        fields.push_back({.name = rawNames.back(),
                          .offset = static_cast<std::uint16_t>(b),
                          .width = 1,
                          .noChange = 0xFF});
    }
    return fields;
}

class Decompiler {
  public:
    Decompiler(const SongData& song, std::span<const std::string> names,
               const SongSections* sections,
               std::span<const std::vector<std::string>> patternNames)
        : song_(song), sections_(sections) {
        // The sections' beats per bar replaces the default, which changes how position() splits
        // ticks into bar and beat.
        if (sections != nullptr) beatsPerBar_ = sections->beatsPerBar;
        std::set<std::string> used{"master"};
        names_.push_back("master");
        for (std::size_t i = 1; i <= song.machines.size(); ++i) {
            // names[0] is never read; names[i] is the wanted name of machine i.
            std::string name = i < names.size() ? names[i] : std::string();
            // An invalid or repeated name falls back to type name plus index, so machine 2 of a
            // "fungus" type becomes "fungus2". Underscores are added if that is taken too.
            if (!validName(name) || used.count(name))
                name = std::string(unitTypeName(song.machines[i - 1].type)) + std::to_string(i);
            while (used.count(name))
                name += "_";
            used.insert(name);
            names_.push_back(name);
        }
        // Pattern names: the given ones where they can stand, p0, p1 ... else.
        patternNames_.resize(song.machines.size() + 1);
        patternComments_.resize(song.machines.size() + 1);
        for (std::size_t m = 0; m <= song.machines.size(); ++m) {
            const std::size_t count =
                m == 0 ? song.master.patterns.size() : song.machines[m - 1].patterns.size();
            // First pass: collect every valid given name of this machine, so the fallback names
            // below cannot take one of them.
            std::set<std::string> taken;
            for (std::size_t p = 0; p < count; ++p) {
                const std::string given = m < patternNames.size() && p < patternNames[m].size()
                                              ? patternNames[m][p]
                                              : std::string();
                if (validName(given) && !taken.count(given)) taken.insert(given);
            }
            for (std::size_t p = 0; p < count; ++p) {
                const std::string given = m < patternNames.size() && p < patternNames[m].size()
                                              ? patternNames[m][p]
                                              : std::string();
                std::string name;
                std::string comment;
                // A valid given name is kept only by the first pattern that carries it. A later
                // duplicate falls back to a generated name, because usedHere sees the names
                // already assigned.
                if (validName(given) && taken.count(given) && !usedHere(m, given)) {
                    name = given;
                } else {
                    // Pattern 3 becomes "p3", or "p3_" when some pattern is given "p3" or already
                    // holds it.
                    name = std::to_string(p).insert(0, 1, 'p');
                    while (taken.count(name) || usedHere(m, name))
                        name += "_";
                    // A given name that could not be used survives as a comment after the pattern
                    // header.
                    if (!given.empty()) comment = given;
                }
                patternNames_[m].push_back(name);
                patternComments_[m].push_back(comment);
            }
        }
    }

    // Writes, in this order: the header lines, each machine, the outputs, the master patterns,
    // each machine's patterns in machine order, then every sequence track.
    std::string run() {
        const MasterData& master = song_.master;
        out_ += "# Song text written by songc --decompile.\n\n";
        out_ += "tempo " + std::to_string(master.beatsPerMinute) + " " +
                std::to_string(master.ticksPerBeat);
        // The unused field is written only when it is non-zero, so a zero value leaves no trace in
        // the text.
        if (master.unused != 0) out_ += " unused " + std::to_string(master.unused);
        // beatsPerBar is always written, so positions written as bar:beat:row read back with the
        // same bar length.
        out_ += "\nbeatsPerBar " + std::to_string(beatsPerBar_) + "\n";
        out_ += "length " + std::to_string(song_.songLength) + "\n";
        if (sections_ != nullptr)
            for (const SongSection& s : sections_->sections)
                out_ += "section " + s.name + " " + position(static_cast<std::int64_t>(s.tick)) +
                        "\n";
        if (song_.header0 != 0 || song_.header1 != 0)
            out_ += "header " + std::to_string(song_.header0) + " " +
                    std::to_string(song_.header1) + "\n";
        for (std::size_t i = 0; i < song_.machines.size(); ++i)
            machine(i + 1, song_.machines[i]);
        // A blank line is written only when at least one output follows.
        if (!master.outputs.empty()) out_ += "\n";
        for (const OutputData& o : master.outputs)
            out_ += "output " + names_[o.machine] + " " + formatFloat(o.gainLeft) + " " +
                    formatFloat(o.gainRight) + "\n";
        for (std::size_t p = 0; p < master.patterns.size(); ++p)
            pattern(0, nullptr, *unitDescriptor(0), master.patterns[p], p);
        for (std::size_t i = 0; i < song_.machines.size(); ++i) {
            const MachineData& m = song_.machines[i];
            for (std::size_t p = 0; p < m.patterns.size(); ++p)
                pattern(i + 1, &m, *unitDescriptor(m.type), m.patterns[p], p);
        }
        for (const SequenceTrackData& t : song_.tracks)
            sequence(t);
        return out_;
    }

  private:
    void machine(std::size_t index, const MachineData& m) {
        const UnitDescriptor& type = *unitDescriptor(m.type);
        out_ += "\nmachine " + names_[index] + " " + std::string(type.name);
        // The track count is written only when non-zero.
        if (m.trackCount != 0) out_ += " tracks " + std::to_string(m.trackCount);
        out_ += "\n";
        std::vector<std::string> rawNames;
        // Global defaults, a few to a line.
        std::string settings;
        for (const ParamInfo& p : blockFields(type.globalParams, type.globalSize, rawNames)) {
            const std::uint32_t v = readValue(m.defaultGlobal, 0, p);
            // Fields at their no-change marker are left out, as a left-out setting writes the
            // marker back.
            if (v == p.noChange) continue;
            const std::string item = std::string(p.name) + " " + formatParamValue(p, v);
            // A new line is started before an item that would push the line past 72 characters.
            // The first item of a line always goes on it, however long.
            if (!settings.empty() && settings.size() + item.size() > 72) {
                out_ += "  " + settings + "\n";
                settings.clear();
            }
            settings += (settings.empty() ? "" : "  ") + item;
        }
        if (!settings.empty()) out_ += "  " + settings + "\n";
        std::vector<std::string> trackRaw;
        const auto trackFields = blockFields(type.trackParams, type.trackSize, trackRaw);
        // Track t's defaults sit at t * trackSize in defaultTrack. A track whose fields all hold
        // their markers writes no line.
        for (std::size_t t = 0; t < m.trackCount && type.trackSize > 0; ++t) {
            std::string s = pairs(m.defaultTrack, t * type.trackSize, trackFields, " ");
            if (!s.empty()) out_ += "  track " + std::to_string(t) + " " + s + "\n";
        }
        staticData(type, m.staticData);
        for (const InputData& in : m.inputs) {
            out_ += "  input " + names_[in.machine] + " " + formatFloat(in.gain);
            // The input byte is written only when non-zero.
            if (in.byte != 0) out_ += " byte " + std::to_string(in.byte);
            out_ += "\n";
        }
        out_ += "end\n";
    }

    // "name value" (or "name=value") for every field that is not at its no-change marker.
    static std::string pairs(const std::vector<std::uint8_t>& block, std::size_t base,
                             const std::vector<ParamInfo>& fields, const char* joiner) {
        // Items are separated by single spaces. The joiner is " " for machine settings and "=" for
        // row changes. The result is empty when every field holds its marker.
        std::string s;
        for (const ParamInfo& p : fields) {
            const std::uint32_t v = readValue(block, base, p);
            if (v == p.noChange) continue;
            if (!s.empty()) s += " ";
            s += std::string(p.name) + joiner + formatParamValue(p, v);
        }
        return s;
    }

    void staticData(const UnitDescriptor& type, const std::vector<std::uint8_t>& data) {
        if (type.staticForm == StaticForm::envelopes) {
            std::vector<Envelope> envelopes;
            std::size_t pos = 0;
            bool exact = true;
            // The envelopes lie back to back in the data. decodeEnvelope advances pos past each
            // one, and decoding stops at the first failure.
            for (std::size_t k = 0; k < type.staticEnvelopeCount && exact; ++k) {
                auto e = decodeEnvelope(data, pos);
                exact = e.has_value();
                if (exact) envelopes.push_back(std::move(*e));
            }
            // The envelope form is used only when every envelope decoded and they used up exactly
            // all the bytes. Otherwise the bytes fall through to hex lines.
            if (exact && pos == data.size()) {
                for (std::size_t k = 0; k < envelopes.size(); ++k) {
                    // Empty envelopes are not written.
                    if (envelopes[k].segments.empty()) continue;
                    const std::string name =
                        k < type.envelopeNames.size() && !type.envelopeNames[k].empty()
                            ? std::string(type.envelopeNames[k])
                            : std::to_string(k);
                    out_ += "  envelope " + name + "\n";
                    envelope(envelopes[k], "    ");
                    out_ += "  end\n";
                }
                return;
            }
        } else if (type.staticForm == StaticForm::sampleProgram) {
            auto program = decodeProgram(data);
            if (program.has_value()) {
                // A program with no steps writes nothing at all.
                if (!program->steps.empty()) sampleProgram(*program);
                return;
            }
        } else if (data.empty()) {
            return;
        }
        // Bytes no readable form describes exactly stay as they are.
        if (data.empty()) out_ += "  data\n";
        // Each byte becomes two lowercase hex digits, so 0xA5 is "a5". Seventy bytes give three
        // lines of 32, 32 and 6 bytes.
        for (std::size_t i = 0; i < data.size(); i += dataBytesPerLine) {
            out_ += "  data";
            for (std::size_t k = i; k < data.size() && k < i + dataBytesPerLine; ++k) {
                static const char hex[] = "0123456789abcdef";
                out_ += ' ';
                out_ += hex[data[k] >> 4];
                out_ += hex[data[k] & 15];
            }
            out_ += "\n";
        }
    }

    static std::string markerText(std::int8_t marker) {
        if (marker == 1) return " loop";
        if (marker == 2) return " release";
        // Marker values other than 0, 1 and 2, negative ones included, are written as numbers.
        if (marker != 0) return " marker " + std::to_string(marker);
        return "";
    }

    void envelope(const Envelope& e, const std::string& indent) {
        // When constantLevel finds a held level, one `constant` line replaces all the segments.
        if (auto held = constantLevel(e)) {
            out_ += indent + "constant " + formatLevel(*held) + "\n";
            return;
        }
        for (std::size_t i = 0; i < e.segments.size(); ++i) {
            const EnvelopeSegment& s = e.segments[i];
            out_ += indent;
            // The first segment is the `start` line. Its B level, times and curve are written only
            // when they differ from their plain values.
            if (i == 0) {
                out_ += "start " + formatLevel(s.levelA);
                if (s.levelB != s.levelA) out_ += " b " + formatLevel(s.levelB);
                if (s.timeA != 0) out_ += " time " + std::to_string(s.timeA);
                // btime is absolute: timeA 100 with timeDelta -20 is written "btime 80".
                if (s.timeDelta != 0) out_ += " btime " + std::to_string(s.timeA + s.timeDelta);
                // Comparing the bits omits only +0.0, so a curve of -0.0 is still written.
                if (std::bit_cast<std::uint64_t>(s.curve) != 0)
                    out_ += " curve " + formatDouble(s.curve);
            } else {
                // Later segments read "TIME LEVEL CURVE", for example "250ms 0.5 0.99".
                out_ += std::to_string(s.timeA) + "ms " + formatLevel(s.levelA) + " " +
                        formatDouble(s.curve);
                if (s.levelB != s.levelA || s.timeDelta != 0)
                    out_ += " b " + std::to_string(s.timeA + s.timeDelta) + "ms " +
                            formatLevel(s.levelB);
            }
            out_ += markerText(s.marker) + "\n";
        }
    }

    void sampleProgram(const SampleProgram& program) {
        out_ += "  program\n";
        for (const ProgramStep& step : program.steps) {
            const StepKind* kind = stepKindByOpcode(step.opcode);
            // An opcode with no known step kind is written as `step N` with no fields.
            if (kind == nullptr) {
                out_ += "    step " + std::to_string(step.opcode) + "\n";
                continue;
            }
            out_ += "    " + std::string(kind->name);
            for (std::size_t f = 0; f < kind->fields.size(); ++f) {
                const StepField& field = kind->fields[f];
                // Only numeric fields go on the step's own line; envelope and wave fields follow
                // as nested lines.
                if (field.kind != FieldKind::u16 && field.kind != FieldKind::i8) continue;
                const std::int32_t v = step.values[f].number;
                // Fields with value names, and slot, source and destination, are written even at
                // 0. Any other field is left out at 0.
                const bool always = !field.valueNames.empty() || field.name == "slot" ||
                                    field.name == "source" || field.name == "destination";
                if (v == 0 && !always) continue;
                out_ += ' ';
                out_ += field.name;
                out_ += ' ';
                // A value is written by name when it indexes into the field's value names, and as
                // a number otherwise.
                if (v >= 0 && static_cast<std::size_t>(v) < field.valueNames.size())
                    out_ += std::string(field.valueNames[static_cast<std::size_t>(v)]);
                else
                    out_ += std::to_string(v);
            }
            out_ += "\n";
            for (std::size_t f = 0; f < kind->fields.size(); ++f) {
                const StepField& field = kind->fields[f];
                const StepValue& v = step.values[f];
                if (field.kind == FieldKind::envelope && !v.envelope.segments.empty()) {
                    out_ += "      " + std::string(field.name) + "\n";
                    envelope(v.envelope, "        ");
                    out_ += "      end\n";
                } else if (field.kind == FieldKind::wave && !v.wave.empty()) {
                    // The loop walks the wave 32 points at a time, but the name goes out once and
                    // no newline comes between chunks. Every point therefore ends up on one line.
                    for (std::size_t i = 0; i < v.wave.size(); i += 32) {
                        // One wave line replaces the points; long waves go on one line.
                        if (i == 0) out_ += "      " + std::string(field.name);
                        for (std::size_t k = i; k < v.wave.size() && k < i + 32; ++k) {
                            out_ += ' ';
                            out_ += std::to_string(v.wave[k]);
                        }
                    }
                    out_ += "\n";
                }
            }
            // Block steps need a closing `end`.
            if (stepIsBlock(*kind)) out_ += "    end\n";
        }
        out_ += "  end\n";
    }

    std::string gainName(const MachineData& m, std::size_t k) const {
        // An input is named after its source machine. If an earlier input comes from the same
        // machine, the index is used instead: two inputs from "bass" become gain.bass and gain.1.
        for (std::size_t j = 0; j < k; ++j)
            if (m.inputs[j].machine == m.inputs[k].machine) return "gain." + std::to_string(k);
        return "gain." + names_[m.inputs[k].machine];
    }

    void pattern(std::size_t index, const MachineData* m, const UnitDescriptor& type,
                 const PatternData& pattern, std::size_t p) {
        const bool master = index == 0;
        // The master and trackless units get no track columns, so their rows carry only changes.
        const std::size_t tracks = master || type.trackSize == 0 ? 0 : m->trackCount;
        std::vector<std::string> rawGlobal, rawTrack;
        const std::vector<ParamInfo> globalFields =
            master ? std::vector<ParamInfo>(masterRowParams().begin(), masterRowParams().end())
                   : blockFields(type.globalParams, type.globalSize, rawGlobal);
        std::vector<ParamInfo> columns = blockFields(type.trackParams, type.trackSize, rawTrack);
        // Raw columns only where a row uses them.
        std::vector<ParamInfo> shown;
        for (const ParamInfo& c : columns) {
            // Named columns are always shown. A raw `@N` column is shown only when some row of
            // some track holds a value other than its marker.
            bool used = c.name.empty() || c.name[0] != '@';
            for (const RowData& row : pattern.rows)
                for (std::size_t t = 0; t < tracks && !used; ++t)
                    used = readValue(row.track, t * type.trackSize, c) != c.noChange;
            if (used) shown.push_back(c);
        }

        out_ += "\npattern " + names_[index] + " " + patternName(index, p);
        if (!patternComments_[index][p].empty()) out_ += "  # " + patternComments_[index][p];
        out_ += "\n";
        out_ += "  rows " + std::to_string(pattern.rows.size()) + "\n";
        // The flag line appears only for a non-zero flag.
        if (pattern.flag != 0) out_ += "  flag " + std::to_string(pattern.flag) + "\n";
        if (tracks > 0) {
            out_ += "  columns";
            for (const ParamInfo& c : shown)
                out_ += " " + std::string(c.name);
            out_ += "\n";
        }
        // Column widths for a readable grid.
        std::vector<std::size_t> widths;
        // Each column is at least 3 wide and widens to its longest cell across all rows and
        // tracks, so the grid lines up.
        widths.assign(shown.size(), 3);
        for (const RowData& row : pattern.rows)
            for (std::size_t t = 0; t < tracks; ++t)
                for (std::size_t c = 0; c < shown.size(); ++c)
                    widths[c] = std::max(widths[c], cell(row, t, type, shown[c]).size());

        // Patterns of up to 256 rows print every row without numbers. Longer ones print only the
        // rows that carry something, each prefixed by its row number.
        const bool full = pattern.rows.size() <= fullGridRows;
        for (std::size_t r = 0; r < pattern.rows.size(); ++r) {
            const RowData& row = pattern.rows[r];
            std::string line;
            bool empty = true;
            for (std::size_t t = 0; t < tracks; ++t) {
                if (t > 0) line += " |";
                for (std::size_t c = 0; c < shown.size(); ++c) {
                    std::string text = cell(row, t, type, shown[c]);
                    if (text != ".") empty = false;
                    line += " " + text + std::string(widths[c] - text.size(), ' ');
                }
            }
            std::string changes = pairs(row.global, 0, globalFields, "=");
            for (std::size_t k = 0; k < row.gains.size(); ++k) {
                // A gain of -1 means no change and is left out.
                if (row.gains[k] == -1) continue;
                if (!changes.empty()) changes += " ";
                changes += gainName(*m, k) + "=" + formatGainSteps(row.gains[k]);
            }
            if (!changes.empty()) {
                empty = false;
                // Changes follow the cells after " | ", or after a single space when there are no
                // tracks.
                line += (tracks > 0 ? " | " : " ") + changes;
            }
            if (!full && empty) continue;
            // The padding after the last cell is trimmed.
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            // A row with nothing in it becomes "." so the full grid still has one line per row.
            if (line.empty()) line = " .";
            // The full grid drops the leading space. Sparse rows keep it after the prefix, as in "
            // 17: C-4".
            out_ += "  " + (full ? std::string() : std::to_string(r) + ":") +
                    line.substr(full ? 1 : 0) + "\n";
        }
        out_ += "end\n";
    }

    std::string cell(const RowData& row, std::size_t t, const UnitDescriptor& type,
                     const ParamInfo& c) const {
        const std::uint32_t v = readValue(row.track, t * type.trackSize, c);
        return v == c.noChange ? std::string(".") : formatParamValue(c, v);
    }

    std::string position(std::int64_t tick) const {
        // Negative ticks are written as plain numbers.
        if (tick < 0) return std::to_string(tick);
        const std::int64_t tpb = song_.master.ticksPerBeat;
        // With 4 ticks per beat and 4 beats per bar, tick 37 is bar 37/16 = 2 and beat 9 % 4 = 1,
        // with 1 tick left. Bar and beat count from 1, so it reads "3:2:1".
        const std::int64_t bar = tick / (beatsPerBar_ * tpb);
        const std::int64_t beat = (tick / tpb) % beatsPerBar_;
        return std::to_string(bar + 1) + ":" + std::to_string(beat + 1) + ":" +
               std::to_string(tick % tpb);
    }

    void sequence(const SequenceTrackData& t) {
        out_ += "\nsequence " + names_[t.machine] + "\n";
        // Event codes from eventFirstPattern on index the patterns of this track's machine.
        const std::vector<PatternData>& patterns =
            t.machine == 0 ? song_.master.patterns : song_.machines[t.machine - 1].patterns;
        for (std::size_t i = 0; i < t.events.size(); ++i) {
            const SequenceEventData& e = t.events[i];
            out_ += "  " + position(e.tick) + " ";
            if (e.code == eventMute) {
                out_ += "mute";
            } else if (e.code == eventStop) {
                out_ += "stop";
            } else if (e.code >= eventFirstPattern) {
                // Back-to-back plays read as one chain, runs of one pattern as
                // repeats: `play A x4 B C`.
                out_ += "play";
                std::size_t items = 0;
                std::int64_t next = e.tick;
                std::size_t j = i;
                // The chain goes on while the next event is a pattern play starting exactly where
                // the previous one ended. It holds at most 8 items, and only the first may sit at
                // a negative tick.
                while (j < t.events.size() && t.events[j].code >= eventFirstPattern &&
                       t.events[j].tick == next && items < maxChainItems &&
                       (j == i || t.events[j].tick >= 0)) {
                    const std::uint32_t code = t.events[j].code;
                    const std::int64_t rows = static_cast<std::int64_t>(
                        patterns[code - eventFirstPattern].rows.size());
                    std::size_t repeat = 1;
                    // A 16-row pattern A played at ticks 0 and 16, then B at 32, gives "play A x2
                    // B". Repeats are capped at 65535.
                    while (j + repeat < t.events.size() && repeat < 65535 &&
                           t.events[j + repeat].code == code &&
                           t.events[j + repeat].tick ==
                               next + static_cast<std::int64_t>(repeat) * rows)
                        ++repeat;
                    out_ += " " + patternName(t.machine, code - eventFirstPattern);
                    if (repeat > 1) out_ += " x" + std::to_string(repeat);
                    next += static_cast<std::int64_t>(repeat) * rows;
                    j += repeat;
                    ++items;
                }
                // i is set to the last consumed event so the loop's increment moves past the
                // chain.
                i = j - 1;
            } else {
                out_ += "event " + std::to_string(e.code);
            }
            out_ += "\n";
        }
        out_ += "end\n";
    }

    bool usedHere(std::size_t m, const std::string& name) const {
        // Searches only the names assigned so far, which is what lets the constructor spot repeats
        // while it builds the list.
        const auto& names = patternNames_[m];
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    const std::string& patternName(std::size_t m, std::size_t p) const {
        return patternNames_[m][p];
    }

    const SongData& song_;
    std::vector<std::vector<std::string>> patternNames_;
    std::vector<std::vector<std::string>> patternComments_;
    // May be null, in which case no sections are written and beats per bar keeps its default.
    const SongSections* sections_;
    std::int64_t beatsPerBar_ = defaultBeatsPerBar;
    // Index 0 is "master" and index i is machine i, matching the machine numbers in inputs,
    // outputs and sequence tracks.
    std::vector<std::string> names_;
    std::string out_;
};

}  // namespace

// One line per machine, names separated by single spaces. A machine with no patterns gives an
// empty line, which keeps the later lines at their machine's index.
std::string writePatternNamesFile(const std::vector<std::vector<std::string>>& names) {
    std::string text;
    for (const auto& machine : names) {
        std::string line;
        for (const std::string& name : machine)
            line += (line.empty() ? "" : " ") + name;
        text += line + "\n";
    }
    return text;
}

std::vector<std::vector<std::string>> readPatternNamesFile(std::string_view text) {
    std::vector<std::vector<std::string>> names;
    std::size_t start = 0;
    // A final newline adds no extra entry, because the loop stops once start reaches the end of
    // the text.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> line;
        std::size_t k = start;
        while (k < end) {
            // Spaces, tabs and carriage returns all separate words, so CRLF text reads like LF
            // text.
            while (k < end && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r'))
                ++k;
            const std::size_t wordStart = k;
            while (k < end && text[k] != ' ' && text[k] != '\t' && text[k] != '\r')
                ++k;
            if (k > wordStart) line.emplace_back(text.substr(wordStart, k - wordStart));
        }
        // A blank line still adds an empty entry, so line k always belongs to machine k.
        names.push_back(std::move(line));
        start = end + 1;
    }
    return names;
}

DecompileResult decompileImage(std::span<const std::uint8_t> image,
                               std::span<const std::string> names,
                               const SongSections* sections,
                               std::span<const std::vector<std::string>> patternNames) {
    DecompileResult result;
    SongData song;
    // A failed read returns the problem's text as the error and leaves the text empty.
    if (auto problem = readImage(image, &song)) {
        result.error = problem->text();
        return result;
    }
    result.text = Decompiler(song, names, sections, patternNames).run();
    return result;
}

}  // namespace lumbrisk::songc
