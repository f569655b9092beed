// Writes seed images for the image fuzzer into the directory given.
#include <cstdio>
#include <string>

#include "engine/image_writer.h"
#include "test_songs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seed-images DIR\n");
        return 1;
    }
    // n numbers the files in the order seedSongs returns them: seed-0.img, seed-1.img and so on.
    int n = 0;
    for (const lumbrisk::SongData& song : lumbrisk::testing::seedSongs()) {
        const std::vector<std::uint8_t> image = lumbrisk::writeImage(song);
        const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(n++) + ".img";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // A file that cannot be created ends the run with status 1; the images written before it
        // stay in the directory.
        if (f == nullptr) return 1;
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    return 0;
}
