// The costliest songs, as song text (tests/cost_reproducers.h).
#include "cost_reproducers.h"

#include <algorithm>
#include <cmath>

namespace lumbrisk::testing {

namespace {

constexpr double framesPerSecond = 44100;
// 13230 beats per minute of 200 ticks: 44100 x 60 / 2646000 = one frame a tick.
constexpr const char* oneFrameTicks = "tempo 13230 200\nbeatsPerBar 4\n";
constexpr int oneFrameTicksPerBar = 800;

// 200 records: the start, a 0 ms segment that marks where the repeating
// part begins (it begins after the mark), a 1 ms segment, 196 of 0 ms and a
// 0 ms release point that sends the runtime back.
std::string loopingEnvelope(const std::string& name) {
    std::string s = "  envelope " + name + "\n    start 0\n    0ms 1 0.5 loop\n    1ms 1 0.5\n";
    for (int i = 0; i < 196; ++i)
        s += "    0ms " + std::string(i % 2 == 0 ? "0.5" : "0.75") + " 0.5\n";
    s += "    0ms 0.6 0.5 release\n  end\n";
    return s;
}

std::string fiveEnvelopes() {
    std::string s;
    for (const char* e : {"amp", "pitch", "filter1", "filter2", "mod"})
        s += loopingEnvelope(e);
    return s;
}

std::string noteRow(int tracks, const std::string& note) {
    std::string row = " ";
    for (int t = 0; t < tracks; ++t)
        row += (t == 0 ? " " : " | ") + note + " 100";
    return row + "\n";
}

// `plays` plays of a pattern of `rows` rows back to back from bar 1 at
// one-frame ticks, in as few lines as the repeat count's limit allows.
std::string playLines(const std::string& pattern, int rows, long plays) {
    constexpr long mostRepeats = 65535;
    const int playsPerBar = oneFrameTicksPerBar / rows;
    const long perLine = mostRepeats - mostRepeats % playsPerBar;
    std::string s;
    for (long done = 0; done < plays; done += perLine)
        s += "  " + std::to_string(1 + done / playsPerBar) + ":1 play " + pattern + " x" +
             std::to_string(std::min(perLine, plays - done)) + "\n";
    return s;
}

long barsFor(double seconds, double framesPerBar) {
    return std::max(1L, std::lround(std::ceil(seconds * framesPerSecond / framesPerBar)));
}

}  // namespace

std::string notesEveryTickSong(double seconds) {
    const long bars = barsFor(seconds, oneFrameTicksPerBar);
    std::string s = oneFrameTicks;
    s += "machine lead fungus tracks 16\n  unisonCount 1 filter1Type 1 filter1Cutoff 60\n" + fiveEnvelopes() +
         "end\noutput lead 1 1\npattern lead notes\n  columns note velocity\n";
    // A bar of rows, every row starting a note on every track.
    for (int r = 0; r < oneFrameTicksPerBar; ++r)
        s += noteRow(16, r % 2 == 0 ? "C-4" : "E-4");
    s += "end\nsequence lead\n" + playLines("notes", oneFrameTicksPerBar, bars) + "end\nlength " +
         std::to_string(bars) + " bars\n";
    return s;
}

std::string loopingEnvelopesSong(double seconds) {
    // 120 beats per minute of 4 ticks, 4 beats a bar: 88200 frames a bar.
    const long bars = barsFor(seconds, 88200);
    std::string s = "tempo 120 4\nbeatsPerBar 4\n";
    for (int m = 0; m < 20; ++m) {
        const std::string name = "voices" + std::to_string(m);
        s += "machine " + name + " fungus tracks 16\n  unisonCount 1\n" + fiveEnvelopes() + "end\n";
        s += "output " + name + " 0.05 0.05\n";
        s += "pattern " + name + " hold\n  columns note velocity\n" + noteRow(16, "A-3") + "end\n";
        s += "sequence " + name + "\n  1:1 play hold\nend\n";
    }
    s += "length " + std::to_string(bars) + " bars\n";
    return s;
}

std::string eqRowsEveryTickSong(double seconds) {
    const long bars = barsFor(seconds, oneFrameTicksPerBar);
    std::string s = oneFrameTicks;
    std::string rows;
    constexpr int rowCount = 400;  // two to a bar
    for (int r = 0; r < rowCount; ++r) {
        std::string row = " ";
        for (int t = 0; t < 32; ++t)
            row += std::string(t == 0 ? " " : " | ") + (r % 2 == 0 ? "1000" : "2000");
        rows += row + "\n";
    }
    // A noise voice held from the start feeds the chain of equalizers.
    s += "machine source fungus tracks 1\n  osc1Wave 4 unisonCount 1\n"
         "  envelope amp\n    start 1\n    1ms 1 0.5 loop\n    1ms 1 0.5 release\n  end\nend\n"
         "pattern source hold\n  columns note velocity\n  A-3 100\nend\n"
         "sequence source\n  1:1 play hold\nend\n";
    for (int m = 0; m < 11; ++m) {
        const std::string name = "eq" + std::to_string(m);
        const std::string from = m == 0 ? "source" : "eq" + std::to_string(m - 1);
        s += "machine " + name + " parameq tracks 32\n  track * type 1\n  input " + from +
             " 1\nend\n";
        if (m == 10) s += "output " + name + " 0.1 0.1\n";
        s += "pattern " + name + " sweep\n  columns frequency\n" + rows + "end\n";
        s += "sequence " + name + "\n" +
             playLines("sweep", rowCount, bars * (oneFrameTicksPerBar / rowCount)) + "end\n";
    }
    s += "length " + std::to_string(bars) + " bars\n";
    return s;
}

}  // namespace lumbrisk::testing
