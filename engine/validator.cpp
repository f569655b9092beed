// The validator: the same walk as the loader, but with every count, index,
// size and type checked, plus the graph and tempo invariants.
#include "engine/validator.h"

#include <bit>
#include <functional>
#include <vector>

#include "engine/byte_order.h"
#include "engine/song.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

// The single exception the checker throws. `readImage` catches it and returns its error, so any
// check at any depth can end the whole walk at once.
struct Failure {
    ImageError error;
};

// A bounds-checked cursor over the image. Each read either returns bytes and advances, or throws a
// Failure that names what was being read and the offset.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t offset() const { return pos_; }
    [[noreturn]] void fail(std::string message, std::size_t at) const {
        throw Failure{{std::move(message), at}};
    }
    [[noreturn]] void fail(std::string message) const { fail(std::move(message), pos_); }

    // Comparing `n` with the bytes left, rather than `pos_ + n` with the size, cannot wrap for a
    // huge `n`. Example: in a 10-byte image at position 8, a request for 4 fails with "4 bytes
    // needed, 2 left". The returned pointer aims into the caller's span, which must outlive its
    // use.
    const std::uint8_t* take(std::size_t n, const char* what) {
        if (n > bytes_.size() - pos_)
            fail(std::string("the image ends inside ") + what + " (" + std::to_string(n) +
                 " bytes needed, " + std::to_string(bytes_.size() - pos_) + " left)");
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }
    // Each typed reader decodes from `take`'s pointer, so a short image fails the same way
    // whatever the width.
    std::uint8_t u8(const char* what) { return *take(1, what); }
    std::uint16_t u16(const char* what) { return readU16(take(2, what)); }
    std::uint32_t u32(const char* what) { return readU32(take(4, what)); }
    std::int32_t i32(const char* what) { return readI32(take(4, what)); }
    float f32(const char* what) { return readF32(take(4, what)); }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

std::string machineLabel(std::size_t index) {
    return "machine " + std::to_string(index);
}

// Walks the image once, recording what later checks need: the start tempo, each machine's inputs,
// its pattern row counts and the offset of its record.
class ImageChecker {
  public:
    ImageChecker(std::span<const std::uint8_t> image, bool keepRows)
        : in_(image), keepRows_(keepRows) {}

    // The order is required. The master is read before the machines. The graph check waits until
    // every input list is known, because an input may name a later machine. The sequence comes
    // last because its events are checked against every machine's pattern row counts.
    SongData run() {
        SongData song;
        const std::size_t countAt = in_.offset();
        machineCount_ = in_.u16("the machine count");
        if (machineCount_ < 1)
            in_.fail("the song has no machines; machine 0 must be the master", countAt);
        if (machineCount_ > static_cast<std::size_t>(maxMachines))
            in_.fail("the song has " + std::to_string(machineCount_) + " machines, at most " +
                         std::to_string(maxMachines) + " allowed",
                     countAt);
        rowCountsOf_.resize(machineCount_);
        readMaster(song.master);
        // Holds machines 1 to n-1, so machine i lands in slot i-1.
        song.machines.resize(machineCount_ - 1);
        inputsOf_.resize(machineCount_);
        recordAt_.resize(machineCount_);
        for (std::size_t i = 1; i < machineCount_; ++i)
            readMachine(i, song.machines[i - 1]);
        checkAcyclic();
        readSequence(song);
        return song;
    }

  private:
    // Valid indices run from 1 to `machineCount_ - 1`. Index 0 gets its own reason: "an output"
    // when the master (owner 0) names it, "an input" otherwise.
    void checkMachineIndex(std::int32_t index, std::size_t owner, const std::string& what,
                           std::size_t at) {
        if (index >= 1 && static_cast<std::size_t>(index) < machineCount_) return;
        std::string why = index == 0
                              ? "machine 0 is the master and cannot be " +
                                    std::string(owner == 0 ? "an output" : "an input")
                              : "the song has " + std::to_string(machineCount_) + " machines";
        in_.fail(machineLabel(owner) + ": " + what + " names machine " + std::to_string(index) +
                     ", but " + why,
                 at);
    }

