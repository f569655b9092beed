// Saving and restoring every unit type: a unit driven by random rows and
// signals saves its state; a second unit made the same way, driven
// elsewhere meanwhile, takes that state and from then on gives the same
// bits as the first under the same rows and signals. Also the state stream
// itself: float runs, shapes that do not fit, short states.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/song.h"
#include "engine/unit_state.h"
#include "engine/unit_type.h"
#include "songtext/song_text.h"

using namespace lumbrisk;

namespace {

// The built-in song gives each unit type real static data and track counts.
const Song& builtinSong() {
    static const std::unique_ptr<Song> song = [] {
        const std::string path = std::string(LUMBRISK_SONG_DIR) + "/lumbrisk.song";
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        auto result = songc::compileSongText(text, path);
        EXPECT_TRUE(result.ok());
        return loadSong(std::move(result.image));
    }();
    return *song;
}

const Machine* machineOfType(UnitType type) {
    for (const auto& m : builtinSong().machines)
        if (m->type == static_cast<std::uint8_t>(type)) return m.get();
    return nullptr;
}

// One step a unit is driven by: maybe a row of parameters, then a chunk.
struct Step {
    bool hasRow = false;
    std::vector<std::uint8_t> global, tracks;
    int frames = 0;
    bool hasInput = false;
    std::vector<float> input;
};

class Driver {
  public:
    Driver(const Machine& m, unsigned seed) : machine_(m), rng_(seed) {}

