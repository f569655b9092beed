// Song warnings: checks on the compiled song, read against where its parts
// were written, for mistakes that compile but leave an instrument silent.
#include "songtext/warnings.h"

#include <algorithm>
#include <array>
#include <optional>

#include "dsp/noise_generator.h"
#include "engine/song.h"
#include "songtext/static_data.h"
#include "songtext/values.h"
#include "units/fungus_bytes.h"
#include "units/samplegen_program.h"

namespace lumbrisk::songc {

namespace {

// fungus bytes the checks read.
constexpr std::size_t fungusNoteByte = fungus::noteByte;
// Offsets within one fungus track's 5 bytes (velocity) or within the global block (unison, glide),
// as the checks index them.
constexpr std::size_t fungusVelocityByte = fungus::velocityByte;
constexpr std::size_t fungusUnisonFirst = fungus::unisonCountByte;  // count, detune, spread
constexpr std::size_t fungusUnisonLast = fungus::unisonSpreadByte;
constexpr std::size_t fungusGlideTimeByte = fungus::glideTimeByte;
constexpr std::size_t fungusGlideRetriggerByte = fungus::glideRetriggerByte;
// Offsets within each samplegen track's 3 bytes.
constexpr std::size_t samplegenTriggerByte = 0;
constexpr std::size_t samplegenVolumeByte = 1;

// The parameter blocks a machine ever applies: its defaults and every row of
// every pattern the song starts.
struct Blocks {
    // Pointers into the song's own vectors, so a Blocks lives only as long as the song. The
    // defaults come first, then the rows of each played pattern in pattern order.
    std::vector<const std::vector<std::uint8_t>*> global;
    std::vector<const std::vector<std::uint8_t>*> track;
};

// Built once per song. The constructor marks which patterns any sequence starts, and run()
// performs every check and returns the warnings.
class Checker {
  public:
    Checker(const SongData& song, const SongSources& sources) : song_(song), sources_(sources) {
        // Index 0 is the master; machine m is `song.machines[m - 1]`, here and in every member
        // below.
        const std::size_t machines = song.machines.size() + 1;
        played_.resize(machines);
        played_[0].assign(song.master.patterns.size(), false);
        for (std::size_t m = 1; m < machines; ++m)
            played_[m].assign(song.machines[m - 1].patterns.size(), false);
        for (const SequenceTrackData& track : song.tracks) {
            if (track.machine >= machines) continue;
            for (const SequenceEventData& e : track.events) {
                // Events for an unknown machine, or with a code below the first pattern code, or
                // with a tick before 0 or at or past the song's length, start nothing.
                if (e.code < eventFirstPattern || e.tick < 0 ||
                    static_cast<std::uint32_t>(e.tick) >= song.songLength)
                    continue;
                const std::size_t p = e.code - eventFirstPattern;
                // A pattern number beyond the machine's pattern list is ignored.
                if (p < played_[track.machine].size()) played_[track.machine][p] = true;
            }
        }
    }

    std::vector<Diagnostic> run() {
        checkPatterns();
        // Reach is worked out once for all machines; the master itself, at index 0, is not
        // checked.
        const std::vector<Reach> reach = reachOutput();
        for (std::size_t m = 1; m <= song_.machines.size(); ++m) {
            checkReach(m, reach[m]);
            const MachineData& data = song_.machines[m - 1];
            if (data.type == static_cast<std::uint8_t>(UnitType::fungus)) checkFungus(m);
            if (data.type == static_cast<std::uint8_t>(UnitType::samplegen)) checkSamplegen(m);
            checkOutputLevels(m);
        }
        // The sort is stable, so warnings at the same line and column keep the order the checks
        // produced them in.
        std::stable_sort(warnings_.begin(), warnings_.end(),
                         [](const Diagnostic& a, const Diagnostic& b) {
                             return a.line != b.line ? a.line < b.line : a.column < b.column;
                         });
        return std::move(warnings_);
    }

  private:
    void warnMachine(std::size_t m, std::string message) {
        // A machine without a recorded spot is reported at a default-constructed SourceSpot.
        const SourceSpot spot =
            m < sources_.machineSpots.size() ? sources_.machineSpots[m] : SourceSpot{};
        warnings_.push_back({std::string(sources_.file), spot.line, spot.column,
                             "warning: " + std::move(message)});
    }

    std::string name(std::size_t m) const {
        return m < sources_.machineNames.size() ? sources_.machineNames[m]
                                                : "machine " + std::to_string(m);
    }

    const std::vector<PatternData>& patterns(std::size_t m) const {
        return m == 0 ? song_.master.patterns : song_.machines[m - 1].patterns;
    }

    bool sequenced(std::size_t m) const {
        return std::any_of(played_[m].begin(), played_[m].end(), [](bool b) { return b; });
    }