    // A block starts with a count byte. A count of 7 means all `size` bytes follow as they are.
    // Otherwise `count` index bytes follow, then `count` value bytes, and every byte not listed
    // stays 0xFF. Example: size 4, count 2, indices 0 and 3, values 10 and 20 give {10, FF, FF,
    // 20}. A bad index is reported at its own byte, `at + 1 + k`.
    std::vector<std::uint8_t> readBlock(std::size_t owner, std::size_t size, const char* what) {
        const std::size_t at = in_.offset();
        const std::uint8_t count = in_.u8(what);
        if (count == 7) {
            const std::uint8_t* p = in_.take(size, what);
            return {p, p + size};
        }
        std::vector<std::uint8_t> block(size, 0xFF);
        const std::uint8_t* indices = in_.take(count, what);
        const std::uint8_t* values = in_.take(count, what);
        for (int k = 0; k < count; ++k) {
            if (indices[k] >= size)
                in_.fail(machineLabel(owner) + ": " + what + " lists byte " +
                             std::to_string(indices[k]) + ", but the block has " +
                             std::to_string(size) + " bytes",
                         at + 1 + k);
            block[indices[k]] = values[k];
        }
        return block;
    }

    // Bytes 2-3 hold beats per minute and byte 4 ticks per beat. The markers 0xFFFF and 0xFF fall
    // back to the start tempo before the product is checked against 1 to `maxTempoProduct`.
    // Example: a row of 120 and 0xFF, with a start of 4 ticks per beat, is checked as 480. The
    // product is computed in 64 bits.
    void checkTempo(const std::uint8_t* block, std::size_t at, const std::string& where) {
        std::uint32_t bpm = readU16(block + 2);
        std::uint32_t tpb = block[4];
        if (bpm == 0xFFFF) bpm = startBpm_;
        if (tpb == 0xFF) tpb = startTpb_;
        const std::uint64_t product = std::uint64_t{bpm} * tpb;
        if (product < 1 || product > static_cast<std::uint64_t>(maxTempoProduct))
            in_.fail(where + ": tempo " + std::to_string(bpm) + " beats per minute x " +
                         std::to_string(tpb) + " ticks per beat is outside 1 ... " +
                         std::to_string(maxTempoProduct),
                     at);
    }

    // `totalCost_` runs across every pattern of every machine, so the limit covers the whole song.
    // It is checked before any of this pattern's rows are read.
    void countRows(std::size_t rows, std::size_t rowCost, std::size_t at) {
        totalCost_ += rows * rowCost;
        if (totalCost_ > maxPatternCost)
            in_.fail(
                "the song's pattern rows are too many or too wide: they would take more "
                "than " +
                    std::to_string(maxPatternCost >> 20) + " MB as song text",
                at);
    }

    // Each pattern is a u16 row count and a flag byte. Each row then holds `inputCount` two-byte
    // gains, followed by either the master's 5-byte tempo block or the machine's global and track
    // blocks.
    void readPatterns(std::size_t owner, std::vector<PatternData>& patterns,
                      const UnitDescriptor& d, std::size_t inputCount, std::uint16_t trackCount) {
        const std::uint16_t count = in_.u16("a pattern count");
        patterns.resize(count);
        // Without `keepRows_` every row is parsed into this one object and discarded. Only the row
        // count survives.
        RowData scratch;  // validation alone keeps no rows
        for (std::size_t p = 0; p < count; ++p) {
            PatternData& pattern = patterns[p];
            const std::size_t at = in_.offset();
            const std::uint16_t rows = in_.u16("a pattern header");
            pattern.flag = in_.u8("a pattern header");
            // The master has no track bytes, and its global width counts as 5 in the cost.
            const std::size_t trackBytes =
                owner == 0 || d.trackSize == 0 ? 0 : std::size_t{d.trackSize} * trackCount;
            countRows(rows, patternRowCost(inputCount, owner == 0 ? 5 : d.globalSize, trackBytes),
                      at);
            // The sequence check reads these counts to reject events that start a missing or empty
            // pattern.
            rowCountsOf_[owner].push_back(rows);
            if (keepRows_) pattern.rows.resize(rows);
            for (std::size_t r = 0; r < rows; ++r) {
                RowData& row = keepRows_ ? pattern.rows[r] : scratch;
                const std::uint8_t* gains = in_.take(2 * inputCount, "a gain column");
                row.gains.resize(inputCount);
                for (std::size_t i = 0; i < inputCount; ++i)
                    row.gains[i] = readI16(gains + 2 * i);
                if (owner == 0) {
                    const std::size_t blockAt = in_.offset();
                    const std::uint8_t* block = in_.take(5, "a master row");
                    checkTempo(block, blockAt,
                               "master pattern " + std::to_string(p) + " row " + std::to_string(r));
                    row.global.assign(block, block + 5);
                } else {
                    if (d.globalSize > 0)
                        row.global = readBlock(owner, d.globalSize, "a global row block");
                    if (d.trackSize > 0 && trackCount > 0)
                        row.track = readBlock(owner, std::size_t{d.trackSize} * trackCount,
                                              "a track row block");
                }
            }
        }
    }

