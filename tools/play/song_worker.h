// The live player's worker: the thread that owns the song's sessions. Every
// render that is not the sound itself happens here (the start at a place, a
// move, the next pass of a loop, a reloaded song caught up to the place
// playing), so the thread that reads the keys and draws never waits for
// one. It hands songs to the render thread through the output's handover.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "tools/play/live_output.h"
#include "tools/play/song_version.h"

namespace lumbrisk::play {

struct WorkerOptions {
    std::string input;
    std::string sectionsFile;
    std::string from;  // as given; looked up in the first good song
    bool watch = false;
};

// A move asked for by keys pressed together.
struct Move {
    int bars = 0;
    int sections = 0;
    bool toStart = false;
    bool toEnd = false;
};

enum class Audition { mute, solo, clear };

// What the drawing thread shows, as the worker last left it.
struct WorkerView {
    std::vector<std::shared_ptr<const Version>> versions;  // newest last; none while waiting
    std::string note;
    bool starting = false;   // the first song is being made
    bool preparing = false;  // a move is being rendered
    // The last move, shown until its blocks are heard.
    std::optional<std::uint32_t> moveTick;
    std::uint32_t moveSerial = 0;
    bool looping = false;
    std::vector<std::uint8_t> audition;  // the newest version's mute (1) and solo (2) flags
    bool finished = false;               // the worker has stopped
    std::string failure;                 // why the first song could not be made
    std::uint32_t startTick = 0;         // where the first song starts
};

class SongWorker {
  public:
    // `first` is the song read at the start, or null when --watch waits
    // for a good save; `startTick` where to start it.
    SongWorker(WorkerOptions options, std::shared_ptr<const SongSource> first,
               std::uint32_t startTick, const Wakeup& wake);
    ~SongWorker();
    SongWorker(const SongWorker&) = delete;
    SongWorker& operator=(const SongWorker&) = delete;

    void start();
    // Asks the thread to stop; `finished` tells when it has. Renders under
    // way are given up between slices.
    void requestStop();
    bool finished() const { return finished_.load(); }
    // Waits for the end (only once `finished`, or when a wait is fine).
    void join();

    // The first song made, for the drawing thread to start the output with;
    // null until it is ready.
    std::unique_ptr<Handover> takeFirst();
    // From now on the worker hands songs to `output` (started).
    void attach(LiveOutput& output);

    void move(const Move& m);
    void toggleLoop();
    void audition(Audition what, int machine);

    WorkerView view() const;
    // Lines to print above the status line (problems of the text); taken.
    std::vector<std::string> takeLines();

  private:
    struct Request {
        enum class Kind { move, loop, audition };
        Kind kind = Kind::move;
        Move move{};
        Audition audition = Audition::clear;
        int machine = 0;
    };

    void run();
    void post(Request r);
    void handle(const Request& r);
    bool stopAsked() const { return stop_.load(); }
    bool interrupted() const { return stop_.load() || queued_.load() > 0; }

    const Version& current() const { return *versions_.back(); }
    const Version* versionById(std::uint32_t id) const;
    void addVersion(std::shared_ptr<const SongSource> source);
    std::optional<std::uint32_t> positionNamed(const std::string& text) const;

    // A song of the current version at `tick`, its mutes set; null when
    // given up (`giveUp` held between slices) or it could not be made.
    std::unique_ptr<Handover> prepareAt(std::uint32_t tick, bool (SongWorker::*giveUp)() const);
    bool seekInSlices(Session& song, std::uint64_t frame, bool (SongWorker::*giveUp)() const);
    void prepareFirst();
    void postWhenFree(std::unique_ptr<Handover>& h);
    void recycleRetired();

    std::uint32_t referenceTick() const;
    std::uint32_t sectionFrom(std::uint32_t tick, int steps) const;
    void doMove();

    void armLoopAround(std::uint32_t tick);
    void armNextPass();

    void watchFile();
    void reload(std::shared_ptr<const SongSource> source,
                std::chrono::steady_clock::time_point start);

    std::vector<std::uint8_t> auditionFlags(const Version& v) const;
    void publishAudition();

    void setNote(std::string note);
    void publish();
    void print(std::vector<std::string> lines);

    const WorkerOptions options_;
    const Wakeup& wake_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> queued_{0};
    std::atomic<LiveOutput*> output_{nullptr};

    mutable std::mutex mutex_;  // guards the fields below up to `view_`
    std::condition_variable requested_;
    std::vector<Request> requests_;
    std::unique_ptr<Handover> first_;
    std::vector<std::string> lines_;
    WorkerView view_;

    // Owned by the worker thread.
    std::deque<std::shared_ptr<const Version>> versions_;
    std::uint32_t nextVersion_ = 1;
    std::uint32_t startTick_ = 0;
    bool firstMade_ = false;
    std::optional<std::filesystem::file_time_type> stampTime_;
    std::uintmax_t stampSize_ = 0;
    std::uint32_t serial_ = 0;
    std::optional<std::uint32_t> moveToDo_;
    std::uint32_t lastMoveSerial_ = 0;
    std::uint32_t lastMoveTick_ = 0;
    bool looping_ = false;
    bool loopArmed_ = false;
    std::uint32_t loopFrom_ = 0;
    std::uint32_t loopTo_ = 0;
    std::string loopName_;
    std::map<std::string, std::uint8_t> auditionByName_;
    std::string note_;
    std::string failed_;
};

}  // namespace lumbrisk::play
