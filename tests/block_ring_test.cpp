// The block ring: rendering ahead of the play position, the guard behind the
// playing block, message dispatch, the song's end, and the stop handshake.
#include "host/block_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host_fakes.h"

namespace lumbrisk::testing {
namespace {

// Long enough never to end in these tests: 64 ticks of 5512 frames.
constexpr std::uint32_t longSong = 64;

struct RingUnderTest {
    explicit RingUnderTest(std::unique_ptr<Song> s, WavDump* dump = nullptr)
        : engineSong(s.get()), song(Session::adopt(std::move(s))), ring(*song, device, dump) {}
    // What start-up does on the main thread, without the device and thread.
    void renderAhead() {
        for (int i = 0; i < blocksRenderedAhead; ++i)
            ring.renderBlock();
    }
    // Polls at `p` as the render thread does until it would sleep; returns
    // the polls that asked to go on at once.
    int pollUntilSleep(int p) {
        int again = 0;
        while (ring.serviceRing(p) == 1)
            ++again;
        return again;
    }
    Song* engineSong;  // the session's, to see where it stands
    std::unique_ptr<Session> song;
    FakeWaveOut device;
    BlockRing ring;
};

bool blockIsSilent(std::span<const std::int16_t> b) {
    for (std::int16_t s : b)
        if (s != 0) return false;
    return true;
}

TEST(BlockRing, RendersAheadThenTheTwoLastBlocksOnceThePlayBlockIsZero) {
    RingUnderTest t(countingSong(longSong));
    t.renderAhead();
    EXPECT_EQ(t.ring.writeBlock(), 254);
    EXPECT_EQ(t.ring.serviceRing(0), 1);  // renders 254
    EXPECT_EQ(t.ring.writeBlock(), 255);
    EXPECT_EQ(t.ring.serviceRing(0), 0);  // renders 255 and wraps
    EXPECT_EQ(t.ring.writeBlock(), 0);
    for (int b : {0, 253, 254, 255}) {
        SCOPED_TRACE(b);
        EXPECT_EQ(t.ring.block(b)[0], countedLeft(128 * b));
        EXPECT_EQ(t.ring.block(b)[2 * 127 + 1], -countedLeft(128 * b + 127));
    }
}

struct GuardCase {
    int w;  // where W is brought by polling two blocks behind it
    int p;
    int wAfter;
    int result;
};

class BlockRingGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(BlockRingGuard, RendersOnlyOutsideTheTwoBlocksBehindThePlayBlock) {
    const GuardCase c = GetParam();
    RingUnderTest t(countingSong(longSong));
    t.renderAhead();
    t.pollUntilSleep(0);
    t.pollUntilSleep(c.w + 2);
    ASSERT_EQ(t.ring.writeBlock(), c.w);
    EXPECT_EQ(t.ring.serviceRing(c.p), c.result);
    EXPECT_EQ(t.ring.writeBlock(), c.wAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRingGuard,
                         ::testing::Values(GuardCase{10, 12, 10, 0},  // the guard is full
                                           GuardCase{9, 12, 10, 0},   // one block, then sleep
                                           GuardCase{8, 12, 9, 1},    // one block, poll again
                                           GuardCase{12, 12, 12, 0},  // W is the playing block
                                           GuardCase{13, 12, 14, 1},  // W above P: a lap behind
                                           GuardCase{100, 3, 101, 1}));

TEST(BlockRing, SteadyStateKeepsWTwoBlocksBehindThePlayBlockAcrossTheWrap) {
    RingUnderTest t(countingSong(longSong));
    t.renderAhead();
    t.pollUntilSleep(0);
    std::int64_t rendered = 256;
    for (int p = 7; p < 600; p += 7) {
        const int play = p % 256;
        const int before = t.ring.writeBlock();
        t.pollUntilSleep(play);
        const int w = t.ring.writeBlock();
        EXPECT_EQ(w, (play + 254) % 256) << "at P = " << play;
        rendered += (w - before + 256) % 256;
        // Block k of the song sits in ring block k mod 256.
        EXPECT_EQ(t.ring.block((w + 255) % 256)[0], countedLeft(128 * (rendered - 1)));
    }
}

TEST(BlockRing, TheEndBlockIsSilenceCarryingTheEndMessageAndIsNotDumped) {
    TempDir dir;
    WavDump dump;
    std::string why;
    ASSERT_TRUE(dump.open((dir.path() / "dump.wav").string(), why)) << why;
    // Two ticks of 5512 frames: the song ends 16 frames into block 86.
    RingUnderTest t(countingSong(2), &dump);
    t.renderAhead();
    EXPECT_EQ(t.ring.writeBlock(), 86);
    EXPECT_EQ(t.ring.block(85)[2 * 127], countedLeft(85 * 128 + 127));
    EXPECT_TRUE(blockIsSilent(t.ring.block(86)));
    EXPECT_EQ(t.ring.messageSlot(86), SongEndMessage);
    EXPECT_EQ(dump.dumpBytes(), 86u * blockBytes);

    int heard = 0;
    t.ring.setFinishListener([&] { ++heard; });
    // Every poll renders the end block again while W is above P.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.ring.serviceRing(0), 1);
    EXPECT_EQ(t.ring.serviceRing(86), 0);  // the end block is playing
    EXPECT_FALSE(t.ring.playbackFinished());
    EXPECT_EQ(t.ring.messageSlot(86), SongEndMessage);
    EXPECT_EQ(t.ring.serviceRing(87), 0);  // played past it
    EXPECT_TRUE(t.ring.playbackFinished());
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(t.ring.messageSlot(86), 0);
    EXPECT_EQ(t.ring.dispatchBlock(), 87);
    // Further down the ring the end block is silenced and marked once more.
    EXPECT_EQ(t.ring.serviceRing(100), 1);
    EXPECT_EQ(t.ring.writeBlock(), 86);
    EXPECT_EQ(t.ring.messageSlot(86), SongEndMessage);
    EXPECT_TRUE(blockIsSilent(t.ring.block(86)));
    EXPECT_EQ(dump.dumpBytes(), 86u * blockBytes);
}

TEST(BlockRing, AfterTheEndThePlayedBlocksGoSilentSoNothingOldIsReplayed) {
    // Eight ticks: the song ends in block 344, ring block 88, on the second lap.
    RingUnderTest t(countingSong(8));
    t.renderAhead();
    t.pollUntilSleep(0);
    t.pollUntilSleep(50);
    for (int i = 0; i < 60; ++i)
        t.ring.serviceRing(100);
    ASSERT_EQ(t.ring.writeBlock(), 88);
    ASSERT_EQ(t.ring.messageSlot(88), SongEndMessage);
    auto silent = [&](int from, int to) {
        for (int b = from; b < to; ++b)
            if (!blockIsSilent(t.ring.block(b))) return false;
        return true;
    };
    auto sounding = [&](int from, int to) {
        for (int b = from; b < to; ++b)
            if (blockIsSilent(t.ring.block(b))) return false;
        return true;
    };
    EXPECT_TRUE(silent(88, 100));     // the end block, and what the device played last lap
    EXPECT_TRUE(sounding(100, 256));  // still to be played
    EXPECT_TRUE(sounding(0, 88));
    t.ring.serviceRing(200);
    EXPECT_TRUE(silent(100, 200));
    EXPECT_TRUE(sounding(200, 256));
}

TEST(BlockRing, SlotsUpToBlock255AreDispatchedWhenThePlayBlockWraps) {
    // One tick of 32666 frames: the song ends in block 255.
    RingUnderTest t(countingSong(1, 81, 1));
    t.renderAhead();
    EXPECT_EQ(t.ring.serviceRing(0), 1);
    EXPECT_EQ(t.ring.serviceRing(0), 1);
    ASSERT_EQ(t.ring.writeBlock(), 255);
    ASSERT_EQ(t.ring.messageSlot(255), SongEndMessage);
    t.ring.serviceRing(250);
    t.ring.serviceRing(255);
    EXPECT_FALSE(t.ring.playbackFinished());
    t.ring.serviceRing(3);  // R = 255 > P: slots 255, then 0 ... 2
    EXPECT_TRUE(t.ring.playbackFinished());
    for (int b = 0; b < 255; ++b)
        EXPECT_EQ(t.ring.messageSlot(b), 0) << b;
}

TEST(BlockRing, SlotsBelowThePlayBlockAreDispatchedAfterTheWrapToo) {
    // One tick of 176 frames: the song ends in block 1.
    RingUnderTest t(countingSong(1, 300, 50));
    int heard = 0;
    t.ring.setFinishListener([&] { ++heard; });
    t.renderAhead();
    ASSERT_EQ(t.ring.writeBlock(), 1);
    t.ring.serviceRing(250);  // dispatches block 1, then marks it again
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(t.ring.messageSlot(1), SongEndMessage);
    t.ring.serviceRing(5);  // R = 250 > P: 250 ... 255, then 0 ... 4
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(t.ring.dispatchBlock(), 5);
}

TEST(BlockRing, OtherMessagesAreClearedWithoutEffect) {
    RingUnderTest t(countingSong(2));
    t.renderAhead();  // W stays on the end block 86
    t.ring.postBlockMessage(17);
    t.ring.serviceRing(87);
    EXPECT_FALSE(t.ring.playbackFinished());
    EXPECT_EQ(t.ring.messageSlot(86), 0);
}

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(BlockRingPlayback, FinishesWhenTheDeviceHasPlayedTheEndBlockThenStopsAndPatchesTheDump) {
    TempDir dir;
    const auto path = dir.path() / "dump.wav";
    WavDump dump;
    std::string why;
    ASSERT_TRUE(dump.open(path.string(), why)) << why;
    RingUnderTest t(countingSong(2), &dump);
    std::atomic<int> heard{0};
    t.ring.setFinishListener([&] { ++heard; });
    ASSERT_EQ(t.ring.start(), 0);
    EXPECT_TRUE(t.ring.playbackReady());
    EXPECT_EQ(t.device.ring.size(), 256u * 256);
    EXPECT_EQ(t.device.writes, 0);
    t.ring.startPlayback();
    EXPECT_EQ(t.device.writes, 1);
    t.device.frames = 86 * 128 + 64;  // inside the end block
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(t.ring.playbackFinished());
    t.device.frames = 87 * 128;
    ASSERT_TRUE(waitFor([&] { return t.ring.playbackFinished(); }));
    EXPECT_GE(heard, 1);
    t.ring.stopPlayback();
    EXPECT_EQ(t.ring.renderThreadState(), RenderThreadState::Stopped);
    EXPECT_EQ(t.device.resets, 1);
    EXPECT_EQ(t.device.closes, 1);

    const auto bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 44u + 86 * 512);
    EXPECT_EQ(u32At(bytes, 4), 86u * 512 + 36);
    EXPECT_EQ(u32At(bytes, 40), 86u * 512);
    for (int b = 0; b < 86; ++b) {
        const std::size_t at = 44 + 512 * b + 4 * 5;  // frame 5 of block b, left
        EXPECT_EQ(static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8)),
                  countedLeft(128 * b + 5));
    }
    t.ring.stopPlayback();  // a second stop does nothing
    EXPECT_EQ(t.device.resets, 1);
}

