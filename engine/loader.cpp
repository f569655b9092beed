// The plain, trusting parser of restored song images.
#include "engine/loader.h"

#include <cstring>

#include "engine/byte_order.h"
#include "engine/sequencer.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

constexpr std::uint8_t wholeBlockCount = 7;
// The master block is 2 + 2 + 1 bytes, in the order the writer emits them.
constexpr std::size_t masterBlockSize = 5;

// Holds a reference to the caller's pointer, so every read also advances that pointer.
// readRowBlocks moves the same pointer through in.p.
struct Cursor {
    const std::uint8_t*& p;
    std::uint8_t u8() { return *p++; }
    std::uint16_t u16() {
        auto v = readU16(p);
        p += 2;
        return v;
    }
    std::uint32_t u32() {
        auto v = readU32(p);
        p += 4;
        return v;
    }
    std::int32_t i32() {
        auto v = readI32(p);
        p += 4;
        return v;
    }
    float f32() {
        auto v = readF32(p);
        p += 4;
        return v;
    }
    // Returns a pointer into the image and skips n bytes; nothing is copied.
    const std::uint8_t* take(std::size_t n) {
        auto q = p;
        p += n;
        return q;
    }
};

void readPatterns(Song& song, Machine& m, Cursor& in) {
    const std::uint16_t patternCount = in.u16();
    m.patterns.resize(patternCount);
    for (Pattern& pattern : m.patterns) {
        pattern.rowCount = in.u16();
        in.u8();  // flag byte: every row has a gain column regardless
        pattern.rows.resize(pattern.rowCount);
        for (PatternRow& row : pattern.rows) {
            // Points at two bytes per input of this machine.
            row.gainColumn = in.take(2 * static_cast<std::size_t>(m.inputCount));
            if (m.type == static_cast<std::uint8_t>(UnitType::master)) {
                // The master's row block has a fixed size and no count byte.
                row.globalParams = in.take(masterBlockSize);
            } else {
                RowBlocks blocks = readRowBlocks(song, in.p, m.type, m.trackCount);
                row.globalParams = blocks.globalParams;
                row.trackParams = blocks.trackParams;
            }
        }
    }
}

}  // namespace

// The inverse of storeImage; subtraction wraps modulo 256.
void restoreImage(std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - imageStorageOffset);
}

// A size of zero reads no bytes, matching a block the writer left out.
const std::uint8_t* readParamBlock(Song& song, const std::uint8_t*& cursor, std::size_t size) {
    if (size == 0) return nullptr;
    const std::uint8_t count = *cursor++;
    // A whole block is returned in place, pointing into the image.
    if (count == wholeBlockCount) {
        const std::uint8_t* block = cursor;
        cursor += size;
        return block;
    }
    // The sparse form is expanded into a buffer pre-filled with 0xFF. For example, count 2,
    // indices 3 and 9, and values 10 and 20 set bytes 3 and 9 and consume 1 + 4 bytes.
    // song.ownedBlocks keeps the buffer alive as long as the song.
    auto block = std::make_unique<std::uint8_t[]>(size);
    std::memset(block.get(), 0xFF, size);
    const std::uint8_t* indices = cursor;
    const std::uint8_t* values = cursor + count;
    for (int k = 0; k < count; ++k)
        block[indices[k]] = values[k];
    cursor += 2 * static_cast<std::size_t>(count);
    song.ownedBlocks.push_back(std::move(block));
    return song.ownedBlocks.back().get();
}

RowBlocks readRowBlocks(Song& song, const std::uint8_t*& cursor, std::uint8_t type,
                        int trackCount) {
    const UnitDescriptor* d = unitDescriptor(type);
    RowBlocks blocks;
    // The global block comes first, then a track block of trackSize × trackCount bytes.
    blocks.globalParams = readParamBlock(song, cursor, d->globalSize);
    if (d->trackSize > 0) {
        blocks.trackParams =
            readParamBlock(song, cursor, static_cast<std::size_t>(d->trackSize) * trackCount);
    }
    return blocks;
}

