// The song session as the C interface hands it on: auditioning (mute, solo
// of a source and of an effect), the arrangement (bar, sections), the
// compiler's warnings, the bounds on what an opened song may ask, and the
// one tempo map against the sequencer itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "api/lumbrisk.h"
#include "engine/factory.h"
#include "engine/image_writer.h"
#include "session/session.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/tempo_map.h"
#include "engine/unit_type.h"
#include "platform/process.h"

using namespace lumbrisk;
namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr close a song through lumbrisk_close when the handle leaves scope.
struct SongCloser {
    void operator()(lumbrisk_song* s) const { lumbrisk_close(s); }
};
using SongHandle = std::unique_ptr<lumbrisk_song, SongCloser>;

// Opens the text under the name "test.song", which is the name warning messages carry. On failure
// it records the interface's last error and still returns the empty handle, so callers can test
// it.
SongHandle openText(const std::string& text) {
    SongHandle song(lumbrisk_open_bytes(text.data(), text.size(), "test.song"));
    if (!song) ADD_FAILURE() << lumbrisk_last_error();
    return song;
}

// Renders 500 frames at a time until a call returns 0, the song's end, and keeps the interleaved
// stereo, two values per frame.
std::vector<std::int16_t> renderAll(lumbrisk_song* song) {
    std::vector<std::int16_t> out;
    std::int16_t chunk[2 * 500];
    while (const int got = lumbrisk_render(song, chunk, 500))
        out.insert(out.end(), chunk, chunk + 2 * got);
    return out;
}

// An empty vector also counts as silent.
bool silent(const std::vector<std::int16_t>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == 0; });
}

// A tone heard dry and through a panner; `outputs` says which of the two
// reach the mix. Three beats to a bar; the second section starts at bar 2.
std::string auditionSong(const std::string& outputs) {
    // Two machines follow the master: beep at index 1 and pan at index 2, which feeds on half of
    // beep. The sequence plays the one-row pattern at bars 1 and 2 and stops at bar 3.
    return "tempo 120 4\n"
           "beatsPerBar 3\n"
           "section intro 1:1\n"
           "section drop 2:1\n"
           "machine beep samplegen tracks 1\n"
           "  program\n"
           "    Generate mode sine freq0 440 freq1 440 length 3000 slot 0\n"
           "    end\n"
           "  end\n"
           "end\n"
           "machine pan span\n"
           "  pan 20\n"
           "  input beep 0.5\n"
           "end\n" +
           outputs +
           "pattern beep hit\n"
           "  columns trigger volume\n"
           "  1 100\n"
           "end\n"
           "sequence beep\n"
           "  1:1 play hit\n"
           "  2:1 play hit\n"
           "  3:1 stop\n"
           "end\n";
}

// The three output sets that give the full mix and the two references the auditioning cases are
// compared with.
const std::string both = "output beep 1 1\noutput pan 1 0.75\n";
const std::string dryOnly = "output beep 1 1\n";
const std::string wetOnly = "output pan 1 0.75\n";

}  // namespace