    // The master record is: type byte 0; a 5-byte block (u16 unused, u16 beats per minute, u8
    // ticks per beat); an i32 output count; then output indices, left gains and right gains as
    // three separate columns; then the patterns.
    void readMaster(MasterData& master) {
        const std::size_t at = in_.offset();
        const std::uint8_t type = in_.u8("the master record");
        if (type != 0)
            in_.fail("machine 0 must be the master (type 0), but has type " + std::to_string(type),
                     at);
        const std::size_t blockAt = in_.offset();
        const std::uint8_t* block = in_.take(5, "the master block");
        master.unused = readU16(block);
        master.beatsPerMinute = readU16(block + 2);
        master.ticksPerBeat = block[4];
        // The start tempo must be concrete, with no 0xFFFF or 0xFF marker, because the row checks
        // fall back to it. At most 65535 x 255, the product fits in 32 bits.
        startBpm_ = master.beatsPerMinute;
        startTpb_ = master.ticksPerBeat;
        if (startBpm_ == 0xFFFF || startTpb_ == 0xFF || startBpm_ * startTpb_ < 1 ||
            startBpm_ * startTpb_ > static_cast<std::uint32_t>(maxTempoProduct))
            in_.fail("machine 0: start tempo " + std::to_string(startBpm_) +
                         " beats per minute x " + std::to_string(startTpb_) +
                         " ticks per beat is outside 1 ... " + std::to_string(maxTempoProduct),
                     blockAt);
        const std::size_t countAt = in_.offset();
        const std::int32_t outputs = in_.i32("the output count");
        if (outputs < 0 || outputs > maxOutputs)
            in_.fail("machine 0: " + std::to_string(outputs) + " outputs, at most 64 allowed",
                     countAt);
        master.outputs.resize(outputs);
        for (int k = 0; k < outputs; ++k) {
            const std::size_t indexAt = in_.offset();
            master.outputs[k].machine = in_.i32("the output list");
            checkMachineIndex(master.outputs[k].machine, 0, "output " + std::to_string(k), indexAt);
        }
        for (int k = 0; k < outputs; ++k)
            master.outputs[k].gainLeft = in_.f32("the output gains");
        for (int k = 0; k < outputs; ++k)
            master.outputs[k].gainRight = in_.f32("the output gains");
        // The zero input and track counts make master rows carry no gains and take the 5-byte
        // tempo branch.
        readPatterns(0, master.patterns, *unitDescriptor(0), 0, 0);
    }

