// The one song session every front end plays through: a song opened once
// (text or image, told apart by one rule), rendered in the engine's blocks
// of 128 frames whatever the caller asks for, moved to any frame, with its
// machines muted or soloed, their levels and the profile. No front end
// touches the engine's song or its units but through this.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cost_estimate.h"
#include "engine/tempo_map.h"
#include "session/song_kind.h"
#include "songtext/sections.h"

namespace lumbrisk {

struct Song;

// Bounds on what a song from outside may ask; 0 means no bound.
struct OpenLimits {
    double maxCostSeconds = 0;         // estimated processor time of a whole render
    std::uint64_t maxMemoryBytes = 0;  // the machines' memory

    // What a program opening songs from outside bounds them by unless told
    // otherwise: ten minutes of one core's estimated work (the renderer's
    // budget) and 1 GiB of machines (a song of 512 delay machines needs some
    // 520 MB). 0 in either field means no bound.
    static OpenLimits outsideDefaults();
};

// A compiler message, or any other problem: "file:line:column: message"
// (or just the message), with line and column apart (0 when it has none).
struct Message {
    std::string text;
    int line = 0;
    int column = 0;
};

// Why a song was not opened.
struct OpenFailure {
    enum class Reason { none, unreadable, badText, badImage, tooCostly, tooLarge, noMemory, noSong };
    Reason reason = Reason::none;
    // For badText every error of the text; otherwise one message (for
    // badImage the validator's "message (offset N)").
    std::vector<Message> messages;
    const Message& first() const { return messages.front(); }
};

// How to open a song beyond its bytes.
struct OpenRequest {
    std::string fileName = "song";  // names song text in messages
    // Given: machine names (index 0 the master) and sections, replacing what
    // song text says (an image says nothing of either).
    std::optional<std::vector<std::string>> names;
    std::optional<songc::SongSections> sections;
};

// A song as read and checked: its image, what the text said beside it, its
// tempo map and its estimated cost; no units. Every session made from it
// shares it.
class SongSource {
  public:
    // Song text or a song image, by `songKind`.
    static std::shared_ptr<const SongSource> fromBytes(std::span<const std::uint8_t> bytes,
                                                       const OpenRequest& request,
                                                       OpenFailure& failure);
    static std::shared_ptr<const SongSource> fromText(std::string_view text,
                                                      const OpenRequest& request,
                                                      OpenFailure& failure);
    // An image as `songc` writes it, checked by the validator.
    static std::shared_ptr<const SongSource> fromImage(std::span<const std::uint8_t> image,
                                                       const OpenRequest& request,
                                                       OpenFailure& failure);
    // A file (or standard input, "-"), read with a bound on its size; a
    // failure names the path and the system's reason.
    static std::shared_ptr<const SongSource> fromPath(const std::string& path,
                                                      const OpenRequest& request,
                                                      OpenFailure& failure);
    // An image as stored in a binary (raised by the storage offset), trusted
    // as built.
    static std::shared_ptr<const SongSource> fromStored(std::span<const std::uint8_t> stored,
                                                        std::vector<std::string> names = {},
                                                        songc::SongSections sections = {});

    SongKind kind() const { return kind_; }
    const std::vector<std::uint8_t>& image() const { return image_; }  // restored
    int machineCount() const { return static_cast<int>(types_.size()); }
    const std::string& machineName(int index) const { return names_[static_cast<std::size_t>(index)]; }
    std::string_view machineType(int index) const { return types_[static_cast<std::size_t>(index)]; }
    // A machine by index (1 ... count - 1) or by name.
    std::optional<int> findMachine(std::string_view key) const;
    const songc::SongSections& sections() const { return sections_; }
    int beatsPerBar() const { return sections_.beatsPerBar; }
    // The compiler's warnings for song text (none for an image).
    const std::vector<Message>& warnings() const { return warnings_; }
    const TempoMap& tempo() const { return tempo_; }
    // The estimated cost of the start-up and of each second of audio.
    const RenderCost& cost() const { return cost_; }
    // The whole render's estimate, in processor seconds.
    double wholeCost() const;
    // The memory the song's machines will hold.
    std::uint64_t memoryBytes() const { return memoryBytes_; }

  private:
    friend class Session;
    static std::shared_ptr<SongSource> make(std::vector<std::uint8_t> image);
    void describe(const Song& song);