// The references must differ from one another and the full mix must not be silent. Otherwise an
// expected output could match for the wrong reason.
TEST(SessionAuditioning, MuteAndSoloHearWhatTheyName) {
    const std::vector<std::int16_t> full = renderAll(openText(auditionSong(both)).get());
    const std::vector<std::int16_t> dry = renderAll(openText(auditionSong(dryOnly)).get());
    const std::vector<std::int16_t> wet = renderAll(openText(auditionSong(wetOnly)).get());
    ASSERT_FALSE(silent(full));
    ASSERT_NE(dry, full);
    ASSERT_NE(wet, full);

    struct Case {
        const char* name;
        std::vector<int> mutes, solos;
        const std::vector<std::int16_t>* expected;  // null: silence
    };
    // Machine 1 is the tone and machine 2 is the panner. Soloing a source keeps what it feeds,
    // while soloing the effect drops the dry tone.
    const Case cases[] = {
        {"nothing", {}, {}, &full},
        {"mute the source", {1}, {}, nullptr},
        {"mute the effect", {2}, {}, &dry},
        // The effect's output only, not the dry tone that feeds it.
        {"solo the effect", {}, {2}, &wet},
        // A source with everything it feeds.
        {"solo the source", {}, {1}, &full},
        {"solo both", {}, {1, 2}, &full},
        {"solo the effect, mute its source", {1}, {2}, nullptr},
    };
    // Each case starts from a freshly opened song, so no flags carry over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongHandle song = openText(auditionSong(both));
        for (int m : c.mutes)
            ASSERT_EQ(lumbrisk_set_machine_muted(song.get(), m, 1), 1);
        for (int m : c.solos)
            ASSERT_EQ(lumbrisk_set_machine_solo(song.get(), m, 1), 1);
        // Each getter reports 1 exactly for the machines the case set and 0 for the rest, which is
        // what std::count of that machine in the list gives.
        for (int m = 1; m < 3; ++m) {
            EXPECT_EQ(lumbrisk_machine_muted(song.get(), m),
                      std::count(c.mutes.begin(), c.mutes.end(), m));
            EXPECT_EQ(lumbrisk_machine_solo(song.get(), m),
                      std::count(c.solos.begin(), c.solos.end(), m));
        }
        const std::vector<std::int16_t> heard = renderAll(song.get());
        // Auditioning changes what is heard, never how many frames the song lasts.
        ASSERT_EQ(heard.size(), full.size());
        if (c.expected == nullptr)
            EXPECT_TRUE(silent(heard));
        else
            EXPECT_EQ(heard, *c.expected);
        // Undone and played again from the start, it is the whole song again.
        for (int m : c.mutes)
            lumbrisk_set_machine_muted(song.get(), m, 0);
        for (int m : c.solos)
            lumbrisk_set_machine_solo(song.get(), m, 0);
        // Seeking to frame 0 returns 0, and with the flags cleared the whole song renders again.
        EXPECT_EQ(lumbrisk_seek(song.get(), 0), 0u);
        EXPECT_EQ(renderAll(song.get()), full);
    }
}

// Only machines 1 and 2 exist to audition here: the indices -1, 0, 3 and 1000 are all refused with
// 0, and so is a null song.
TEST(SessionAuditioning, ReachesOnlyTheSongsMachines) {
    SongHandle song = openText(auditionSong(both));
    for (int index : {-1, 0, 3, 1000}) {
        EXPECT_EQ(lumbrisk_set_machine_muted(song.get(), index, 1), 0) << index;
        EXPECT_EQ(lumbrisk_set_machine_solo(song.get(), index, 1), 0) << index;
        EXPECT_EQ(lumbrisk_machine_muted(song.get(), index), 0) << index;
    }
    EXPECT_EQ(lumbrisk_set_machine_muted(nullptr, 1, 1), 0);
    EXPECT_EQ(lumbrisk_machine_solo(nullptr, 1), 0);
}

TEST(SessionArrangement, BarSectionsAndWarningsOfTheText) {
    SongHandle song = openText(auditionSong(both));
    EXPECT_EQ(lumbrisk_beats_per_bar(song.get()), 3);
    // Section names and start frames come by index in the text's order, and an index outside
    // 0..count-1 gives null.
    ASSERT_EQ(lumbrisk_section_count(song.get()), 2);
    EXPECT_STREQ(lumbrisk_section_name(song.get(), 0), "intro");
    EXPECT_STREQ(lumbrisk_section_name(song.get(), 1), "drop");
    EXPECT_EQ(lumbrisk_section_start_frame(song.get(), 0), 0u);
    // Bar 2 of three beats of four ticks of 5512 frames.
    EXPECT_EQ(lumbrisk_section_start_frame(song.get(), 1), 12u * 5512u);
    EXPECT_EQ(lumbrisk_section_name(song.get(), 2), nullptr);
    EXPECT_EQ(lumbrisk_section_name(song.get(), -1), nullptr);
    EXPECT_EQ(lumbrisk_warning_count(song.get()), 0);

    // A room whose size is the no-change marker: it compiles, with a warning.
    const std::string warned = auditionSong(both) +
                               "machine room sreverb\n"
                               "  roomSize 0 wet 64\n"
                               "  input beep\n"
                               "end\n"
                               "output room 1 1\n";
    SongHandle room = openText(warned);
    ASSERT_GE(lumbrisk_warning_count(room.get()), 1);
    int found = -1;
    for (int i = 0; i < lumbrisk_warning_count(room.get()); ++i)
        if (std::string(lumbrisk_warning(room.get(), i)).find("no-change marker of roomSize") !=
            std::string::npos)
            found = i;
    ASSERT_GE(found, 0);
    const int roomLine = 27;  // "  roomSize 0 wet 64"
    EXPECT_EQ(lumbrisk_warning_line(room.get(), found), roomLine);
    EXPECT_EQ(lumbrisk_warning_column(room.get(), found), 12);
    // rfind at position 0 checks that the message starts with the file:line:column prefix.
    EXPECT_EQ(std::string(lumbrisk_warning(room.get(), found)).rfind("test.song:27:12: warning: ", 0),
              0u);
    EXPECT_EQ(lumbrisk_warning(room.get(), 99), nullptr);
    EXPECT_EQ(lumbrisk_warning_line(room.get(), -1), 0);

    // An image says nothing of bars, sections or warnings.
    SongHandle image(lumbrisk_open_builtin());
    // The built-in song is checked only if it opens.
    if (image) {
        EXPECT_EQ(lumbrisk_warning_count(image.get()), 0);
    }
}

