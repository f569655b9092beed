// The public C interface: each function a thin wrapper over the song
// session, catching whatever is thrown so that nothing crosses into C.
#include "api/lumbrisk.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "session/builtin_source.h"
#include "session/session.h"
#include "songtext/sections.h"

using namespace lumbrisk;

// The opaque handle C callers hold. Deleting it in lumbrisk_close destroys the session it owns.
// The accessors below dereference `session` without a check, which holds because `opened` only
// hands out a song whose session is non-null.
struct lumbrisk_song {
    std::unique_ptr<Session> session;
};

namespace {

// The reason for the last failure. It is thread_local, so one thread's failure never overwrites
// another's. lumbrisk_last_error returns `text.c_str()`, which stays valid until the next setError
// or reset on the same thread.
struct LastError {
    std::string text;
    int line = 0;
    int column = 0;
};
thread_local LastError lastError;

// Bounds for songs from outside, per thread; see lumbrisk_set_open_limits.
thread_local OpenLimits openLimits = OpenLimits::outsideDefaults();

// Building the string can itself throw, for example on out of memory. In that case the error falls
// back to an empty one, so nothing escapes into C.
void setError(std::string text, int line = 0, int column = 0) {
    try {
        lastError = {std::move(text), line, column};
    } catch (...) {
        lastError = {};
    }
}

// What was thrown, as the last error; `fallback` is returned.
template <typename T>
T caught(T fallback) {
    // `throw;` rethrows the exception currently being handled so that it can be classified. This
    // template must therefore only be called from inside a catch handler; with no active
    // exception, `throw;` calls std::terminate.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        setError("out of memory");
    } catch (const std::exception& e) {
        setError(std::string("internal error: ") + e.what());
    } catch (...) {
        setError("internal error");
    }
    return fallback;
}

// A null `source` means building the source already failed, with its reasons in `failure`. That
// failure is copied into `refused` so that Session::open can record further reasons. If
// Session::open throws, the unique_ptr frees the half-built song.
lumbrisk_song* opened(const std::shared_ptr<const SongSource>& source, const OpenFailure& failure,
                      const OpenLimits& limits) {
    OpenFailure refused = failure;
    if (source != nullptr) {
        auto s = std::make_unique<lumbrisk_song>();
        s->session = Session::open(source, limits, refused);
        if (s->session != nullptr) {
            // On success the error is cleared, so lumbrisk_last_error reads "" after a good open.
            lastError = {};
            return s.release();
        }
    }
    // Only the first recorded reason is reported, together with its line and column (0 when it has
    // none).
    const Message& m = refused.first();
    setError(m.text, m.line, m.column);
    return nullptr;
}

OpenRequest requestNamed(const char* file_name) {
    OpenRequest request;
    // A null file name becomes "song" in messages.
    request.fileName = file_name == nullptr ? "song" : file_name;
    return request;
}

// `f` on the song's session; `fallback` for no song or when something is thrown.
template <typename R, typename F>
R guarded(const lumbrisk_song* s, R fallback, F f) {
    // A null song returns the fallback without touching the last error. A thrown exception also
    // returns the fallback, but records why.
    if (s == nullptr) return fallback;
    try {
        return f(*s->session);
    } catch (...) {
        return caught<R>(fallback);
    }
}

bool inRange(const lumbrisk_song* s, int index) {
    // Valid indices run from 0 to machineCount() - 1. With 3 machines, index 3 or -1 gives false.
    return s != nullptr && index >= 0 && index < s->session->machineCount();
}

}  // namespace

