// Test doubles for the player: a wave device whose position the test moves,
// a unit whose output counts frames, and songs built around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/wave_out.h"
#include "song_fixtures.h"

namespace lumbrisk::testing {

class FakeWaveOut final : public WaveOut {
  public:
    int open() override {
        ++opens;
        return openResult;
    }
    int prepare(std::span<const std::int16_t> r) override {
        ring = r;
        return prepareResult;
    }
    void write() override {
        frames = 0;
        ++writes;
    }
    std::uint64_t position() override {
        ++polls;
        return frames.load();
    }
    void reset() override {
        frames = 0;
        ++resets;
    }
    void close() override { ++closes; }
    std::string errorText() const override { return "the fake device says no"; }

    int openResult = 0;
    int prepareResult = 0;
    std::span<const std::int16_t> ring;
    std::atomic<std::uint64_t> frames{0};
    std::atomic<int> opens{0}, writes{0}, resets{0}, closes{0}, polls{0};
};

// Writes frame n of the song as left n, right -n (modulo 30000), so every
// block of the output tells which frames it holds.
class CountingUnit final : public Unit {
  public:
    void init(const std::uint8_t*, std::size_t) override {}
    void update() override {}
    bool process(float* buffer, int frames, bool) override {
        for (int k = 0; k < frames; ++k, ++next) {
            buffer[2 * k] = static_cast<float>(next % 30000);
            buffer[2 * k + 1] = -static_cast<float>(next % 30000);
        }
        return true;
    }
    std::int64_t next = 0;
};

inline std::int16_t countedLeft(std::int64_t frame) {
    return static_cast<std::int16_t>(frame % 30000);
}

// `ticks` ticks at `bpm` beats of `tpb` ticks: 2646000 / (bpm x tpb) frames a tick.
inline SongData countingSongData(std::uint32_t ticks, std::uint16_t bpm, std::uint8_t tpb) {
    return singleMachineSong(spanType, 0, ticks, bpm, tpb);
}

inline std::unique_ptr<Song> countingSong(std::uint32_t ticks, std::uint16_t bpm = 120,
                                          std::uint8_t tpb = 4) {
    auto song = loadData(countingSongData(ticks, bpm, tpb));
    song->machines[1]->unit = std::make_unique<CountingUnit>();
    // The loader scales the output gains; unit gains let the count through as it is.
    song->outputs[0].gainLeft = song->outputs[0].gainRight = 1.0f;
    return song;
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A fresh directory under the system's temporary one, removed at the end.
class TempDir {
  public:
    TempDir() {
        // create_directory fails on a name that exists: the one it makes is ours.
        std::random_device seed;
        std::mt19937_64 names(seed());
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("lumbrisk-" + std::to_string(names() % 1000000000000));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace lumbrisk::testing