    // A row of `count` blocks of `size` bytes: each parameter left alone
    // mostly, else a random value; other bytes random.
    std::vector<std::uint8_t> row(std::span<const ParamInfo> params, std::size_t size, int count) {
        std::vector<std::uint8_t> bytes(size * static_cast<std::size_t>(count));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng_() & 0xFF);
        for (std::size_t base = 0; base < bytes.size(); base += size)
            for (const ParamInfo& p : params) {
                if (p.offset + p.width > size) continue;
                // Half the values from the lower part of the range, where
                // filters stay stable more often.
                const std::uint32_t range = p.width == 2 ? (coin(0.5) ? 65536u : 1024u)
                                                         : (coin(0.5) ? 256u : 128u);
                const std::uint32_t v =
                    coin(0.7) ? p.noChange : static_cast<std::uint32_t>(rng_() % range);
                bytes[base + p.offset] = static_cast<std::uint8_t>(v & 0xFF);
                if (p.width == 2) bytes[base + p.offset + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        return bytes;
    }

    Step step() {
        Step s;
        const UnitDescriptor& d = descriptor();
        // Rare enough rows that a delayed trigger gets to sound.
        if (coin(0.03)) {
            s.hasRow = true;
            s.global = row(d.globalParams, d.globalSize, 1);
            s.tracks = row(d.trackParams, d.trackSize, d.trackSize > 0 ? machine_.trackCount : 0);
        }
        s.frames = 1 + static_cast<int>(rng_() % 128);
        s.hasInput = coin(0.7);
        s.input.resize(2 * static_cast<std::size_t>(s.frames));
        const int kind = static_cast<int>(rng_() % 3);
        const float level = static_cast<float>(rng_() % 30000);
        for (std::size_t k = 0; k < s.input.size(); ++k) {
            const float noise = static_cast<float>(static_cast<int>(rng_() % 65536) - 32768);
            s.input[k] = kind == 0 ? 0.0f : kind == 1 ? noise * level / 32768.0f
                                                      : level * static_cast<float>((k / 2) % 50) / 50;
        }
        return s;
    }

    std::vector<Step> steps(int count) {
        std::vector<Step> out;
        for (int i = 0; i < count; ++i)
            out.push_back(step());
        return out;
    }

  private:
    const UnitDescriptor& descriptor() const { return *unitDescriptor(machine_.type); }
    bool coin(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    const Machine& machine_;
    std::mt19937 rng_;
};

// A unit made as the factory makes it, with its own rows kept alive.
struct Rig {
    explicit Rig(const Machine& m) : unit(createUnit(m.type)) {
        const UnitDescriptor& d = *unitDescriptor(m.type);
        unit->attachTickLength(&tickLength);
        unit->init(m.staticData, m.staticSize);
        if (d.trackSize > 0) {
            unit->setTrackCount(m.trackCount);
            unit->trackParams = m.defaults.trackParams;
        }
        unit->globalParams = m.defaults.globalParams;
        unit->update();
    }

    // What each chunk gave: the flag and the samples.
    std::vector<float> run(const std::vector<Step>& steps) {
        std::vector<float> out;
        for (const Step& s : steps) {
            if (s.hasRow) apply(s);
            std::copy(s.input.begin(), s.input.end(), buffer.begin());
            const bool sounding = unit->process(buffer.data(), s.frames, s.hasInput);
            out.push_back(sounding ? 1.0f : 0.0f);
            if (sounding) out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * s.frames);
        }
        return out;
    }

    void apply(const Step& s) {
        rows.push_back(s.global);
        rows.push_back(s.tracks);
        if (!s.global.empty()) unit->globalParams = rows[rows.size() - 2].data();
        if (!s.tracks.empty()) unit->trackParams = rows.back().data();
        unit->update();
    }

    // Gives the unit the steps' rows alone, no sound.
    void see(const std::vector<Step>& steps) {
        for (const Step& s : steps)
            if (s.hasRow) apply(s);
    }

    std::vector<std::uint8_t> save(bool settingsSeen = false) const {
        std::vector<std::uint8_t> bytes;
        StateWriter w(bytes, settingsSeen);
        EXPECT_TRUE(unit->saveState(w));
        return bytes;
    }

    std::int32_t tickLength = tickLengthFor(124, 4);
    std::unique_ptr<Unit> unit;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<float> buffer = std::vector<float>(2 * maxChunkFrames);
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class UnitState : public ::testing::TestWithParam<UnitType> {};

TEST_P(UnitState, RestoredIntoAnotherUnitContinuesWithTheSameBits) {
    const Machine* m = machineOfType(GetParam());
    ASSERT_NE(m, nullptr) << "the built-in song has no such machine";
    bool sounded = false;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        Driver driver(*m, seed * 97 + static_cast<unsigned>(GetParam()));
        const auto before = driver.steps(700);
        const auto elsewhere = driver.steps(150);
        const auto after = driver.steps(500);

        Rig first(*m), second(*m);
        const auto played = first.run(before);
        const auto state = first.save();
        second.run(elsewhere);
        StateReader reader(state);
        ASSERT_TRUE(second.unit->restoreState(reader));
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(second.save(), state) << "a restore left something out";

        const auto expected = first.run(after);
        const auto got = second.run(after);
        ASSERT_TRUE(sameBits(got, expected)) << "seed " << seed;
        for (const auto* run : {&played, &expected})
            sounded = sounded || std::count(run->begin(), run->end(), 0.0f) !=
                                     static_cast<std::ptrdiff_t>(run->size());
    }
    // Not all silence: the state had work to do (random rows may drive an
    // equalizer's memory to infinity, which it then keeps, as it should).
    EXPECT_TRUE(sounded);
}

// A unit that has been given every row to come may leave out what none of
// them reaches; the continuation is the same.
TEST_P(UnitState, KnowingEveryRowToComeKeepsNoMoreAndContinuesTheSame) {
    const Machine* m = machineOfType(GetParam());
    ASSERT_NE(m, nullptr);
    Driver driver(*m, 4242 + static_cast<unsigned>(GetParam()));
    const auto before = driver.steps(700);
    const auto after = driver.steps(500);
    Rig first(*m), second(*m);
    first.see(after);
    first.run(before);
    const auto whole = first.save();
    const auto state = first.save(true);
    EXPECT_LE(state.size(), whole.size());
    StateReader reader(state);
    ASSERT_TRUE(second.unit->restoreState(reader));
    EXPECT_TRUE(reader.atEnd());
    ASSERT_TRUE(sameBits(second.run(after), first.run(after)));
}

TEST_P(UnitState, RefusesAShortState) {
    const Machine* m = machineOfType(GetParam());
    ASSERT_NE(m, nullptr);
    Rig rig(*m);
    auto state = rig.save();
    ASSERT_FALSE(state.empty());
    state.resize(state.size() / 2);
    StateReader reader(state);
    EXPECT_FALSE(rig.unit->restoreState(reader) && reader.atEnd());
}

INSTANTIATE_TEST_SUITE_P(EveryType, UnitState,
                         ::testing::Values(UnitType::fungus, UnitType::scomp, UnitType::sdist,
                                           UnitType::parameq, UnitType::sreverb,
                                           UnitType::vardelay, UnitType::samplegen,
                                           UnitType::span),
                         [](const auto& info) {
                             return std::string(unitTypeName(static_cast<std::uint8_t>(info.param)));
                         });

TEST(StateStream, FloatRunsComeBackBitForBit) {
    std::mt19937 rng(5);
    std::vector<float> values(10000, 0.0f);
    // Zero stretches of every length among values, -0.0 and denormals kept.
    for (std::size_t k = 0; k < values.size(); k += 1 + rng() % 23)
        values[k] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 7.0f;
    values[3] = -0.0f;
    values[4] = 1e-42f;
    values.back() = 0.5f;
    std::vector<std::uint8_t> bytes;
    StateWriter w(bytes);
    w.floats(values.data(), values.size());
    w.floats(values.data(), 0);
    std::vector<float> back(values.size(), 9.0f);
    StateReader r(bytes);
    r.floats(back.data(), back.size());
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(sameBits(back, values));

    // Silence costs a few bytes; noise no more than its values and a little.
    std::vector<float> silence(100000, 0.0f);
    bytes.clear();
    w.floats(silence.data(), silence.size());
    EXPECT_LE(bytes.size(), 8u);
    std::vector<float> noise(1000);
    for (auto& v : noise)
        v = static_cast<float>(rng() % 1000 + 1);
    bytes.clear();
    w.floats(noise.data(), noise.size());
    EXPECT_LE(bytes.size(), 4u * 1000 + 8);
}

TEST(StateStream, ABrokenRunFailsAndFillsWithZeros) {
    std::vector<float> values(64, 3.0f);
    std::vector<std::uint8_t> bytes;
    StateWriter w(bytes);
    w.floats(values.data(), values.size());
    // Into a shorter array: the run does not fit.
    std::vector<float> shorter(32, 1.0f);
    StateReader r(bytes);
    r.floats(shorter.data(), shorter.size());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(shorter, std::vector<float>(32, 0.0f));
    // A shape that differs.
    bytes.clear();
    transferShape(w, 5);
    StateReader shape(bytes);
    transferShape(shape, 6);
    EXPECT_FALSE(shape.ok());
}

}  // namespace
