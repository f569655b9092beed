// Counts how many of the arguments the engine really passes to its maths
// give a different result from the C library: every table entry, envelope,
// coefficient and per-sample call while the built-in song, the player test
// song and a one-machine song of every unit type load and render.
//
// The calls are caught at link time (--wrap on the maths functions, set in
// tests/CMakeLists.txt for this program alone), so the engine itself carries
// no recording hook.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/factory.h"
#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/song.h"
#include "engine/validator.h"
#include "test_songs.h"
#include "songtext/song_text.h"

namespace {

// The enumerators index both recorded and functionNames, so the names must stay in the same order,
// and functionCount sizes both arrays.
enum Function { fSin, fCos, fTan, fSinh, fExp, fLog, fPow, functionCount };
const char* const functionNames[functionCount] = {"sin", "cos", "tan", "sinh", "exp", "log", "pow"};

// Arguments are keyed by their bit patterns, so 0.0 and -0.0, or NaNs with different payloads,
// count as distinct arguments. y is 0.0 for every function except pow.
struct ArgumentKey {
    std::uint64_t x, y;
    bool operator==(const ArgumentKey&) const = default;
};
// Scales x's bits by a fixed odd multiplier before the exclusive-or with y, so swapped pairs such
// as (a, b) and (b, a) usually hash apart.
struct KeyHash {
    std::size_t operator()(const ArgumentKey& k) const {
        return std::hash<std::uint64_t>()(k.x * 0x9E3779B97F4A7C15ull ^ k.y);
    }
};

// Calls per distinct argument, per function.
std::unordered_map<ArgumentKey, std::uint64_t, KeyHash> recorded[functionCount];

// Each call adds one to the count for its exact argument pair, inserting the pair at zero the
// first time it is seen.
void note(Function f, double x, double y = 0.0) {
    ++recorded[f][{std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(y)}];
}

}  // namespace

// The linker sends the engine's calls here and the __real_ names to the
// maths itself.
extern "C" {
// Under --wrap each __real_ name resolves to the engine's own definition of that mangled
// lumbrisk::maths function. The engine's calls to the function arrive at the matching __wrap_
// definition below.
double __real__ZN8lumbrisk5maths3sinEd(double);
double __real__ZN8lumbrisk5maths3cosEd(double);
double __real__ZN8lumbrisk5maths3tanEd(double);
double __real__ZN8lumbrisk5maths4sinhEd(double);
double __real__ZN8lumbrisk5maths3expEd(double);
double __real__ZN8lumbrisk5maths3logEd(double);
double __real__ZN8lumbrisk5maths3powEdd(double, double);
void __real__ZN8lumbrisk5maths7sinEachEPKdPdi(const double*, double*, int);
void __real__ZN8lumbrisk5maths7cosEachEPKdPdi(const double*, double*, int);

// The runs of sines count as one call each.
void __wrap__ZN8lumbrisk5maths7sinEachEPKdPdi(const double* x, double* out, int count) {
    // Every element of the run is recorded as its own sine argument before the real run computes
    // them all.
    for (int i = 0; i < count; ++i) note(fSin, x[i]);
    __real__ZN8lumbrisk5maths7sinEachEPKdPdi(x, out, count);
}
void __wrap__ZN8lumbrisk5maths7cosEachEPKdPdi(const double* x, double* out, int count) {
    for (int i = 0; i < count; ++i) note(fCos, x[i]);
    __real__ZN8lumbrisk5maths7cosEachEPKdPdi(x, out, count);
}

// Each scalar wrapper records first and then returns the real result unchanged, so the rendered
// audio is what the unwrapped engine would produce.
double __wrap__ZN8lumbrisk5maths3sinEd(double x) {
    note(fSin, x);
    return __real__ZN8lumbrisk5maths3sinEd(x);
}
double __wrap__ZN8lumbrisk5maths3cosEd(double x) {
    note(fCos, x);
    return __real__ZN8lumbrisk5maths3cosEd(x);
}
double __wrap__ZN8lumbrisk5maths3tanEd(double x) {
    note(fTan, x);
    return __real__ZN8lumbrisk5maths3tanEd(x);
}
double __wrap__ZN8lumbrisk5maths4sinhEd(double x) {
    note(fSinh, x);
    return __real__ZN8lumbrisk5maths4sinhEd(x);
}
double __wrap__ZN8lumbrisk5maths3expEd(double x) {
    note(fExp, x);
    return __real__ZN8lumbrisk5maths3expEd(x);
}
double __wrap__ZN8lumbrisk5maths3logEd(double x) {
    note(fLog, x);
    return __real__ZN8lumbrisk5maths3logEd(x);
}
double __wrap__ZN8lumbrisk5maths3powEdd(double x, double y) {
    note(fPow, x, y);
    return __real__ZN8lumbrisk5maths3powEdd(x, y);
}
}