std::unique_ptr<Song> loadSong(std::vector<std::uint8_t> image) {
    auto song = std::make_unique<Song>();
    song->image = std::move(image);
    const std::uint8_t* p = song->image.data();
    Cursor in{p};

    const std::uint16_t machineCount = in.u16();
    // All machines are allocated before any are read, so an output or input index may refer to a
    // later machine. Each Machine has its own allocation, so the stored pointers stay valid.
    song->machines.reserve(machineCount);
    for (int i = 0; i < machineCount; ++i)
        song->machines.push_back(std::make_unique<Machine>());

    for (auto& mp : song->machines) {
        Machine& m = *mp;
        m.profileClocks = 0;
        m.profileSamples = 0;
        m.type = in.u8();
        if (m.type == static_cast<std::uint8_t>(UnitType::master)) {
            m.masterBlock = in.take(masterBlockSize);
            const std::int32_t outputCount = in.i32();
            const std::uint8_t* indices = in.take(4 * static_cast<std::size_t>(outputCount));
            const std::uint8_t* lefts = in.take(4 * static_cast<std::size_t>(outputCount));
            const std::uint8_t* rights = in.take(4 * static_cast<std::size_t>(outputCount));
            song->outputs.resize(outputCount);
            for (int k = 0; k < outputCount; ++k) {
                MasterOutput& out = song->outputs[k];
                out.machine = song->machines[readI32(indices + 4 * k)].get();
                // The stored gains are scaled by 0.9 in double and rounded to float once.
                out.gainLeft =
                    static_cast<float>(static_cast<double>(readF32(lefts + 4 * k)) * 0.9);
                out.gainRight =
                    static_cast<float>(static_cast<double>(readF32(rights + 4 * k)) * 0.9);
            }
        } else {
            m.staticSize = in.u16();
            m.staticData = in.take(m.staticSize);
            m.trackCount = in.u16();
            RowBlocks defaults = readRowBlocks(*song, in.p, m.type, m.trackCount);
            m.defaults.globalParams = defaults.globalParams;
            m.defaults.trackParams = defaults.trackParams;
            m.inputCount = in.i32();
            // The index column is taken first; each gain is then read in turn, and the per-input
            // bytes are skipped.
            const std::uint8_t* indices = in.take(4 * static_cast<std::size_t>(m.inputCount));
            m.inputGains.resize(m.inputCount);
            for (int k = 0; k < m.inputCount; ++k)
                m.inputGains[k] = in.f32();
            in.take(static_cast<std::size_t>(m.inputCount));  // input bytes, unused
            m.inputs.resize(m.inputCount);
            m.inputCut.assign(static_cast<std::size_t>(m.inputCount), 0);
            for (int k = 0; k < m.inputCount; ++k)
                m.inputs[k] = song->machines[readI32(indices + 4 * k)].get();
        }
        // Lane counts start at zero here and are filled in by the tracks below.
        m.laneCount = 0;
        readPatterns(*song, m, in);
    }

    in.i32();  // two header fields the player does not read
    in.i32();
    song->songLength = in.u32();
    const std::uint16_t trackCount = in.u16();
    song->tracks.resize(trackCount);
    for (SequenceTrack& track : song->tracks) {
        track.machine = in.u16();
        const std::uint32_t eventCount = in.u32();
        Machine& target = *song->machines[track.machine];
        // Lanes are numbered in track order on each machine. For example, two tracks on the same
        // machine get lanes 0 and 1.
        track.lane = target.laneCount++;
        track.events.resize(eventCount);
        for (SequenceEvent& e : track.events) {
            e.tick = in.i32();
            e.code = in.u32();
        }
    }
    // The sequence is indexed only after every track and its events have been read.
    indexSequence(*song);
    return song;
}

}  // namespace lumbrisk
