// Seeking by snapshots in the built-in song: from every section start and
// from random frames, forward and back, a seek gives the samples a render
// from the start gives; the up-front pass keeps the position and the
// auditioning; a tight memory budget widens the spacing; under a solo a seek
// plays on from the snapshot with the solo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "session/session.h"

using namespace lumbrisk;

namespace {

std::shared_ptr<const SongSource> builtinSource() {
    static const std::shared_ptr<const SongSource> source = [] {
        const std::string path = std::string(LUMBRISK_SONG_DIR) + "/lumbrisk.song";
        std::ifstream in(path, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        OpenRequest request;
        request.fileName = path;
        OpenFailure failure;
        auto s = SongSource::fromText(text, request, failure);
        if (s == nullptr) ADD_FAILURE() << failure.first().text;
        return s;
    }();
    return source;
}

std::unique_ptr<Session> openBuiltin() {
    OpenFailure failure;
    auto session = Session::open(builtinSource(), {}, failure);
    if (session == nullptr) ADD_FAILURE() << failure.first().text;
    return session;
}

// The whole song from the start, as the player takes it.
const std::vector<std::int16_t>& wholeSong() {
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> out;
        auto session = openBuiltin();
        std::int16_t block[2 * 128];
        while (const int got = session->renderBlock(block))
            out.insert(out.end(), block, block + 2 * got);
        return out;
    }();
    return samples;
}

std::uint64_t songFrames() {
    return wholeSong().size() / 2;
}

// `frames` frames from the session (fewer at the song's end).
std::vector<std::int16_t> take(Session& session, int frames) {
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames));
    out.resize(2 * static_cast<std::size_t>(session.render(out.data(), frames)));
    return out;
}

