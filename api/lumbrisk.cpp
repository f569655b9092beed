// The public C interface over the engine and the song compiler: songs opened
// from the built-in image, an image or song text; rendering in the player's
// 128-frame blocks whatever the caller asks for; positions from the tempo map.
#include "api/lumbrisk.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/tempo_map.h"
#include "engine/evaluation.h"
#include "engine/factory.h"
#include "engine/loader.h"
#include "engine/sequencer.h"
#include "engine/song.h"
#include "engine/unit_type.h"
#include "engine/validator.h"
#include "song/builtin_song.h"
#include "songtext/song_text.h"

using namespace lumbrisk;

struct lumbrisk_song {
    std::vector<std::uint8_t> image;  // restored, kept to start again
    std::vector<std::string> names;   // index i names machine i
    std::vector<std::string> types;   // and its unit type
    std::unique_ptr<TempoMap> tempo;
    std::unique_ptr<Song> song;
    std::uint64_t position = 0;
    // The last block the engine rendered and how much of it the caller has had.
    std::int16_t block[2 * framesPerBlock] = {};
    int blockFrames = 0;
    int blockTaken = 0;
    std::vector<float> levels;  // per machine, of that block
};

namespace {

struct LastError {
    std::string text;
    int line = 0;
    int column = 0;
};
thread_local LastError lastError;

void setError(std::string text, int line = 0, int column = 0) {
    lastError = {std::move(text), line, column};
}

void start(lumbrisk_song& s) {
    s.song = loadSong(s.image);
    createUnits(*s.song);
    s.position = 0;
    s.blockFrames = 0;
    s.blockTaken = 0;
    std::fill(s.levels.begin(), s.levels.end(), 0.0f);
}

// Takes a restored image the validator has accepted.
lumbrisk_song* open(std::vector<std::uint8_t> image, const SongData& data,
                    std::vector<std::string> names) {
    auto s = std::make_unique<lumbrisk_song>();
    s->image = std::move(image);
    s->names = std::move(names);
    s->tempo = std::make_unique<TempoMap>(data);
    s->levels.assign(data.machines.size() + 1, 0.0f);
    s->names.resize(s->levels.size());
    s->names[0] = "master";
    s->types.emplace_back(unitTypeName(0));
    for (const MachineData& m : data.machines)
        s->types.emplace_back(unitTypeName(m.type));
    start(*s);
    lastError = {};
    return s.release();
}

lumbrisk_song* openChecked(std::vector<std::uint8_t> image, std::vector<std::string> names) {
    SongData data;
    if (auto error = readImage(image, &data)) {
        setError(error->text());
        return nullptr;
    }
    return open(std::move(image), data, std::move(names));
}

float peak(const float* samples, int count) {
    float p = 0.0f;
    for (int i = 0; i < count; ++i)
        p = std::max(p, std::fabs(samples[i]));
    return p;
}

// A machine's buffer holds its last chunk of the block (a block is one chunk
// or a few, cut at tick boundaries), and beyond that chunk what the block's
// earlier chunks left: its peak is what a meter shows for the block.
void measureLevels(lumbrisk_song& s) {
    const Song& song = *s.song;
    int outputPeak = 0;
    for (int i = 0; i < 2 * s.blockFrames; ++i)
        outputPeak = std::max(outputPeak, std::abs(static_cast<int>(s.block[i])));
    s.levels[0] = static_cast<float>(outputPeak) / 32768.0f;
    const int values = 2 * s.blockFrames;
    for (std::size_t i = 1; i < song.machines.size(); ++i) {
        const Machine& m = *song.machines[i];
        const bool sounded = m.evalState == EvalState::Ready && m.muted == 0 && !m.forcedMute;
        s.levels[i] = sounded ? peak(m.buffer.data(), values) / 32768.0f : 0.0f;
    }
}

// Renders the next block of the song; false at its end.
bool nextBlock(lumbrisk_song& s) {
    if (s.song->songEnded) return false;
    s.blockFrames = renderFrames(*s.song, s.block, framesPerBlock);
    s.blockTaken = 0;
    measureLevels(s);
    return s.blockFrames > 0;
}

template <typename Sample, typename Convert>
int render(lumbrisk_song* s, Sample* out, int frames, Convert convert) {
    if (s == nullptr || out == nullptr || frames <= 0) return 0;
    int written = 0;
    while (written < frames) {
        if (s->blockTaken == s->blockFrames && !nextBlock(*s)) break;
        const int n = std::min(frames - written, s->blockFrames - s->blockTaken);
        const std::int16_t* from = s->block + 2 * s->blockTaken;
        for (int i = 0; i < 2 * n; ++i)
            out[2 * written + i] = convert(from[i]);
        s->blockTaken += n;
        written += n;
    }
    s->position += static_cast<std::uint64_t>(written);
    return written;
}

}  // namespace

