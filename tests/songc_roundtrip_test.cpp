// Song text and images back and forth: images songc made come back byte for
// byte; any valid image comes back as the same song, sounding the same.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "song_fixtures.h"
#include "songtext/song_text.h"
#include "songtext/static_data.h"

using namespace lumbrisk;
using namespace lumbrisk::songc;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses EXPECT so a failure is recorded but the caller still gets the image back and the test goes
// on.
std::vector<std::uint8_t> compileOk(const std::string& text, const char* name) {
    const auto result = compileSongText(text, name);
    EXPECT_TRUE(result.ok()) << name << ": "
                             << (result.ok() ? "" : result.diagnostics.front().text());
    return result.image;
}

std::string decompileOk(std::span<const std::uint8_t> image) {
    const auto result = decompileImage(image);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.text;
}

TEST(SongcRoundTrip, ImagesFromSongTextComeBackByteForByte) {
    const std::string doc = readText(std::string(LUMBRISK_DOCS_DIR) + "/song-format.md");
    const std::size_t start = doc.find("```song\n");
    // 8 skips the "```song\n" marker; the body runs up to the closing fence as in the compiler
    // tests.
    const std::string example = doc.substr(start + 8, doc.find("```\n", start + 8) - start - 8);
    // The documented example and every song source of the project.
    std::vector<std::pair<std::string, std::string>> songs = {{"example", example}};
    // Every .song file in the song directory is added, named by its file name so SCOPED_TRACE
    // shows which one failed.
    for (const auto& entry : std::filesystem::directory_iterator(LUMBRISK_SONG_DIR))
        if (entry.path().extension() == ".song")
            songs.emplace_back(entry.path().filename().string(), readText(entry.path().string()));
    // The example plus at least one project song; fewer means the directory was not found or is
    // empty.
    ASSERT_GE(songs.size(), 2u);
    for (const auto& [name, text] : songs) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> image = compileOk(text, name.c_str());
        ASSERT_FALSE(image.empty());
        const std::string again = decompileOk(image);
        EXPECT_EQ(compileOk(again, "decompiled"), image) << again;
        // Decompiling is stable too.
        EXPECT_EQ(decompileOk(compileOk(again, "decompiled")), again);
    }
}

TEST(SongcRoundTrip, MachineNamesSurviveWhenGiven) {
    const auto compiled =
        compileSongText(readText(std::string(LUMBRISK_SONG_DIR) + "/player_test.song"), "p");
    ASSERT_TRUE(compiled.ok());
    const auto text = decompileImage(compiled.image, compiled.machineNames);
    ASSERT_TRUE(text.ok());
    const auto again = compileSongText(text.text, "again");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.machineNames, compiled.machineNames);
    EXPECT_EQ(again.image, compiled.image);
}