std::vector<std::int16_t> wholeSongAt(std::uint64_t frame, int frames) {
    const auto& all = wholeSong();
    const std::size_t from = std::min<std::size_t>(2 * frame, all.size());
    const std::size_t to = std::min<std::size_t>(from + 2 * static_cast<std::size_t>(frames), all.size());
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Every section start, frames on and off the block grid, and the last ones.
std::vector<std::uint64_t> seekTargets(const Session& session, int randomCount, unsigned seed) {
    std::vector<std::uint64_t> targets;
    for (const auto& section : session.source().sections().sections)
        targets.push_back(session.tempo().frameAtTick(section.tick));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::uint64_t> anywhere(0, songFrames() - 1);
    for (int i = 0; i < randomCount; ++i)
        targets.push_back(anywhere(rng));
    targets.push_back(songFrames() - 100);
    std::shuffle(targets.begin(), targets.end(), rng);  // forward and back
    return targets;
}

void expectSeeksLikeTheWholeSong(Session& session, const std::vector<std::uint64_t>& targets) {
    const bool prepared = session.seekPrepared();
    for (const std::uint64_t target : targets) {
        ASSERT_EQ(session.seek(target), target);
        ASSERT_EQ(session.position(), target);
        const auto got = take(session, 3000);
        ASSERT_EQ(got, wholeSongAt(target, 3000)) << "after a seek to frame " << target;
    }
    // No snapshot failed to restore (that would start the song again).
    EXPECT_EQ(session.seekPrepared(), prepared);
}

TEST(SnapshotSeek, LandsOnTheSamplesOfARenderFromTheStart) {
    auto session = openBuiltin();
    ASSERT_FALSE(wholeSong().empty());
    ASSERT_TRUE(session->prepareSeek());
    EXPECT_TRUE(session->seekPrepared());
    const SeekMeasure m = session->seekMeasure();
    EXPECT_GT(m.snapshots, 10u);
    EXPECT_LE(m.totalBytes, session->seekPlan().memoryBudget);
    const auto targets = seekTargets(*session, 24, 7);
    ASSERT_GT(targets.size(), 6u + 24u);
    expectSeeksLikeTheWholeSong(*session, targets);
    // Beyond the end: the end, and nothing more to play.
    EXPECT_EQ(session->seek(songFrames() + 5000), songFrames());
    EXPECT_TRUE(take(*session, 100).empty());
}

TEST(SnapshotSeek, WithoutThePassGoesBackByTheStartSnapshot) {
    auto session = openBuiltin();
    EXPECT_FALSE(session->seekPrepared());
    expectSeeksLikeTheWholeSong(*session, {300000, 1000, 0, 44100 * 3 + 17});
}

TEST(SnapshotSeek, ATightBudgetWidensTheSpacing) {
    auto session = openBuiltin();
    SeekPlan plan;
    plan.spacingFrames = 100 * 128 + 1;  // rounded up to whole blocks
    plan.memoryBudget = 24u << 20;
    session->setSeekPlan(plan);
    ASSERT_TRUE(session->prepareSeek());
    const SeekMeasure m = session->seekMeasure();
    EXPECT_LE(m.totalBytes, plan.memoryBudget);
    EXPECT_GT(m.spacingFrames, 101u * 128);
    EXPECT_EQ(m.spacingFrames % (101u * 128), 0u);  // doubled, and doubled again
    expectSeeksLikeTheWholeSong(*session, seekTargets(*session, 6, 11));
}

TEST(SnapshotSeek, ThePassKeepsThePositionAndTheAuditioning) {
    // Unmuted: the render goes on as if there had been no pass.
    auto plain = openBuiltin();
    EXPECT_EQ(take(*plain, 100001).size(), 2u * 100001);
    ASSERT_TRUE(plain->prepareSeek());
    EXPECT_EQ(plain->position(), 100001u);
    EXPECT_EQ(take(*plain, 5000), wholeSongAt(100001, 5000));
    take(*plain, 250000 - 105001);

    // Muted from the start, with the pass in between or not: the loudest
    // machine where the pass comes.
    int loudest = 1;
    for (int i = 1; i < plain->machineCount(); ++i)
        if (plain->level(i) > plain->level(loudest)) loudest = i;
    ASSERT_GT(plain->level(loudest), 0.0f);
    auto muted = openBuiltin();
    auto reference = openBuiltin();
    for (Session* s : {muted.get(), reference.get()}) {
        ASSERT_TRUE(s->setMuted(loudest, true));
        take(*s, 250000);
    }
    ASSERT_TRUE(muted->prepareSeek());
    EXPECT_TRUE(muted->muted(loudest));
    const auto got = take(*muted, 8000);
    EXPECT_EQ(got, take(*reference, 8000));
    EXPECT_NE(got, wholeSongAt(250000, 8000));  // the mute is heard
}

TEST(SnapshotSeek, UnderASoloPlaysOnFromTheSnapshotWithTheSolo) {
    constexpr std::uint64_t spacing = 64 * 128;
    SeekPlan plan;
    plan.spacingFrames = spacing;
    plan.memoryBudget = std::uint64_t{1} << 40;
    const int lead = *builtinSource()->findMachine("lead");
    auto session = openBuiltin();
    session->setSeekPlan(plan);
    ASSERT_TRUE(session->setSolo(lead, true));
    ASSERT_TRUE(session->prepareSeek());
    ASSERT_EQ(session->seekMeasure().spacingFrames, spacing);
    EXPECT_TRUE(session->solo(lead));
    for (const std::uint64_t target : {std::uint64_t{3000000}, std::uint64_t{1234567}}) {
        // The song unsoloed up to the snapshot, soloed from there.
        auto reference = openBuiltin();
        reference->seek(target / spacing * spacing);
        ASSERT_TRUE(reference->setSolo(lead, true));
        reference->seek(target);
        ASSERT_EQ(session->seek(target), target);
        const auto got = take(*session, 6000);
        EXPECT_EQ(got, take(*reference, 6000)) << target;
        EXPECT_NE(got, wholeSongAt(target, 6000)) << target;  // the solo is heard
    }
}

}  // namespace