    // The defaults are included even when no pattern of the machine is played.
    Blocks blocks(std::size_t m) const {
        const MachineData& data = song_.machines[m - 1];
        Blocks b;
        b.global.push_back(&data.defaultGlobal);
        b.track.push_back(&data.defaultTrack);
        for (std::size_t p = 0; p < data.patterns.size(); ++p) {
            if (!played_[m][p]) continue;
            for (const RowData& row : data.patterns[p].rows) {
                b.global.push_back(&row.global);
                b.track.push_back(&row.track);
            }
        }
        return b;
    }

    // The values a track byte takes anywhere the machine applies blocks,
    // markers excluded.
    std::vector<std::uint8_t> trackValues(std::size_t m, std::size_t byte, std::size_t trackSize,
                                          std::uint8_t marker) const {
        // Reads byte `byte` of every track t, at t × trackSize + byte, in every block. A block too
        // short for a track adds nothing.
        const MachineData& data = song_.machines[m - 1];
        std::vector<std::uint8_t> values;
        for (const std::vector<std::uint8_t>* block : blocks(m).track)
            for (std::size_t t = 0; t < data.trackCount; ++t) {
                const std::size_t at = t * trackSize + byte;
                if (at < block->size() && (*block)[at] != marker) values.push_back((*block)[at]);
            }
        return values;
    }

    // Covers the master (m = 0) too. Patterns marked as written in the source are never reported.
    void checkPatterns() {
        for (std::size_t m = 0; m < played_.size(); ++m) {
            for (std::size_t p = 0; p < played_[m].size(); ++p) {
                if (played_[m][p]) continue;
                if (m < sources_.patternIsSource.size() && p < sources_.patternIsSource[m].size() &&
                    sources_.patternIsSource[m][p])
                    continue;
                SourceSpot spot;
                std::string pattern = "pattern " + std::to_string(p);
                if (m < sources_.patternSpots.size() && p < sources_.patternSpots[m].size()) {
                    spot = sources_.patternSpots[m][p];
                    pattern = "pattern '" + sources_.patternNames[m][p] + "'";
                }
                warnings_.push_back(
                    {std::string(sources_.file), spot.line, spot.column,
                     "warning: " + pattern + " of " + name(m) +
                         " is never played (no sequence starts it before the song ends)"});
            }
        }
    }

    // Ordered from worst to best; a later pass can only raise a machine's mark.
    enum class Reach { no, onlyThroughZeroGains, yes };

    // Which machines the master hears: through outputs and inputs whose gain
    // is not 0 (or that a played row sets to something else), or through
    // any gain at all.
    std::vector<Reach> reachOutput() const {
        const std::size_t machines = song_.machines.size() + 1;
        std::vector<Reach> reach(machines, Reach::no);
        // The first pass follows every link and marks what it finds onlyThroughZeroGains. The
        // second follows only links with a gain, and overwrites those marks with yes. So if the
        // master's only output to A has gains 0/0, A and everything feeding A stay
        // onlyThroughZeroGains.
        for (bool anyGain : {true, false}) {
            const Reach mark = anyGain ? Reach::onlyThroughZeroGains : Reach::yes;
            std::vector<bool> seen(machines, false);
            std::vector<std::size_t> stack;
            for (const OutputData& o : song_.master.outputs) {
                if (o.machine < 1 || static_cast<std::size_t>(o.machine) >= machines) continue;
                // An output is followed if either side's gain is not 0.
                if (!anyGain && o.gainLeft == 0.0f && o.gainRight == 0.0f) continue;
                stack.push_back(static_cast<std::size_t>(o.machine));
            }
            while (!stack.empty()) {
                const std::size_t m = stack.back();
                stack.pop_back();
                // `seen` keeps cycles in the input graph from looping forever.
                if (seen[m]) continue;
                seen[m] = true;
                reach[m] = mark;
                const MachineData& data = song_.machines[m - 1];
                for (std::size_t k = 0; k < data.inputs.size(); ++k) {
                    const auto input = static_cast<std::size_t>(data.inputs[k].machine);
                    if (input < 1 || input >= machines) continue;
                    // An input whose stored gain is 0 still counts as audible if some played row
                    // sets it to something else.
                    if (anyGain || data.inputs[k].gain != 0.0f || gainRaised(m, k))
                        stack.push_back(input);
                }
            }
        }
        return reach;
    }

    // In a row's gains, -1 means the row leaves that input's gain unset; any other value that is
    // not 0 counts as raised.
    bool gainRaised(std::size_t m, std::size_t input) const {
        const MachineData& data = song_.machines[m - 1];
        for (std::size_t p = 0; p < data.patterns.size(); ++p) {
            if (!played_[m][p]) continue;
            for (const RowData& row : data.patterns[p].rows)
                if (input < row.gains.size() && row.gains[input] != -1 && row.gains[input] != 0)
                    return true;
        }
        return false;
    }

