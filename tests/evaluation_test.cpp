// Pulling the graph: shared machines, silent and muted inputs, the final mix.
#include "engine/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "song_fixtures.h"

using namespace lumbrisk;
using namespace lumbrisk::testing;

namespace {

TEST(Evaluation, ConversionClipsAndTruncates) {
    const std::pair<float, std::int16_t> cases[] = {
        {-32768.0f, -32768}, {32767.0f, 32767},   {-32768.5f, -32768}, {32768.0f, 32767},
        {32767.9f, 32767},   {-32767.5f, -32767}, {1.9f, 1},           {-1.9f, -1},
        {-0.9f, 0},          {INFINITY, 32767},   {-INFINITY, -32768}, {NAN, 0},
    };
    for (auto [x, expected] : cases)
        EXPECT_EQ(toSample16(x), expected) << x;
}

// Machines 1 and 2 are outputs that both take machine 3 as input.
SongData sharedSong() {
    // singleMachineSong supplies machine 1 on the master; machines 2 and 3 are added, and machines
    // 1 and 2 both read machine 3, with gains 1 and 0.5.
    SongData data = singleMachineSong(spanType, 0, 100);
    data.master.outputs.push_back({2, 1.0f, 1.0f});
    data.machines.push_back(newMachine(spanType));
    data.machines.push_back(newMachine(spanType));
    data.machines[0].inputs = {{3, 1.0f, 0}};
    data.machines[1].inputs = {{3, 0.5f, 0}};
    return data;
}

// The shared source is processed once for both readers, which see 1000 and 500, its first left
// sample times each input gain. The two outputs are set not sounding, so the mix is zero;
// profileSamples counts 1 per call for them and 128 for the source.
TEST(Evaluation, ASharedMachineIsProcessedOncePerChunk) {
    auto song = loadData(sharedSong());
    RecordingUnit& source = record(*song, 3);
    RecordingUnit& a = record(*song, 1);
    RecordingUnit& b = record(*song, 2);
    a.sounding = b.sounding = false;
    std::int16_t out[2 * 128];
    renderFrames(*song, out, 128);
    EXPECT_EQ(source.calls.size(), 1u);
    ASSERT_EQ(a.calls.size(), 1u);
    ASSERT_EQ(b.calls.size(), 1u);
    EXPECT_TRUE(a.calls[0].hasInput);
    EXPECT_EQ(a.calls[0].firstLeft, 1000.0f);
    EXPECT_EQ(b.calls[0].firstLeft, 500.0f);
    // Silent outputs count one sample per call, the source its frames.
    EXPECT_EQ(song->machines[1]->profileSamples, 1.0);
    EXPECT_EQ(song->machines[3]->profileSamples, 128.0);
    EXPECT_EQ(song->machines[0]->profileSamples, 0.0);
    EXPECT_EQ(out[0], 0);
}

// Three ways an input goes quiet: the source not sounding, the source muted, or a zero input gain.
// In each the source is still processed once, yet machine 1 sees no input.
TEST(Evaluation, InputsThatDoNotSoundLeaveNoInput) {
    for (int variant = 0; variant < 3; ++variant) {
        auto song = loadData(sharedSong());
        RecordingUnit& source = record(*song, 3);
        RecordingUnit& a = record(*song, 1);
        if (variant == 0) source.sounding = false;
        if (variant == 1) song->machines[3]->muted = 1;
        if (variant == 2) song->machines[1]->inputGains[0] = 0.0f;
        std::int16_t out[2 * 16];
        renderFrames(*song, out, 16);
        ASSERT_EQ(source.calls.size(), 1u) << variant;  // still evaluated
        ASSERT_EQ(a.calls.size(), 1u);
        EXPECT_FALSE(a.calls[0].hasInput) << variant;
    }
}

// Each master output has separate left and right gains; machine 3 is muted, so it is processed but
// left out of the mix.
TEST(Evaluation, OutputsAreMixedWithSeparateGains) {
    SongData data = singleMachineSong(spanType, 0, 100);
    data.master.outputs = {{1, 1.0f, 0.5f}, {2, -1.0f, 2.0f}, {3, 1.0f, 1.0f}};
    data.machines.push_back(newMachine(spanType));
    data.machines.push_back(newMachine(spanType));
    auto song = loadData(data);
    RecordingUnit& one = record(*song, 1);
    RecordingUnit& two = record(*song, 2);
    RecordingUnit& three = record(*song, 3);
    one.left = 1000.0f;
    one.right = 1000.0f;
    two.left = 10.0f;
    two.right = 20000.0f;  // pushes the right channel past full scale
    song->machines[3]->muted = 1;
    std::int16_t out[2 * 4];
    renderFrames(*song, out, 4);
    EXPECT_EQ(three.calls.size(), 1u);  // muted outputs are evaluated, not mixed
    // Each output's sample is scaled by 0.9 and its left gain and summed in float in output order:
    // 900 - 9 = 891.
    const float left = static_cast<float>(static_cast<float>(0.0 + 0.9 * 1000.0) + -0.9 * 10.0);
    EXPECT_EQ(out[0], static_cast<std::int16_t>(left));
    // Right: 0.9·(1000·0.5 + 20000·2) = 36450, clipped to 32767.
    EXPECT_EQ(out[1], 32767);
}

// With no master outputs renderFrames still returns the 8 frames asked for, overwrites the buffer
// with zeros and never calls the machine.
TEST(Evaluation, NoOutputsRenderSilence) {
    SongData data = singleMachineSong(spanType, 0, 10);
    data.master.outputs.clear();
    auto song = loadData(data);
    RecordingUnit& unit = record(*song, 1);
    std::int16_t out[2 * 8];
    std::fill(std::begin(out), std::end(out), 5);
    EXPECT_EQ(renderFrames(*song, out, 8), 8);
    for (std::int16_t s : out)
        EXPECT_EQ(s, 0);
    EXPECT_TRUE(unit.calls.empty());  // unreachable machines are never evaluated
}

}  // namespace
