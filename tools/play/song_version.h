// One compiled text of the song the live player plays; a reload makes the
// next. Shared, unchanged, between the thread that draws and the worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/session.h"
#include "tools/play/timeline.h"

namespace lumbrisk::play {

struct Version {
    std::uint32_t id = 0;
    std::shared_ptr<const SongSource> source;
    songc::SongSections sections;
    Timeline timeline;
    std::vector<std::string> warnings;  // the compiler's, one line each

    Version(std::uint32_t versionId, std::shared_ptr<const SongSource> songSource)
        : id(versionId),
          source(std::move(songSource)),
          sections(source->sections()),
          timeline(std::shared_ptr<const TempoMap>(source, &source->tempo()),
                   sections.beatsPerBar) {
        for (const Message& m : source->warnings())
            warnings.push_back(m.text);
    }
    std::uint64_t blockOfTick(std::uint32_t tick) const {
        return timeline.frameAtTick(tick) / framesPerBlock;
    }
};

}  // namespace lumbrisk::play