extern "C" {

lumbrisk_song* lumbrisk_open_builtin(void) {
    const auto stored = builtinSongStored();
    if (stored.empty()) {
        setError("no song is built into this program");
        return nullptr;
    }
    std::vector<std::uint8_t> image(stored.begin(), stored.end());
    restoreImage(image.data(), image.size());
    return openChecked(std::move(image), builtinSongMachineNames());
}

lumbrisk_song* lumbrisk_open_image(const void* bytes, size_t size) {
    if (bytes == nullptr && size > 0) {
        setError("no image given");
        return nullptr;
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return openChecked(std::vector<std::uint8_t>(p, p + size), {});
}

lumbrisk_song* lumbrisk_open_text(const char* text, size_t size, const char* file_name) {
    if (text == nullptr && size > 0) {
        setError("no song text given");
        return nullptr;
    }
    songc::CompileResult result =
        songc::compileSongText(std::string_view(text == nullptr ? "" : text, size),
                               file_name == nullptr ? "song" : file_name);
    if (!result.ok()) {
        const songc::Diagnostic& first = result.diagnostics.front();
        setError(first.text(), first.line, first.line > 0 ? first.column : 0);
        return nullptr;
    }
    return openChecked(std::move(result.image), std::move(result.machineNames));
}

void lumbrisk_close(lumbrisk_song* song) {
    delete song;
}

const char* lumbrisk_last_error(void) {
    return lastError.text.c_str();
}
int lumbrisk_last_error_line(void) {
    return lastError.line;
}
int lumbrisk_last_error_column(void) {
    return lastError.column;
}

int lumbrisk_render(lumbrisk_song* song, int16_t* out, int frames) {
    return render(song, out, frames, [](std::int16_t v) { return v; });
}

int lumbrisk_render_float(lumbrisk_song* song, float* out, int frames) {
    return render(song, out, frames,
                  [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
}

uint64_t lumbrisk_seek(lumbrisk_song* s, uint64_t frame) {
    if (s == nullptr) return 0;
    if (frame < s->position) start(*s);
    while (s->position < frame) {
        if (s->blockTaken == s->blockFrames && !nextBlock(*s)) break;
        const std::uint64_t n =
            std::min<std::uint64_t>(frame - s->position, s->blockFrames - s->blockTaken);
        s->blockTaken += static_cast<int>(n);
        s->position += n;
    }
    return s->position;
}

uint64_t lumbrisk_position(const lumbrisk_song* s) {
    return s == nullptr ? 0 : s->position;
}
uint64_t lumbrisk_length(const lumbrisk_song* s) {
    return s == nullptr ? 0 : s->tempo->lengthFrames();
}
int lumbrisk_ended(const lumbrisk_song* s) {
    return s != nullptr && s->song->songEnded != 0 && s->blockTaken == s->blockFrames ? 1 : 0;
}

uint32_t lumbrisk_tick_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0 : std::min(s->tempo->tickAt(frame), s->song->songLength);
}
double lumbrisk_beat_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0.0 : s->tempo->beatAt(std::min(frame, s->tempo->lengthFrames()));
}
int lumbrisk_beats_per_minute_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0 : s->tempo->beatsPerMinuteAt(frame);
}
int lumbrisk_ticks_per_beat_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0 : s->tempo->ticksPerBeatAt(frame);
}

int lumbrisk_machine_count(const lumbrisk_song* s) {
    return s == nullptr ? 0 : static_cast<int>(s->levels.size());
}
const char* lumbrisk_machine_name(const lumbrisk_song* s, int index) {
    if (s == nullptr || index < 0 || index >= lumbrisk_machine_count(s)) return nullptr;
    return s->names[static_cast<std::size_t>(index)].c_str();
}
const char* lumbrisk_machine_type(const lumbrisk_song* s, int index) {
    if (s == nullptr || index < 0 || index >= lumbrisk_machine_count(s)) return nullptr;
    return s->types[static_cast<std::size_t>(index)].c_str();
}
float lumbrisk_machine_level(const lumbrisk_song* s, int index) {
    if (s == nullptr || index < 0 || index >= lumbrisk_machine_count(s)) return 0.0f;
    return s->levels[static_cast<std::size_t>(index)];
}

}  // extern "C"