    void checkReach(std::size_t m, Reach reach) {
        if (reach == Reach::no)
            warnMachine(m, name(m) +
                               " never reaches the output: it is neither an output nor an input "
                               "of a machine that reaches one");
        else if (reach == Reach::onlyThroughZeroGains)
            warnMachine(m, name(m) + " reaches the output only through gains of 0");
    }

    // A sound source that no pattern plays and whose defaults start nothing.
    bool checkStarts(std::size_t m, std::size_t byte, std::size_t trackSize, const char* what) {
        // Returns false after warning, so the caller skips checks that would only report the same
        // silence again.
        const MachineData& data = song_.machines[m - 1];
        if (data.trackCount == 0) {
            warnMachine(m, name(m) + " has no tracks, so it never plays (give it 'tracks N')");
            return false;
        }
        // 0 is passed as the marker, so both 0 and 255 count as giving no start.
        const std::vector<std::uint8_t> values = trackValues(m, byte, trackSize, 0);
        const bool starts =
            std::any_of(values.begin(), values.end(), [](std::uint8_t v) { return v != 255; });
        if (starts) return true;
        // Which warning is given depends on whether any pattern plays at all, or some play but
        // none of their rows starts anything.
        if (!sequenced(m))
            warnMachine(m, name(m) + " is never sequenced, so it never sounds");
        else
            warnMachine(m, name(m) + " never starts a " + what + ": no played row gives one");
        return false;
    }

    void checkAllZero(std::size_t m, std::size_t byte, std::size_t trackSize, const char* param) {
        // 255 is left out as the no-change marker. An empty list gives no warning, because then
        // the value is never set.
        const std::vector<std::uint8_t> values = trackValues(m, byte, trackSize, 255);
        if (!values.empty() &&
            std::all_of(values.begin(), values.end(), [](std::uint8_t v) { return v == 0; }))
            warnMachine(m, name(m) + " cannot sound: every " + param + " it is given is 0");
    }

    void checkFungus(std::size_t m) {
        const MachineData& data = song_.machines[m - 1];
        // Fungus tracks are 5 bytes each, matching the track offsets above.
        constexpr std::size_t trackSize = 5;
        if (!checkStarts(m, fungusNoteByte, trackSize, "note")) return;
        checkAllZero(m, fungusVelocityByte, trackSize, "velocity");
        bool unison = false;
        // Any global block, defaults or a played row, that sets any of the three unison bytes to
        // something other than 255 is enough.
        for (const std::vector<std::uint8_t>* block : blocks(m).global)
            for (std::size_t b = fungusUnisonFirst; b <= fungusUnisonLast && b < block->size();
                 ++b)
                unison = unison || (*block)[b] != 255;
        if (!unison)
            warnMachine(m, name(m) +
                               " cannot sound: its oscillators stand still until unisonCount, "
                               "unisonDetune or unisonSpread is set (unisonCount 1 will do)");
        checkGlide(m);
        // The amplitude envelope is the first; a voice starts it from level 0,
        // so it sounds only if some ramp leads above 0.
        std::size_t pos = 0;
        // The static data is read from its start as an envelope. If the bytes do not decode as
        // one, this check is skipped.
        if (auto amp = decodeEnvelope(data.staticData, pos)) {
            bool rises = false;
            // Segment 0 is the start level, which the voice does not use, so only the ramps from
            // segment 1 on are looked at.
            for (std::size_t s = 1; s < amp->segments.size(); ++s)
                rises = rises || amp->segments[s].levelA > 0 || amp->segments[s].levelB > 0;
            if (!rises)
                warnMachine(m, name(m) + " cannot sound: its amp envelope " +
                                   (amp->segments.size() <= 1 ? std::string("is empty")
                                                              : std::string("never leaves 0")) +
                                   " (a voice starts it at level 0; write a segment such as "
                                   "'5ms 1 0.5')");
        }
    }