namespace {

using namespace lumbrisk;

// Calls the __real_ names directly. Calling through the wrapped names would record into
// recorded[f] while main iterates over it, and an insertion that rehashes would invalidate that
// loop.
double ours(Function f, double x, double y) {
    switch (f) {
        case fSin: return __real__ZN8lumbrisk5maths3sinEd(x);
        case fCos: return __real__ZN8lumbrisk5maths3cosEd(x);
        case fTan: return __real__ZN8lumbrisk5maths3tanEd(x);
        case fSinh: return __real__ZN8lumbrisk5maths4sinhEd(x);
        case fExp: return __real__ZN8lumbrisk5maths3expEd(x);
        case fLog: return __real__ZN8lumbrisk5maths3logEd(x);
        default: return __real__ZN8lumbrisk5maths3powEdd(x, y);
    }
}

// Only the lumbrisk::maths symbols are wrapped, so these std calls reach the C library and are
// never recorded.
double theirs(Function f, double x, double y) {
    switch (f) {
        case fSin: return std::sin(x);
        case fCos: return std::cos(x);
        case fTan: return std::tan(x);
        case fSinh: return std::sinh(x);
        case fExp: return std::exp(x);
        case fLog: return std::log(x);
        default: return std::pow(x, y);
    }
}

// A song that fails validation is reported and counts as a failure. Otherwise it plays until it
// ends or until 20 minutes at 44100 frames a second (52,920,000 frames), whichever comes first.
// The block holds two samples per frame, and frames grows by whole blocks, so the printed count
// can run past the song's end by part of a block.
bool render(const std::vector<std::uint8_t>& image, const char* name) {
    if (auto error = validateImage(image)) {
        std::fprintf(stderr, "%s: %s\n", name, error->text().c_str());
        return false;
    }
    auto song = loadSong(std::vector<std::uint8_t>(image));
    createUnits(*song);
    std::int16_t block[2 * framesPerBlock];
    std::uint64_t frames = 0;
    while (!song->songEnded && frames < 44100ull * 60 * 20) {
        renderFrames(*song, block, framesPerBlock);
        frames += framesPerBlock;
    }
    std::printf("rendered %s: %llu frames\n", name, static_cast<unsigned long long>(frames));
    return true;
}

// Diagnostics print whether or not compiling succeeded. An empty image counts as failure, and the
// && keeps render from running on it.
bool renderSource(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto result = songc::compileSongText(text.str(), path);
    for (const auto& d : result.diagnostics) std::fprintf(stderr, "%s\n", d.text().c_str());
    return !result.image.empty() && render(result.image, path.c_str());
}

}  // namespace

// Exit status 2 is a usage error and 1 any failure to open, compile, validate or render. The
// tables print only after every song has rendered.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s SONG_DIR [DIFFERENCES_FILE]\n", argv[0]);
        return 2;
    }
    // Each differing argument, one "function x y ours theirs" line of
    // hexadecimal floats, for checking against a high-precision reference.
    FILE* differences = argc == 3 ? std::fopen(argv[2], "w") : nullptr;
    if (argc == 3 && differences == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const std::string dir = argv[1];
    // The && skips the player test song once the built-in song fails.
    bool ok = renderSource(dir + "/lumbrisk.song") && renderSource(dir + "/player_test.song");
    if (!ok) return 1;
    // The effects with their default settings; the sound sources need static
    // data that only a song source gives them.
    for (std::uint8_t type = 2; type <= 8; ++type) {
        if (type == static_cast<std::uint8_t>(UnitType::samplegen)) continue;
        const std::string name = "one-machine song of type " + std::to_string(type);
        // Only the parameq machine gets a track; every other type loads with none, and each song
        // is 64 long.
        const std::uint16_t tracks = type == static_cast<std::uint8_t>(UnitType::parameq) ? 1 : 0;
        if (!render(writeImage(testing::singleMachineSong(type, tracks, 64)), name.c_str())) return 1;
    }

    std::printf("\n%-5s %12s %10s %14s %14s %s\n", "", "calls", "distinct", "differ (calls)",
                "differ (dist.)", "largest difference");
    for (int f = 0; f < functionCount; ++f) {
        std::uint64_t calls = 0, differCalls = 0, differDistinct = 0, worst = 0;
        // recorded holds one count per distinct argument, so each argument is evaluated once here
        // and its count weights the call totals.
        for (const auto& [key, count] : recorded[f]) {
            calls += count;
            const double x = std::bit_cast<double>(key.x);
            const double y = std::bit_cast<double>(key.y);
            const double a = ours(static_cast<Function>(f), x, y);
            const double b = theirs(static_cast<Function>(f), x, y);
            // Equal bits, or two NaNs whatever their payloads, count as agreement.
            if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
                (std::isnan(a) && std::isnan(b)))
                continue;
            differCalls += count;
            ++differDistinct;
            if (differences) std::fprintf(differences, "%s %a %a %a %a\n", functionNames[f], x, y, a, b);
            // The ulp distance is the difference of the bit patterns read as signed integers. When
            // both results have the same sign, this counts the doubles between them; for example,
            // 1.0 and the next double up are 1 apart.
            const auto ia = std::bit_cast<std::int64_t>(a), ib = std::bit_cast<std::int64_t>(b);
            worst = std::max<std::uint64_t>(worst, static_cast<std::uint64_t>(ia > ib ? ia - ib : ib - ia));
            // Only the first five differing arguments per function are printed, in the map's
            // iteration order, which is unspecified.
            if (differDistinct <= 5)
                std::printf("  %s(%a%s) = %a here, %a in the C library\n", functionNames[f], x,
                            f == fPow ? (", " + std::to_string(y)).c_str() : "", a, b);
        }
        // calls sums the recorded counts, while distinct is the map's size.
        std::printf("%-5s %12llu %10zu %14llu %14llu %llu ulp\n", functionNames[f],
                    static_cast<unsigned long long>(calls), recorded[f].size(),
                    static_cast<unsigned long long>(differCalls),
                    static_cast<unsigned long long>(differDistinct),
                    static_cast<unsigned long long>(worst));
    }
    if (differences) std::fclose(differences);
    return 0;
}