    SongKind kind_ = SongKind::image;
    std::vector<std::uint8_t> image_;
    std::vector<std::string> names_;
    std::vector<std::string> types_;
    std::vector<std::vector<int>> inputs_;  // per machine, its inputs' indices
    std::vector<int> outputs_;              // per master output, its machine
    songc::SongSections sections_;
    std::vector<Message> warnings_;
    TempoMap tempo_;
    RenderCost cost_;
    std::uint64_t memoryBytes_ = 0;
};

// Where a session keeps snapshots of the whole song for seeking.
struct SeekPlan {
    // Frames between snapshots, a multiple of the 128-frame block; 0 picks
    // a bar at the song's starting tempo.
    std::uint64_t spacingFrames = 0;
    // The snapshots' bytes in all; over it the spacing doubles (every other
    // snapshot goes) until they fit.
    std::uint64_t memoryBudget = std::uint64_t{128} << 20;
};

// What the snapshots hold, for measuring.
struct SeekMeasure {
    std::size_t snapshots = 0;
    std::uint64_t spacingFrames = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t largestBytes = 0;
    std::uint64_t songBytes = 0;  // sequencer and machines, over all snapshots
    // Over all snapshots, by unit type name (index as `UnitType`).
    std::vector<std::pair<std::string_view, std::uint64_t>> unitBytes;
};

// Frames and processor time of one machine, for the profile report.
struct MachineProfile {
    std::string_view type;
    double clocks = 0;   // time-stamp ticks spent in its unit
    double samples = 0;  // frames it produced
    bool muted = false;  // muted by the song itself at the end
};

class Session {
  public:
    // Makes the song's units; null with `failure` set when the song is above
    // a limit (cost, memory) or memory runs out.
    static std::unique_ptr<Session> open(std::shared_ptr<const SongSource> source,
                                         const OpenLimits& limits, OpenFailure& failure);
    // A session over a song made in memory (a test's, with units of its own).
    static std::unique_ptr<Session> adopt(std::unique_ptr<Song> song);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SongSource& source() const { return *source_; }
    std::shared_ptr<const SongSource> sharedSource() const { return source_; }
    const TempoMap& tempo() const { return source_->tempo(); }
    int machineCount() const { return source_->machineCount(); }

    // ---- rendering (no allocation, no lock) ----
    // One engine block: up to 128 frames, fewer when the song ends in it.
    int renderBlock(std::int16_t* out);
    // The next `frames` frames, 16-bit or divided by 32768; fewer at the end.
    int render(std::int16_t* out, int frames);
    int render(float* out, int frames);
    // Frames handed out since the start.
    std::uint64_t position() const { return position_; }
    // The song has ended and every frame it rendered was handed out.
    bool ended() const;
    // The tick playing at the next frame.
    std::uint32_t tickNow() const;

    // Moves to `frame`: from the nearest snapshot at or before it (or from
    // where the song is, when that is nearer) by silent rendering; without
    // snapshots forward from here or from the start. The sound from there is
    // what playing from the start gives: under a mute or solo, what playing
    // from the snapshot with it gives. Returns the position reached (the
    // song's end when `frame` lies beyond).
    std::uint64_t seek(std::uint64_t frame);

    // Renders the whole song once, silently and with nothing muted or
    // soloed, keeping snapshots by `seekPlan` on the way; the position, the
    // levels and the auditioning stay as they were. False when a unit cannot
    // save its state or memory runs out (then seeks render as before).
    // Snapshots are taken here only, never on the render path.
    // `giveUp`, asked every few blocks, ends the pass early (false, no snapshots).
    bool prepareSeek(const std::function<bool()>& giveUp = {});
    void setSeekPlan(const SeekPlan& plan);
    const SeekPlan& seekPlan() const { return plan_; }
    bool seekPrepared() const { return prepared_; }
    SeekMeasure seekMeasure() const;

    // ---- auditioning (index 1 ... count - 1; false for any other; no allocation) ----
    bool setMuted(int index, bool muted);
    bool setSolo(int index, bool solo);
    bool muted(int index) const;
    bool solo(int index) const;

    // The peak of the machine's output in the last block, 1.0 at 16-bit
    // full scale (index 0: the mix); 0 when silent or muted.
    float level(int index) const;
    std::vector<MachineProfile> profile() const;

  private:
    explicit Session(std::shared_ptr<const SongSource> source);
    // The song from its image with its units made: the one place a song is built.
    void restart();
    void step(std::int16_t* out);
    void applyAudition();
    void measureLevels(const std::int16_t* out);
    template <typename Sample, typename Convert>
    int renderInto(Sample* out, int frames, Convert convert);

    // The song and the session's own counters at a block boundary.
    struct Snapshot {
        std::uint64_t position = 0;
        std::vector<std::uint8_t> bytes;
        // Bytes of the song's part ([0]) and of each unit type's (1 + type).
        std::array<std::uint64_t, 16> measure{};
    };
    bool takeSnapshot(Snapshot& snapshot, bool settingsSeen = false);
    bool restoreSnapshot(const Snapshot& snapshot);
    void renderSilentlyTo(std::uint64_t frame);
    std::uint64_t autoSpacing() const;

    std::shared_ptr<const SongSource> source_;
    std::unique_ptr<Song> song_;
    std::uint64_t position_ = 0;
    std::int16_t block_[2 * 128] = {};
    int blockFrames_ = 0;
    int blockTaken_ = 0;
    std::vector<float> levels_;
    std::vector<std::uint8_t> muted_;
    std::vector<std::uint8_t> solo_;

    SeekPlan plan_;
    bool prepared_ = false;
    std::uint64_t spacing_ = 0;  // of the snapshots kept
    Snapshot start_;             // the song as opened (empty when it cannot be saved)
    std::vector<Snapshot> snapshots_;  // by position, the first at 0
    std::vector<std::uint8_t> snapshotScratch_;
    // What `applyAudition` works in, sized once: muting and soloing allocate nothing.
    std::vector<std::uint8_t> leadsIn_;
    std::vector<std::uint8_t> comesOut_;
};

}  // namespace lumbrisk