// A song written directly with the image writer: every unit type this build
// has, defaults and rows with bytes no text would choose, raw static data.
SongData writerSong() {
    SongData song;
    song.master.beatsPerMinute = 140;
    song.master.ticksPerBeat = 3;
    // The unused and header fields get values no song text would produce, so the round trip must
    // carry them through as they are.
    song.master.unused = 77;
    song.header0 = -5;
    song.header1 = 123456;
    song.songLength = 40;
    // A fixed-seed generator, so the song is identical on every run; each call takes bits 16 to 23
    // of the new state.
    std::uint32_t state = 99;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(state >> 16);
    };
    // Types without a create function are skipped, so only unit types this build can instantiate
    // appear.
    for (int type = 1; type < unitTypeCount; ++type) {
        const UnitDescriptor& d = *unitDescriptor(static_cast<std::uint8_t>(type));
        if (d.create == nullptr) continue;
        // Units with track bytes get two tracks, capped by their maximum; the rest get 3.
        const std::uint16_t tracks = d.trackSize > 0 ? std::min<std::uint16_t>(2, d.maxTracks) : 3;
        MachineData m = newMachine(static_cast<std::uint8_t>(type), tracks);
        if (d.staticForm == StaticForm::envelopes) {
            Envelope e;
            e.segments = {
                {0, 0, 0, 100, 0.0, 0}, {5, 65535, 7, 30000, 0.8, 1}, {20, 1000, -3, 0, 0.995, 2}};
            for (int k = 0; k < d.staticEnvelopeCount; ++k)
                encodeEnvelope(m.staticData, k == 0 ? e : Envelope{});
        } else if (d.staticForm == StaticForm::sampleProgram) {
            SampleProgram p;
            p.steps.push_back(newStep(0));
            p.steps.back().values[2].number = 300;  // length
            p.steps.back().values[0].number = 200;  // freq0
            p.steps.back().values[1].number = 200;  // freq1
            p.steps.push_back(newStep(42));
            encodeProgram(m.staticData, p);
        } else if (d.checkStatic == nullptr) {
            m.staticData = {1, 2, 3, 250};  // bytes the unit ignores, kept raw
        }
        // Defaults: about half the bytes set to anything.
        for (auto& b : m.defaultGlobal)
            if (next() & 1) b = next();
        for (auto& b : m.defaultTrack)
            if (next() & 1) b = next();
        // The first machine has no earlier machine to read; each later one takes two inputs from
        // the machine before it, once with a negative gain.
        if (!song.machines.empty()) {
            m.inputs.push_back({static_cast<std::int32_t>(song.machines.size()), 0.3f, 9});
            m.inputs.push_back({static_cast<std::int32_t>(song.machines.size()), -1.25f, 0});
        }
        for (int p = 0; p < 2; ++p) {
            PatternData pattern;
            // Pattern flags 0 and 7, and row counts 5 and 6, so non-default flags and odd sizes
            // are exercised.
            pattern.flag = static_cast<std::uint8_t>(p * 7);
            for (int r = 0; r < 5 + p; ++r) {
                RowData row = newRow(m);
                for (auto& b : row.global)
                    if ((next() & 3) == 0) b = next();
                for (auto& b : row.track)
                    if ((next() & 3) == 0) b = next();
                for (auto& g : row.gains)
                    if (next() & 1) g = static_cast<std::int16_t>(next() * 97 - 12000);
                pattern.rows.push_back(row);
            }
            m.patterns.push_back(pattern);
        }
        song.machines.push_back(std::move(m));
        const auto index = static_cast<std::uint16_t>(song.machines.size());
        song.tracks.push_back({index, {{0, 16}, {5, 17}, {9, 1}, {11, 16}, {-3, 0}, {12, 7}}});
        song.tracks.push_back({index, {{2, 17}, {20, 0}}});
    }
    const std::int32_t last = static_cast<std::int32_t>(song.machines.size());
    song.master.outputs.push_back({last, 0.7f, 0.9f});
    song.master.outputs.push_back({1, 0.1f, 0.2f});
    // A master pattern with flag 3 and tempo rows using 0xFFFF and 0xFF values.
    song.master.patterns.push_back({3, {newTempoRow(0xFFFF, 6), newTempoRow(90, 0xFF)}});
    song.tracks.push_back({0, {{4, 16}}});
    return song;
}

TEST(SongcRoundTrip, AnyValidImageComesBackAsTheSameSong) {
    const SongData song = writerSong();
    for (BlockEncoding encoding : {BlockEncoding::whole, BlockEncoding::sparse}) {
        const std::vector<std::uint8_t> image = writeImage(song, encoding);
        auto problem = validateImage(image);
        ASSERT_FALSE(problem.has_value()) << problem->text();
        const std::string text = decompileOk(image);
        const std::vector<std::uint8_t> again = compileOk(text, "decompiled");
        ASSERT_FALSE(again.empty()) << text;
        // The same song: equal once both are written with one encoding.
        SongData back;
        ASSERT_FALSE(readImage(again, &back).has_value());
        // Equality is checked after rewriting both songs with the default encoding, since the
        // compiled image need not share the source's encoding.
        EXPECT_EQ(writeImage(back), writeImage(song)) << text;

        auto a = loadSong(image);
        auto b = loadSong(again);
        createUnits(*a);
        createUnits(*b);
        const auto soundA = lumbrisk::testing::renderSong(*a, 400);
        const auto soundB = lumbrisk::testing::renderSong(*b, 400);
        // Identical rendered samples show the rebuilt song sounds the same; the check below keeps
        // two silent renders from passing.
        EXPECT_EQ(soundA, soundB);
        EXPECT_FALSE(soundA.empty());
    }
}

TEST(SongcRoundTrip, NotANumberKeepsItsBits) {
    SongData song = lumbrisk::testing::singleMachineSong(lumbrisk::testing::spanType, 0, 4);
    song.machines.push_back(newMachine(lumbrisk::testing::spanType));
    // Both values are NaN bit patterns, set through bit_cast so that the exact bits, not just
    // NaN-ness, are what is compared.
    song.machines[0].inputs.push_back({2, std::bit_cast<float>(0xFFD10000u), 0});
    song.master.outputs[0].gainRight = std::bit_cast<float>(0x7FC00123u);
    const std::vector<std::uint8_t> image = writeImage(song);
    ASSERT_FALSE(validateImage(image).has_value());
    // Byte equality of the recompiled image shows each NaN's bits survived the text form.
    EXPECT_EQ(compileOk(decompileOk(image), "nan"), image);
}

TEST(SongcRoundTrip, RefusesImagesThatAreNotValid) {
    std::vector<std::uint8_t> image = writeImage(writerSong());
    // Cutting the image in half leaves blocks that run past its end; the error must name an
    // offset.
    image.resize(image.size() / 2);
    const auto result = decompileImage(image);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find("offset"), std::string::npos);
}

}  // namespace
