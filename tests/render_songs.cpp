// Songs for render comparisons.
#include "render_songs.h"

namespace lumbrisk::testing {

SongData soundingTestSong() {
    SongData data = singleMachineSong(spanType, 0, 40);
    // The first field names the machine this output takes from. render_tool_test sets it to 40 to
    // make a song that gets refused.
    data.master.outputs[0] = {1, 0.8f, 1.1f};
    RowData row = newRow(data.machines[0]);
    row.global = {30};
    data.machines[0].patterns.push_back({0, {row}});
    data.tracks.push_back({1, {{3, 16}}});
    return data;
}

}  // namespace lumbrisk::testing
