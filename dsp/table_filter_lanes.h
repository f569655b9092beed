// How `runStereoSections` lays its jobs out in vector lanes, shared by the
// portable paths and the x86 ones chosen at run time.
#pragma once

#include <cstdint>

#include "dsp/table_filter.h"

namespace lumbrisk::section_lanes {

// Jobs are planned at most this many at a time (running a list piece by piece
// keeps every buffer's order of sections).
constexpr int maxPlannedJobs = 64;
constexpr int maxWidth = 4;

// The jobs of one vector, one section per lane. A spare lane repeats the first
// job: it computes and stores exactly what that lane does, so it needs no mask.
// `follows`: every lane's job comes next on the buffer of the same lane of the
// vector before, so run right after it that vector's output can be its input
// without a trip through memory.
struct LaneJobs {
    std::uint8_t job[maxWidth];
    bool follows;
};

// Which earlier job each of up to maxPlannedJobs jobs follows on its buffer.
struct JobOrder {
    int before[maxPlannedJobs];  // the previous job on the same buffer, or -1
    int buffers = 0;             // distinct buffers
};
void orderJobs(const StereoSectionJob* jobs, int count, JobOrder& order);

// Orders the jobs into vectors of `width` sections such that a job's
// predecessor on its buffer sits in an earlier vector. Running the vectors
// frame by frame in this order, or consecutive runs of them one run after the
// other, then gives every section the input the list order gives it. A vector
// that can follow another is placed right after it. Returns the number of
// vectors.
int planLanes(const JobOrder& order, int count, int width, LaneJobs* vectors);

// The x86 paths, each over vectors planned for its width (AVX-512: 4, AVX2: 2).
bool avx512Supported();
bool avx2Supported();
void runAvx512(const StereoSectionJob* jobs, const LaneJobs* vectors, int count, int frames);
void runAvx2(const StereoSectionJob* jobs, const LaneJobs* vectors, int count, int frames);

}  // namespace lumbrisk::section_lanes