TEST(BlockRingPlayback, StopReturnsWhileTheThreadPollsOnAnEndedSong) {
    RingUnderTest t(countingSong(2));
    ASSERT_EQ(t.ring.start(), 0);
    t.ring.startPlayback();
    // W = 86 is above P = 10: the thread polls without sleeping, and after
    // the reset P = 0 keeps it so.
    t.device.frames = 10 * 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.ring.stopPlayback();
    EXPECT_EQ(t.ring.renderThreadState(), RenderThreadState::Stopped);
    EXPECT_EQ(t.device.closes, 1);
}

TEST(BlockRingPlayback, StopWithoutPlaybackStartedStillEndsTheThread) {
    RingUnderTest t(countingSong(longSong));
    ASSERT_EQ(t.ring.start(), 0);
    // At P = 0 the first two polls render blocks 254 and 255, the third sleeps.
    ASSERT_TRUE(waitFor([&] { return t.device.polls >= 3; }));
    t.ring.stopPlayback();
    EXPECT_EQ(t.ring.writeBlock(), 0);
    EXPECT_EQ(t.ring.renderThreadState(), RenderThreadState::Stopped);
    EXPECT_EQ(t.device.writes, 0);
}

struct DeviceFailure {
    const char* what;
    int openResult;
    int prepareResult;
    int closes;
};

class BlockRingDeviceFailure : public ::testing::TestWithParam<DeviceFailure> {};

TEST_P(BlockRingDeviceFailure, ReturnsTheCodeWithNothingRenderedAndNothingToStop) {
    const DeviceFailure f = GetParam();
    RingUnderTest t(countingSong(longSong));
    t.device.openResult = f.openResult;
    t.device.prepareResult = f.prepareResult;
    EXPECT_EQ(t.ring.start(), f.openResult != 0 ? f.openResult : f.prepareResult);
    EXPECT_EQ(t.ring.errorText(), "the fake device says no");
    EXPECT_FALSE(t.ring.playbackReady());
    EXPECT_EQ(t.ring.writeBlock(), 0);
    EXPECT_EQ(t.engineSong->currentTick, 0u);
    t.ring.startPlayback();
    t.ring.stopPlayback();
    EXPECT_EQ(t.device.writes, 0);
    EXPECT_EQ(t.device.resets, 0);
    EXPECT_EQ(t.device.closes, f.closes);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRingDeviceFailure,
                         ::testing::Values(DeviceFailure{"open", 3, 0, 0},
                                           DeviceFailure{"prepare", 0, 11, 1}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace lumbrisk::testing
