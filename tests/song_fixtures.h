// Helpers for tests: build images from `SongData`, load them, render them,
// and a recording unit that shows what the engine asked of a machine.
#pragma once

#include <gtest/gtest.h>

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

namespace lumbrisk::testing {

// A fingerprint of a render: 64-bit FNV-1a over the 16-bit samples (little
// endian), then the frame count.
struct RenderPrint {
    std::uint64_t hash = 0;
    std::size_t frames = 0;
};

inline RenderPrint fingerprint(const std::vector<std::int16_t>& samples) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    auto add = [&h](std::uint8_t byte) {
        h ^= byte;
        h *= 0x100000001B3ull;
    };
    for (std::int16_t s : samples) {
        add(static_cast<std::uint8_t>(s));
        add(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    const std::size_t frames = samples.size() / 2;
    for (int i = 0; i < 8; ++i)
        add(static_cast<std::uint8_t>(std::uint64_t{frames} >> (8 * i)));
    return {h, frames};
}

}  // namespace lumbrisk::testing