    // The machine record is: type byte; u16 static size and the static data; u16 track count;
    // default global and track blocks; i32 input count; then input indices, gains and input bytes
    // as three columns; then the patterns.
    void readMachine(std::size_t index, MachineData& m) {
        const std::string label = machineLabel(index);
        recordAt_[index] = in_.offset();
        const std::size_t typeAt = in_.offset();
        m.type = in_.u8("a machine record");
        const UnitDescriptor* d = unitDescriptor(m.type);
        // Type 0 is tested before the lookup, so a second master gets its own message even though
        // it has a descriptor.
        if (m.type == 0) in_.fail(label + ": only machine 0 may be the master", typeAt);
        if (d == nullptr)
            in_.fail(label + ": type " + std::to_string(m.type) + " is not a unit type (1 ... 8)",
                     typeAt);
        if (d->create == nullptr)
            in_.fail(
                label + ": unit type " + std::string(d->name) + " is not available in this build",
                typeAt);
        const std::uint16_t staticSize = in_.u16("a static data size");
        const std::size_t staticAt = in_.offset();
        const std::uint8_t* staticData = in_.take(staticSize, "static data");
        m.staticData.assign(staticData, staticData + staticSize);
        if (d->checkStatic != nullptr) {
            // The problem's offset is relative to the static data, so adding `staticAt` points
            // into the image.
            if (auto problem = d->checkStatic(m.staticData))
                in_.fail(label + " (" + std::string(d->name) + "): " + problem->message,
                         staticAt + problem->offset);
        }
        const std::size_t tracksAt = in_.offset();
        m.trackCount = in_.u16("a track count");
        // The track limit applies only to types with per-track bytes. For the others the count is
        // read and kept unchecked.
        if (d->trackSize > 0 && m.trackCount > d->maxTracks)
            in_.fail(label + ": " + std::to_string(m.trackCount) + " tracks, but " +
                         std::string(d->name) + " has at most " + std::to_string(d->maxTracks),
                     tracksAt);
        if (d->globalSize > 0)
            m.defaultGlobal = readBlock(index, d->globalSize, "the default global block");
        if (d->trackSize > 0 && m.trackCount > 0)
            m.defaultTrack = readBlock(index, std::size_t{d->trackSize} * m.trackCount,
                                       "the default track block");
        const std::size_t countAt = in_.offset();
        const std::int32_t inputs = in_.i32("an input count");
        if (inputs < 0 || inputs > maxInputs)
            in_.fail(label + ": " + std::to_string(inputs) + " inputs, at most 64 allowed",
                     countAt);
        m.inputs.resize(inputs);
        for (int k = 0; k < inputs; ++k) {
            const std::size_t indexAt = in_.offset();
            m.inputs[k].machine = in_.i32("an input list");
            checkMachineIndex(m.inputs[k].machine, index, "input " + std::to_string(k), indexAt);
            // `checkAcyclic` reads these lists, so this runs for every machine before that check.
            inputsOf_[index].push_back(m.inputs[k].machine);
        }
        for (int k = 0; k < inputs; ++k)
            m.inputs[k].gain = in_.f32("the input gains");
        for (int k = 0; k < inputs; ++k)
            m.inputs[k].byte = in_.u8("the input bytes");
        // The input count sets how many gains each of this machine's pattern rows carries.
        readPatterns(index, m.patterns, *d, static_cast<std::size_t>(inputs), m.trackCount);
    }

    // The master has no input list and no machine may name it, so the search starts at 1. A
    // finished node (2) is never entered again, so each edge is followed once. An edge reaching a
    // node still on the path closes a cycle, reported at the record of the machine that lists that
    // input.
    void checkAcyclic() {
        // Iterative depth-first search: 0 unvisited, 1 on the path, 2 done.
        std::vector<std::uint8_t> state(machineCount_, 0);
        std::vector<std::pair<std::size_t, std::size_t>> stack;
        for (std::size_t start = 1; start < machineCount_; ++start) {
            if (state[start] != 0) continue;
            stack.push_back({start, 0});
            state[start] = 1;
            while (!stack.empty()) {
                auto& [node, next] = stack.back();
                if (next == inputsOf_[node].size()) {
                    state[node] = 2;
                    stack.pop_back();
                    continue;
                }
                const std::size_t input = static_cast<std::size_t>(inputsOf_[node][next++]);
                if (state[input] == 1)
                    in_.fail(machineLabel(node) + ": input from machine " + std::to_string(input) +
                                 " closes a cycle in the machine graph",
                             recordAt_[node]);
                if (state[input] == 0) {
                    state[input] = 1;
                    stack.push_back({input, 0});
                }
            }
        }
    }

