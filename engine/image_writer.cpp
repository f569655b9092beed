// Serialising `SongData` into the image layout the loader reads.
#include "engine/image_writer.h"

#include <bit>
#include <cstring>

#include "engine/loader.h"
#include "engine/unit_type.h"

namespace lumbrisk {

namespace {

// A count byte of 7 means the block that follows is stored whole.
constexpr std::size_t wholeBlockCount = 7;

// Appends little-endian values, the order that the byte_order readers expect.
struct Out {
    std::vector<std::uint8_t>& bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(v & 0xFF);
        u8(v >> 8);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void raw(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
};

// Master rows store their global block raw, with no count byte. Other machines write each
// non-empty block with a count byte. An empty block is left out entirely, matching the loader,
// which reads nothing for a block of size zero.
void writePatterns(Out& out, const std::vector<PatternData>& patterns, bool master,
                   BlockEncoding encoding) {
    out.u16(static_cast<std::uint16_t>(patterns.size()));
    for (const PatternData& p : patterns) {
        out.u16(static_cast<std::uint16_t>(p.rows.size()));
        out.u8(p.flag);
        for (const RowData& row : p.rows) {
            for (std::int16_t g : row.gains)
                out.u16(static_cast<std::uint16_t>(g));
            if (master) {
                out.raw(row.global);
            } else {
                if (!row.global.empty()) writeParamBlock(out.bytes, row.global, encoding);
                if (!row.track.empty()) writeParamBlock(out.bytes, row.track, encoding);
            }
        }
    }
}

}  // namespace

// Bytes equal to 0xFF are left out of a sparse block, and the loader fills every unlisted index
// with 0xFF.
void writeParamBlock(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> block,
                     BlockEncoding encoding) {
    std::vector<std::uint8_t> indices;
    for (std::size_t i = 0; i < block.size(); ++i)
        if (block[i] != 0xFF) indices.push_back(static_cast<std::uint8_t>(i));
    // Bytes past index 255 cannot be listed, and seven entries would read as
    // the whole-block count.
    bool sparsePossible = indices.size() != wholeBlockCount && indices.size() <= 255;
    // An index above 255 does not fit in a one-byte index entry, so such a block must be stored
    // whole.
    for (std::size_t i = 0; i < block.size() && sparsePossible; ++i)
        if (block[i] != 0xFF && i > 255) sparsePossible = false;
    bool sparse = false;
    if (encoding == BlockEncoding::sparse) sparse = sparsePossible;
    // A sparse block takes 1 + 2 × count bytes and a whole one takes 1 + size. For example, a
    // 10-byte block with 4 listed bytes takes 9 bytes sparse against 11 whole.
    if (encoding == BlockEncoding::smallest)
        sparse = sparsePossible && 2 * indices.size() < block.size();
    if (!sparse) {
        out.push_back(wholeBlockCount);
        out.insert(out.end(), block.begin(), block.end());
        return;
    }
    // The sparse layout is the count, then all indices, then all values, in index order.
    out.push_back(static_cast<std::uint8_t>(indices.size()));
    out.insert(out.end(), indices.begin(), indices.end());
    for (std::uint8_t i : indices)
        out.push_back(block[i]);
}

std::vector<std::uint8_t> writeImage(const SongData& song, BlockEncoding encoding) {
    std::vector<std::uint8_t> bytes;
    Out out{bytes};
    // The count includes the master, which is written first.
    out.u16(static_cast<std::uint16_t>(song.machines.size() + 1));

    const MasterData& master = song.master;
    // Type 0, then a five-byte master block: 2 bytes unused, 2 bytes of beats per minute and 1
    // byte of ticks per beat.
    out.u8(0);
    out.u16(master.unused);
    out.u16(master.beatsPerMinute);
    out.u8(master.ticksPerBeat);
    out.i32(static_cast<std::int32_t>(master.outputs.size()));
    // The outputs are written as three columns: all machine indices, then all left gains, then all
    // right gains.
    for (const OutputData& o : master.outputs)
        out.i32(o.machine);
    for (const OutputData& o : master.outputs)
        out.f32(o.gainLeft);
    for (const OutputData& o : master.outputs)
        out.f32(o.gainRight);
    writePatterns(out, master.patterns, true, encoding);

    for (const MachineData& m : song.machines) {
        out.u8(m.type);
        out.u16(static_cast<std::uint16_t>(m.staticData.size()));
        out.raw(m.staticData);
        out.u16(m.trackCount);
        if (!m.defaultGlobal.empty()) writeParamBlock(bytes, m.defaultGlobal, encoding);
        if (!m.defaultTrack.empty()) writeParamBlock(bytes, m.defaultTrack, encoding);
        out.i32(static_cast<std::int32_t>(m.inputs.size()));
        // The inputs are also written as columns: indices, gains, then one byte per input.
        for (const InputData& in : m.inputs)
            out.i32(in.machine);
        for (const InputData& in : m.inputs)
            out.f32(in.gain);
        for (const InputData& in : m.inputs)
            out.u8(in.byte);
        writePatterns(out, m.patterns, false, encoding);
    }

    out.i32(song.header0);
    out.i32(song.header1);
    out.u32(song.songLength);
    out.u16(static_cast<std::uint16_t>(song.tracks.size()));
    for (const SequenceTrackData& t : song.tracks) {
        out.u16(t.machine);
        out.u32(static_cast<std::uint32_t>(t.events.size()));
        for (const SequenceEventData& e : t.events) {
            out.i32(e.tick);
            out.u32(e.code);
        }
    }
    return bytes;
}

// The image is taken by value. Addition wraps modulo 256, so restoreImage's subtraction undoes it
// byte for byte.
std::vector<std::uint8_t> storeImage(std::vector<std::uint8_t> image) {
    for (std::uint8_t& b : image)
        b = static_cast<std::uint8_t>(b + imageStorageOffset);
    return image;
}

}  // namespace lumbrisk