extern "C" {

lumbrisk_song* lumbrisk_open_builtin(void) {
    try {
        OpenFailure failure;
        // The built-in song gets default-constructed limits, not the thread's `openLimits`, so
        // lumbrisk_set_open_limits never bounds it.
        return opened(builtinSongSource(failure), failure, OpenLimits{});
    } catch (...) {
        return caught<lumbrisk_song*>(nullptr);
    }
}

lumbrisk_song* lumbrisk_open_image(const void* bytes, size_t size) {
    return lumbrisk_open_image_with_names(bytes, size, nullptr, 0, nullptr, 0);
}

lumbrisk_song* lumbrisk_open_image_with_names(const void* bytes, size_t size, const char* names,
                                              size_t names_size, const char* sections,
                                              size_t sections_size) {
    try {
        // Null bytes with size 0 is accepted and opens from an empty span. Null with a non-zero
        // size is refused.
        if (bytes == nullptr && size > 0) {
            setError("no image given");
            return nullptr;
        }
        OpenRequest request;
        if (names != nullptr) {
            // Splits the names on '\n', dropping one '\r' before each break. For example,
            // "a\r\nb\n" gives {"a", "b", ""}, and the trailing empty line is then popped, leaving
            // {"a", "b"}. Empty lines in the middle stay as empty names.
            std::vector<std::string> lines(1);
            for (size_t i = 0; i < names_size; ++i) {
                if (names[i] == '\n') {
                    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
                    lines.emplace_back();
                } else {
                    lines.back().push_back(names[i]);
                }
            }
            if (lines.back().empty()) lines.pop_back();
            request.names = std::move(lines);
        }
        if (sections != nullptr) {
            std::string why;
            auto parsed = songc::readSectionsFile(std::string_view(sections, sections_size), why);
            // A sections file that does not parse refuses the whole open, even if the image is
            // fine.
            if (!parsed) {
                setError("not a sections file: " + why);
                return nullptr;
            }
            request.sections = std::move(*parsed);
        }
        OpenFailure failure;
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        // Images from outside are bounded by this thread's limits.
        return opened(SongSource::fromImage(std::span(p, size), request, failure), failure,
                      openLimits);
    } catch (...) {
        return caught<lumbrisk_song*>(nullptr);
    }
}

lumbrisk_song* lumbrisk_open_text(const char* text, size_t size, const char* file_name) {
    try {
        if (text == nullptr && size > 0) {
            setError("no song text given");
            return nullptr;
        }
        OpenFailure failure;
        // Null text with size 0 becomes an empty view.
        return opened(SongSource::fromText(std::string_view(text == nullptr ? "" : text, size),
                                           requestNamed(file_name), failure),
                      failure, openLimits);
    } catch (...) {
        return caught<lumbrisk_song*>(nullptr);
    }
}

lumbrisk_song* lumbrisk_open_bytes(const void* bytes, size_t size, const char* file_name) {
    try {
        if (bytes == nullptr && size > 0) {
            setError("no song given");
            return nullptr;
        }
        OpenFailure failure;
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        return opened(SongSource::fromBytes(std::span(p, size), requestNamed(file_name), failure),
                      failure, openLimits);
    } catch (...) {
        return caught<lumbrisk_song*>(nullptr);
    }
}

void lumbrisk_set_open_limits(double max_cost_seconds, uint64_t max_memory_bytes) {
    // Zero, a negative value or NaN (every comparison with NaN is false) all store 0, which means
    // no bound. The memory bound is stored as given.
    openLimits.maxCostSeconds = max_cost_seconds > 0 ? max_cost_seconds : 0;
    openLimits.maxMemoryBytes = max_memory_bytes;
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

int lumbrisk_render(lumbrisk_song* s, int16_t* out, int frames) {
    // Checked before `guarded`, so a null buffer or a count of 0 or less returns 0 even when the
    // song is valid, and the song is left untouched.
    if (out == nullptr || frames <= 0) return 0;
    return guarded(s, 0, [&](Session& session) { return session.render(out, frames); });
}

int lumbrisk_render_float(lumbrisk_song* s, float* out, int frames) {
    if (out == nullptr || frames <= 0) return 0;
    return guarded(s, 0, [&](Session& session) { return session.render(out, frames); });
}

uint64_t lumbrisk_seek(lumbrisk_song* s, uint64_t frame) {
    return guarded(s, std::uint64_t{0}, [&](Session& session) { return session.seek(frame); });
}

int lumbrisk_prepare_seek(lumbrisk_song* s) {
    return guarded(s, 0, [](Session& session) {
        // A prepareSeek that returns false records the reason so that the caller can read it. An
        // exception also yields 0, through `guarded`.
        if (session.prepareSeek()) return 1;
        setError("not enough memory for the seek snapshots");
        return 0;
    });
}

uint64_t lumbrisk_position(const lumbrisk_song* s) {
    // These readers are not wrapped in `guarded`. A null song simply reads as 0.
    return s == nullptr ? 0 : s->session->position();
}
uint64_t lumbrisk_length(const lumbrisk_song* s) {
    return s == nullptr ? 0 : s->session->tempo().lengthFrames();
}
int lumbrisk_ended(const lumbrisk_song* s) {
    return s != nullptr && s->session->ended() ? 1 : 0;
}

uint32_t lumbrisk_tick_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0 : s->session->tempo().tickAt(frame);
}
double lumbrisk_beat_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0.0 : s->session->tempo().beatAt(frame);
}
int lumbrisk_beats_per_minute_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0 : static_cast<int>(s->session->tempo().tempoAt(frame).beatsPerMinute);
}
int lumbrisk_ticks_per_beat_at(const lumbrisk_song* s, uint64_t frame) {
    return s == nullptr ? 0 : static_cast<int>(s->session->tempo().tempoAt(frame).ticksPerBeat);
}

