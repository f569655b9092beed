// Arbitrary bytes as a song image: validate, and when valid load, create the
// units and render, so every unit sees arbitrary parameter bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    if (lumbrisk::validateImage(image)) return 0;
    auto song = lumbrisk::loadSong(std::move(image));
    lumbrisk::createUnits(*song);
    std::int16_t out[2 * 1024];
    for (int block = 0; block < 40 && !song->songEnded; ++block)
        lumbrisk::renderFrames(*song, out, lumbrisk::framesPerBlock);
    // Odd sizes: single frames, a chunk spanning several blocks.
    for (int frames : {1, 3, 127, 129, 1000})
        if (!song->songEnded) lumbrisk::renderFrames(*song, out, frames);
    return 0;
}
