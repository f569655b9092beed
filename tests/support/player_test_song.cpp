// Writes a short song image (three seconds, one panner on the master) for
// builds where no test song for the player is compiled from source.
#include <cstdio>
#include <vector>

#include "engine/image_writer.h"
#include "engine/song_data.h"
#include "engine/unit_type.h"

using namespace lumbrisk;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    SongData song;
    song.master.beatsPerMinute = 120;
    song.master.ticksPerBeat = 4;
    song.master.outputs.push_back({1, 1.0f, 1.0f});
    song.machines.push_back(newMachine(static_cast<std::uint8_t>(UnitType::span)));
    song.songLength = 24;  // ticks of 5512 frames
    const std::vector<std::uint8_t> image = writeImage(song);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