int lumbrisk_machine_count(const lumbrisk_song* s) {
    return s == nullptr ? 0 : s->session->machineCount();
}
const char* lumbrisk_machine_name(const lumbrisk_song* s, int index) {
    // Returns a pointer into the source's own string, not a copy.
    return inRange(s, index) ? s->session->source().machineName(index).c_str() : nullptr;
}
const char* lumbrisk_machine_type(const lumbrisk_song* s, int index) {
    // The type names are views of the registry's string literals.
    return inRange(s, index) ? s->session->source().machineType(index).data() : nullptr;
}
float lumbrisk_machine_level(const lumbrisk_song* s, int index) {
    return s == nullptr ? 0.0f : s->session->level(index);
}

int lumbrisk_beats_per_bar(const lumbrisk_song* s) {
    return s == nullptr ? 0 : s->session->source().beatsPerBar();
}
int lumbrisk_section_count(const lumbrisk_song* s) {
    return s == nullptr ? 0 : static_cast<int>(s->session->source().sections().sections.size());
}
const char* lumbrisk_section_name(const lumbrisk_song* s, int index) {
    // lumbrisk_section_count returns 0 for a null song, so any index fails this test. That keeps
    // the dereference of `s` below from ever seeing null.
    if (index < 0 || index >= lumbrisk_section_count(s)) return nullptr;
    return s->session->source().sections().sections[static_cast<std::size_t>(index)].name.c_str();
}
uint64_t lumbrisk_section_start_frame(const lumbrisk_song* s, int index) {
    if (index < 0 || index >= lumbrisk_section_count(s)) return 0;
    const Session& session = *s->session;
    // Sections are stored by tick. The tempo map turns the tick into the frame where it starts.
    return session.tempo().frameAtTick(
        session.source().sections().sections[static_cast<std::size_t>(index)].tick);
}

int lumbrisk_warning_count(const lumbrisk_song* s) {
    return s == nullptr ? 0 : static_cast<int>(s->session->source().warnings().size());
}
const char* lumbrisk_warning(const lumbrisk_song* s, int index) {
    // As with sections, a null song has a count of 0, so it returns here before `s` is
    // dereferenced.
    if (index < 0 || index >= lumbrisk_warning_count(s)) return nullptr;
    return s->session->source().warnings()[static_cast<std::size_t>(index)].text.c_str();
}
int lumbrisk_warning_line(const lumbrisk_song* s, int index) {
    if (index < 0 || index >= lumbrisk_warning_count(s)) return 0;
    return s->session->source().warnings()[static_cast<std::size_t>(index)].line;
}
int lumbrisk_warning_column(const lumbrisk_song* s, int index) {
    if (index < 0 || index >= lumbrisk_warning_count(s)) return 0;
    return s->session->source().warnings()[static_cast<std::size_t>(index)].column;
}

int lumbrisk_set_machine_muted(lumbrisk_song* s, int index, int muted) {
    // Any non-zero `muted` means muted. The session's bool result becomes 1 or 0, and a null song
    // or an exception also gives 0.
    return guarded(s, 0, [&](Session& session) { return session.setMuted(index, muted != 0) ? 1 : 0; });
}
int lumbrisk_set_machine_solo(lumbrisk_song* s, int index, int solo) {
    return guarded(s, 0, [&](Session& session) { return session.setSolo(index, solo != 0) ? 1 : 0; });
}
int lumbrisk_machine_muted(const lumbrisk_song* s, int index) {
    return s != nullptr && s->session->muted(index) ? 1 : 0;
}
int lumbrisk_machine_solo(const lumbrisk_song* s, int index) {
    return s != nullptr && s->session->solo(index) ? 1 : 0;
}

}  // extern "C"