    // A note starts the envelopes unless glide is on with glideRetrigger 0
    // (legato). When that holds from the machine's creation on and no played
    // row ever turns glide off or retrigger on, no note of any voice starts
    // them, so every voice stays silent.
    void checkGlide(std::size_t m) {
        const MachineData& data = song_.machines[m - 1];
        // A block too short to hold the byte is read as 255, which means unset.
        const auto byteOf = [](const std::vector<std::uint8_t>& b, std::size_t at) {
            return at < b.size() ? b[at] : std::uint8_t{255};
        };
        const std::uint8_t glide = byteOf(data.defaultGlobal, fungusGlideTimeByte);
        const std::uint8_t retrigger = byteOf(data.defaultGlobal, fungusGlideRetriggerByte);
        // Before any setting both are 0: no glide.
        if (glide == 255 || glide == 0 || (retrigger != 255 && retrigger != 0)) return;
        // A single played row that turns glide off or sets a retrigger value that is not 0 is
        // enough to skip the warning. The defaults come round again here, but they already passed
        // the test above.
        for (const std::vector<std::uint8_t>* block : blocks(m).global) {
            if (byteOf(*block, fungusGlideTimeByte) == 0) return;
            const std::uint8_t r = byteOf(*block, fungusGlideRetriggerByte);
            if (r != 255 && r != 0) return;
        }
        warnMachine(m, name(m) + " cannot sound: glideTime " + std::to_string(glide) +
                           " with glideRetrigger 0 glides legato, so no note ever starts the "
                           "envelopes, not even a voice's first (set glideRetrigger 1, or "
                           "glideTime 0 where a phrase starts)");
    }

    // Samplegen tracks are 3 bytes each.
    void checkSamplegen(std::size_t m) {
        const MachineData& data = song_.machines[m - 1];
        constexpr std::size_t trackSize = 3;
        if (!checkStarts(m, samplegenTriggerByte, trackSize, "sample (trigger)")) return;
        checkAllZero(m, samplegenVolumeByte, trackSize, "volume");
        SampleSlots slots;
        NoiseGenerator noise;
        noise.seed();
        // Runs the whole program with freshly seeded noise, so the cost of this check grows with
        // the program, and the warning reflects the sample that run produces in slot 0.
        runSampleProgram(data.staticData, slots, noise);
        const std::vector<float>& sample = slots[0];
        if (std::all_of(sample.begin(), sample.end(), [](float v) { return v == 0.0f; }))
            warnMachine(m, name(m) + " cannot sound: its program leaves slot 0, the sample it "
                                     "plays, " +
                               (sample.empty() ? std::string("empty") : std::string("silent")));
    }

    // A type with no descriptor, or a descriptor without output levels, gives no warning.
    void checkOutputLevels(std::size_t m) {
        const MachineData& data = song_.machines[m - 1];
        std::string names;
        bool audible = false;
        // Effects whose output levels start at 0 pass no sound until one of
        // them is given a value that is not silent; their descriptors name them.
        const UnitDescriptor* d = unitDescriptor(data.type);
        if (d == nullptr) return;
        for (const OutputLevel& level : d->outputLevels) {
            names += (names.empty() ? "" : " and ") + std::string(level.name);
            for (const std::vector<std::uint8_t>* block : blocks(m).global)
                if (level.offset < block->size() && (*block)[level.offset] != 255 &&
                    (*block)[level.offset] != level.silent)
                    audible = true;
        }
        if (!names.empty() && !audible)
            warnMachine(m, name(m) + " passes no sound: its " + names +
                               " levels start at 0 and are never set above it");
    }

    const SongData& song_;
    const SongSources& sources_;
    // Filled once in the constructor, and read by every check after it.
    std::vector<std::vector<bool>> played_;  // by machine, by pattern
    std::vector<Diagnostic> warnings_;
};

}  // namespace

std::vector<Diagnostic> songWarnings(const SongData& song, const SongSources& sources) {
    return Checker(song, sources).run();
}

std::string markerValueWarning(const ParamInfo& param, std::uint32_t value) {
    // An empty string means no warning. Only a value exactly equal to the marker warns.
    if (value != param.noChange) return {};
    return "warning: " + std::to_string(value) + " is the no-change marker of " +
           std::string(param.name) +
           ": it leaves the parameter as it was (write '.' in a pattern, or leave the "
           "parameter out, to mean that)";
}

std::string startOnlyWarning(const Envelope& envelope, bool startApplies) {
    // Only an envelope with just its start segment, and a start above 0, warns. The level shown is
    // taken from levelA alone.
    if (envelope.segments.size() != 1) return {};
    const EnvelopeSegment& start = envelope.segments[0];
    if (start.levelA == 0 && start.levelB == 0) return {};
    const std::string level = formatLevel(start.levelA);
    // `startApplies` picks which explanation of the 0 reading is given.
    return "warning: this envelope has only its start: it reads 0, not " + level +
           (startApplies ? std::string(" (its first step already runs past its end)")
                         : std::string(" (a voice ramps from where it is and never reads the "
                                       "start line)")) +
           "; write 'constant " + level + "' for a level that holds";
}

std::string curveWarning(double curve) {
    // Only exactly 1 warns; 0.9999 and 1.0001 pass without a warning.
    if (curve != 1.0) return {};
    return "warning: a curve of exactly 1 makes the segment's level formula divide by 0 "
           "(use 0.999 or 1.001 for a nearly straight ramp)";
}

}  // namespace lumbrisk::songc