// ---- bounds on what a song asks ---------------------------------------------------

namespace {

// Valid song text of `count` delay machines, each holding about a megabyte.
std::string delays(int count) {
    // Only d0 is routed to the output, but every machine is part of the song that is opened.
    std::string text = "tempo 120 4\n";
    for (int i = 0; i < count; ++i)
        text += "machine d" + std::to_string(i) + " vardelay\nend\n";
    text += "output d0 1 1\n";
    return text;
}

// Puts back the C interface's bounds as they are before any call.
struct LimitsReset {
    // Restores the defaults in the destructor, so the bounds come back even when an ASSERT leaves
    // the test early.
    ~LimitsReset() {
        const OpenLimits defaults = OpenLimits::outsideDefaults();
        lumbrisk_set_open_limits(defaults.maxCostSeconds, defaults.maxMemoryBytes);
    }
};

}  // namespace

// The budget is 100 MiB (100 << 20). Five hundred delays exceed it and are refused with an error
// naming memory, while twenty fit. Passing 0 for both bounds lifts them.
TEST(SessionBounds, AMemoryBudgetRefusesTheSongAboveIt) {
    LimitsReset reset;
    const std::string text = delays(500);
    lumbrisk_set_open_limits(0, std::uint64_t{100} << 20);
    SongHandle refused(lumbrisk_open_text(text.data(), text.size(), "delays.song"));
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(std::string(lumbrisk_last_error()).find("memory"), std::string::npos)
        << lumbrisk_last_error();
    // The same budget holds a few of them.
    const std::string few = delays(20);
    SongHandle small(lumbrisk_open_text(few.data(), few.size(), "few.song"));
    EXPECT_NE(small, nullptr) << lumbrisk_last_error();
    // Overridden, the big one opens.
    lumbrisk_set_open_limits(0, 0);
    SongHandle allowed(lumbrisk_open_text(text.data(), text.size(), "delays.song"));
    EXPECT_NE(allowed, nullptr) << lumbrisk_last_error();
}