    // The header is two i32 fields, a u32 song length and a u16 track count. The tracks follow,
    // each a u16 machine index, a u32 event count and 8 bytes per event.
    void readSequence(SongData& song) {
        song.header0 = in_.i32("the song header");
        song.header1 = in_.i32("the song header");
        song.songLength = in_.u32("the song header");
        const std::uint16_t trackCount = in_.u16("the song header");
        // Counts sequence tracks per machine; the limit is `lanesPerMachine`.
        std::vector<int> lanes(machineCount_, 0);
        song.tracks.resize(trackCount);
        for (std::size_t t = 0; t < trackCount; ++t) {
            SequenceTrackData& track = song.tracks[t];
            const std::size_t at = in_.offset();
            track.machine = in_.u16("a sequence track");
            const std::string label = "sequence track " + std::to_string(t);
            if (track.machine >= machineCount_)
                in_.fail(label + " names machine " + std::to_string(track.machine) +
                             ", but the song has " + std::to_string(machineCount_) + " machines",
                         at);
            if (++lanes[track.machine] > lanesPerMachine)
                in_.fail(
                    label + ": " + machineLabel(track.machine) + " has more than 8 sequence tracks",
                    at);
            const std::size_t countAt = in_.offset();
            // The running total is capped before the event bytes are taken. The size is multiplied
            // in `size_t`, so a huge count fails as a short image rather than wrapping.
            const std::uint32_t events = in_.u32("a sequence track");
            totalEvents_ += events;
            if (totalEvents_ > maxSongEvents)
                in_.fail(
                    "the song has more than " + std::to_string(maxSongEvents) + " sequence events",
                    countAt);
            const std::size_t eventsAt = in_.offset();
            const std::uint8_t* bytes =
                in_.take(std::size_t{events} * 8, "a sequence track's events");
            track.events.resize(events);
            const std::vector<std::uint16_t>& patterns = rowCountsOf_[track.machine];
            for (std::size_t e = 0; e < events; ++e) {
                track.events[e].tick = readI32(bytes + 8 * e);
                const std::uint32_t code = readU32(bytes + 8 * e + 4);
                track.events[e].code = code;
                // Codes below `eventFirstPattern` pass unchecked. From there up, `code -
                // eventFirstPattern` is a pattern index, which must exist and have at least one
                // row. Example: `eventFirstPattern + 2` starts pattern 2.
                if (code < eventFirstPattern) continue;
                const std::uint32_t p = code - eventFirstPattern;
                const std::size_t codeAt = eventsAt + 8 * e + 4;
                if (p >= patterns.size())
                    in_.fail(label + " event " + std::to_string(e) + " starts pattern " +
                                 std::to_string(p) + ", but " + machineLabel(track.machine) +
                                 " has " + std::to_string(patterns.size()) + " patterns",
                             codeAt);
                if (patterns[p] == 0)
                    in_.fail(label + " event " + std::to_string(e) + " starts pattern " +
                                 std::to_string(p) + " of " + machineLabel(track.machine) +
                                 ", which has no rows",
                             codeAt);
            }
        }
    }

    Reader in_;
    std::size_t machineCount_ = 0;
    // Start tempo from the master block. A row's 0xFFFF or 0xFF marker stands for these in
    // `checkTempo`.
    std::uint32_t startBpm_ = 0;
    std::uint32_t startTpb_ = 0;
    std::size_t totalEvents_ = 0;
    std::size_t totalCost_ = 0;
    std::vector<std::vector<std::int32_t>> inputsOf_;
    std::vector<std::vector<std::uint16_t>> rowCountsOf_;  // per machine and pattern
    bool keepRows_;
    // Offset of each machine's type byte, where a cycle is reported.
    std::vector<std::size_t> recordAt_;
};

}  // namespace

// Appends the byte offset into the image where the problem was found.
std::string ImageError::text() const {
    return message + " (offset " + std::to_string(offset) + ")";
}

// A non-null `out` makes the checker keep every row. It receives the song only when the whole
// image passed; on failure it is left untouched and the error is returned.
std::optional<ImageError> readImage(std::span<const std::uint8_t> image, SongData* out) {
    try {
        SongData song = ImageChecker(image, out != nullptr).run();
        if (out != nullptr) *out = std::move(song);
        return std::nullopt;
    } catch (const Failure& f) {
        return f.error;
    }
}

// The same walk with no rows kept, for callers that only need the verdict.
std::optional<ImageError> validateImage(std::span<const std::uint8_t> image) {
    return readImage(image, nullptr);
}

}  // namespace lumbrisk
