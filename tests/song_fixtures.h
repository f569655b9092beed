// Helpers for tests: build images from `SongData`, load them, render them,
// and a recording unit that shows what the engine asked of a machine.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/factory.h"
#include "engine/image_writer.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "test_songs.h"

namespace lumbrisk::testing {

// Two units of one type made alike, to hold two ways of running it to the
// same bits: both read the tick length from `samplesPerTick` and start from
// the same static data.
template <typename UnitType>
std::array<std::unique_ptr<UnitType>, 2> twinUnits(std::int32_t& samplesPerTick,
                                                   const std::uint8_t* staticData = nullptr,
                                                   std::size_t staticSize = 0) {
    std::array<std::unique_ptr<UnitType>, 2> units{std::make_unique<UnitType>(),
                                                   std::make_unique<UnitType>()};
    for (auto& u : units) {
        u->attachTickLength(&samplesPerTick);
        u->init(staticData, staticSize);
    }
    return units;
}

// One call of `process` on the first of two alike units and of `processPlain`
// on the second, on the same input: the same result and the same bits. Call it
// inside ASSERT_NO_FATAL_FAILURE to stop at the first difference.
template <typename UnitType>
void expectProcessMatchesPlain(std::array<std::unique_ptr<UnitType>, 2>& units,
                               const std::vector<float>& input, int frames, bool hasInput,
                               int call) {
    std::vector<float> a = input;
    std::vector<float> b = input;
    const bool soundA = units[0]->process(a.data(), frames, hasInput);
    const bool soundB = units[1]->processPlain(b.data(), frames, hasInput);
    ASSERT_EQ(soundA, soundB) << "call " << call;
    for (int k = 0; k < 2 * frames; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a[k]), std::bit_cast<std::uint32_t>(b[k]))
            << "call " << call << " value " << k;
}

// Writes, validates (failing the test on a refusal), loads and creates units.
inline std::unique_ptr<Song> loadData(const SongData& data,
                                      BlockEncoding encoding = BlockEncoding::smallest) {
    std::vector<std::uint8_t> image = writeImage(data, encoding);
    if (auto error = validateImage(image)) ADD_FAILURE() << "image refused: " << error->text();
    auto song = loadSong(std::move(image));
    createUnits(*song);
    return song;
}

// Renders in 128-frame blocks like the player, keeping every block but the
// one in which the song ends; stops after `maxBlocks`.
inline std::vector<std::int16_t> renderSong(Song& song, std::size_t maxBlocks = 100000) {
    std::vector<std::int16_t> out;
    std::int16_t block[2 * framesPerBlock];
    for (std::size_t b = 0; b < maxBlocks; ++b) {
        renderFrames(song, block, framesPerBlock);
        if (song.songEnded) break;
        out.insert(out.end(), block, block + 2 * framesPerBlock);
    }
    return out;
}

// The whole song to its exact end, the frames of the block it ends in included
// (the player silences that block; renders and the C interface keep them).
inline std::vector<std::int16_t> renderSongToEnd(Song& song) {
    std::vector<std::int16_t> out;
    std::int16_t block[2 * framesPerBlock];
    while (song.songEnded == 0) {
        const int frames = renderFrames(song, block, framesPerBlock);
        out.insert(out.end(), block, block + 2 * frames);
    }
    return out;
}

// Records the engine's calls and writes a constant into its buffer.
class RecordingUnit : public Unit {
  public:
    struct Call {
        int frames;
        bool hasInput;
        float firstLeft;  // the buffer's first value as handed in
    };
    void init(const std::uint8_t*, std::size_t) override {}
    void update() override { updates.push_back(globalParams != nullptr ? globalParams[0] : 0xFF); }
    bool process(float* buffer, int frames, bool hasInput) override {
        calls.push_back({frames, hasInput, buffer[0]});
        if (!sounding) return false;
        for (int k = 0; k < 2 * frames; ++k)
            buffer[k] = (k % 2 == 0) ? left : right;
        return true;
    }
    std::vector<Call> calls;
    std::vector<std::uint8_t> updates;
    bool sounding = true;
    float left = 1000.0f;
    float right = -1000.0f;
};

// Replaces machine i's unit with a recording one and returns it.
inline RecordingUnit& record(Song& song, std::size_t i) {
    auto unit = std::make_unique<RecordingUnit>();
    RecordingUnit& ref = *unit;
    song.machines[i]->unit = std::move(unit);
    return ref;
}

}  // namespace lumbrisk::testing