// A cost bound of a millionth of a second is below what the audition song needs, so opening it
// fails with an error naming processor seconds.
TEST(SessionBounds, ACostBoundRefusesALongSong) {
    LimitsReset reset;
    const std::string text = auditionSong(both);
    lumbrisk_set_open_limits(1e-6, 0);
    SongHandle refused(lumbrisk_open_text(text.data(), text.size(), "test.song"));
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(std::string(lumbrisk_last_error()).find("processor seconds"), std::string::npos)
        << lumbrisk_last_error();
    lumbrisk_set_open_limits(0, 0);
    EXPECT_NE(SongHandle(lumbrisk_open_text(text.data(), text.size(), "test.song")), nullptr);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The embedding program meets the memory running out as a refusal, not as
// its end: the example program opens the delays under a 300 MB address space.
TEST(SessionBounds, RunningOutOfMemoryIsARefusalNotACrash) {
    // The directory name carries the run's random seed.
    const fs::path dir =
        fs::temp_directory_path() /
        ("lumbrisk-bounds-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);
    std::ofstream(dir / "delays.song") << delays(500);
    // ulimit -v 300000 caps the child shell's virtual memory at 300000 KiB. The example program's
    // standard error goes to the errors file, which is read after it exits.
    const std::string command = "ulimit -v 300000; " + std::string(LUMBRISK_EXAMPLE_RENDER_BIN) +
                                " " + (dir / "out.wav").string() + " " +
                                (dir / "delays.song").string() + " 1 2>" +
                                (dir / "errors").string();
    // commandExitStatus turns the result of std::system into the program's exit status, and that
    // status is expected to be 2.
    const int status = commandExitStatus(std::system(command.c_str()));
    std::ifstream in(dir / "errors");
    const std::string errors{std::istreambuf_iterator<char>(in), {}};
    // The directory is removed before the expectations, so a failure does not leave it behind.
    fs::remove_all(dir);
    EXPECT_EQ(status, 2) << errors;
    EXPECT_NE(errors.find("render_song: not enough memory"), std::string::npos) << errors;
}
#endif

// ---- the tempo map against the sequencer ------------------------------------------

namespace {

// Plays the master's lane through the sequencer itself, tick by tick, and
// checks the map's every answer on the way.
void expectMapFollowsSequencer(const SongData& data) {
    // The map is built from the loaded song before units exist and before any tick is started.
    auto song = loadSong(writeImage(data));
    const TempoMap map(*song);
    createUnits(*song);
    std::uint64_t frame = 0;
    double beat = 0;
    std::uint32_t tick = 0;
    // startTick returns false once the song is over. Each tick runs from `frame` for
    // samplesPerTick frames, so both its first and its last frame must map back to the same tick.
    for (; startTick(*song); ++tick) {
        ASSERT_EQ(map.frameAtTick(tick), frame) << "tick " << tick;
        ASSERT_EQ(map.tickAt(frame), tick) << "frame " << frame;
        ASSERT_EQ(map.tempoAt(frame).tickFrames, song->samplesPerTick) << "tick " << tick;
        const std::uint64_t next = frame + static_cast<std::uint64_t>(song->samplesPerTick);
        ASSERT_EQ(map.tickAt(next - 1), tick) << "frame " << next - 1;
        // The beat is accumulated as 1/ticksPerBeat per tick, so the tolerance grows with the
        // beat.
        ASSERT_NEAR(map.beatAt(frame), beat, 1e-6 * (1 + beat));
        beat += 1.0 / map.tempoAt(frame).ticksPerBeat;
        frame = next;
    }
    // Past the end, tickAt stays at songLength even 2^40 frames on, and frameAtTick stays at the
    // length in frames.
    EXPECT_EQ(tick, data.songLength);
    EXPECT_EQ(map.lengthFrames(), frame);
    EXPECT_EQ(map.tickAt(frame), data.songLength);
    EXPECT_EQ(map.tickAt(frame + (std::uint64_t{1} << 40)), data.songLength);
    EXPECT_EQ(map.frameAtTick(std::uint64_t{data.songLength} + 5), frame);
}

// Builds a random song whose only sequence events are on the master lane: start tempo, patterns of
// tempo rows, and up to 29 events.
SongData tempoLaneSong(std::mt19937& random, std::uint32_t length) {
    SongData data;
    data.master.beatsPerMinute = static_cast<std::uint16_t>(60 + random() % 200);
    data.master.ticksPerBeat = static_cast<std::uint8_t>(1 + random() % 16);
    data.machines.push_back(newMachine(static_cast<std::uint8_t>(UnitType::span)));
    data.master.outputs.push_back({1, 1.0f, 1.0f});
    const int patterns = 1 + static_cast<int>(random() % 4);
    for (int p = 0; p < patterns; ++p) {
        PatternData pattern;
        const int rows = 1 + static_cast<int>(random() % 40);
        for (int r = 0; r < rows; ++r) {
            // Some rows leave a field or both to the start tempo.
            const auto bpm = static_cast<std::uint16_t>(random() % 5 == 0 ? 0xFFFF : 30 + random() % 300);
            const auto tpb = static_cast<std::uint8_t>(random() % 5 == 0 ? 0xFF : 1 + random() % 32);
            pattern.rows.push_back(newTempoRow(bpm, tpb));
        }
        data.master.patterns.push_back(pattern);
    }
    SequenceTrackData lane;
    lane.machine = 0;
    const int events = static_cast<int>(random() % 30);
    for (int e = 0; e < events; ++e) {
        // Event ticks run up to length + 9, so some of them fall past the song's end.
        const auto at = static_cast<std::int32_t>(random() % (length + 10));
        // About one event in six is a stop, then about one in seven of the rest a mute, and the
        // others start one of the patterns.
        const std::uint32_t code = random() % 6 == 0 ? eventStop
                                   : random() % 7 == 0 ? eventMute
                                                       : eventFirstPattern + random() % patterns;
        lane.events.push_back({at, code});
    }
    data.tracks.push_back(lane);
    data.songLength = length;
    return data;
}

}  // namespace

TEST(SessionTempoMap, AgreesWithTheSequencerOnRandomTempoLanes) {
    // A fixed seed makes the sixty songs the same on every run.
    std::mt19937 random(2718);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        expectMapFollowsSequencer(tempoLaneSong(random, 1 + random() % 3000));
        // An ASSERT in the helper returns only from the helper, so the loop stops here at the
        // first fatal failure.
        if (HasFatalFailure()) return;
    }
}

// A lane that steps through more than 2^24 rows: one pattern of 60000 rows
// of changing tempo, played again and again.
TEST(SessionTempoMap, AgreesPastTwoToTheTwentyFourRows) {
    SongData data;
    data.machines.push_back(newMachine(static_cast<std::uint8_t>(UnitType::span)));
    data.master.outputs.push_back({1, 1.0f, 1.0f});
    PatternData pattern;
    for (int r = 0; r < 60000; ++r)
        pattern.rows.push_back(newTempoRow(static_cast<std::uint16_t>(100 + r % 7), 4));
    data.master.patterns.push_back(pattern);
    SequenceTrackData lane;
    // Starting the one pattern every 60000 ticks plays it 300 times, 18,000,000 rows in all. The
    // song then runs 1000 ticks more, for a length of 18,001,000 ticks.
    for (int k = 0; k < 300; ++k)
        lane.events.push_back({k * 60000, eventFirstPattern});
    data.tracks.push_back(lane);
    data.songLength = 300u * 60000u + 1000u;
    ASSERT_GT(data.songLength, 1u << 24);

    auto song = loadSong(writeImage(data));
    const TempoMap map(*song);
    createUnits(*song);
    std::uint64_t frame = 0;
    std::uint32_t tick = 0;
    for (; startTick(*song); ++tick) {
        // Checks only every 4099th tick and the last three ticks, but the frame is summed at every
        // tick.
        if (tick % 4099 == 0 || tick + 3 >= data.songLength) {
            ASSERT_EQ(map.frameAtTick(tick), frame) << tick;
            ASSERT_EQ(map.tickAt(frame), tick) << tick;
        }
        frame += static_cast<std::uint64_t>(song->samplesPerTick);
    }
    EXPECT_EQ(map.lengthFrames(), frame);
}

// Frames past 2^32 (a day at the slowest tempo) and past the end.
TEST(SessionTempoMap, TicksAndBeatsPastTwoToTheThirtyTwoFrames) {
    // At 1 beat per minute and 1 tick per beat a tick is 2,646,000 frames, so 3000 ticks are
    // 7,938,000,000 frames.
    SongData data;
    data.master.beatsPerMinute = 1;
    data.master.ticksPerBeat = 1;
    data.machines.push_back(newMachine(static_cast<std::uint8_t>(UnitType::span)));
    data.master.outputs.push_back({1, 1.0f, 1.0f});
    data.songLength = 3000;
    const auto image = writeImage(data);
    SongHandle song(lumbrisk_open_image(image.data(), image.size()));
    ASSERT_TRUE(song) << lumbrisk_last_error();
    const std::uint64_t tickFrames = 2646000;
    EXPECT_EQ(lumbrisk_length(song.get()), 3000 * tickFrames);
    // Tick 2000 starts at frame 5,292,000,000, beyond 2^32, so five frames later the beat is 2000
    // plus 5/2,646,000.
    const std::uint64_t frame = 2000 * tickFrames + 5;
    ASSERT_GT(frame, std::uint64_t{1} << 32);
    EXPECT_EQ(lumbrisk_tick_at(song.get(), frame), 2000u);
    EXPECT_DOUBLE_EQ(lumbrisk_beat_at(song.get(), frame), 2000.0 + 5.0 / tickFrames);
    // Far past the end, the tick and the beat stay at 3000 and the tempo stays at its last value.
    EXPECT_EQ(lumbrisk_tick_at(song.get(), std::uint64_t{1} << 50), 3000u);
    EXPECT_DOUBLE_EQ(lumbrisk_beat_at(song.get(), std::uint64_t{1} << 50), 3000.0);
    EXPECT_EQ(lumbrisk_beats_per_minute_at(song.get(), std::uint64_t{1} << 50), 1);
}
