/* lumbrisk: play a song from your own program. Open a song (the one built in,
 * a compiled song image, or song text), render it as 16-bit stereo at 44100 Hz,
 * and ask where it is and what each machine is doing.
 *
 * Plain C functions; nothing is thrown across them. A function that fails
 * returns NULL (or 0) and leaves a message for lumbrisk_last_error().
 *
 * Samples: interleaved left/right frames, signed 16 bits, 44100 frames per
 * second. The samples are the same, bit for bit, as those of the `lumbrisk`
 * player and `lumbrisk-render`, whatever number of frames each call asks for.
 *
 * A song is used by one thread at a time; separate songs are independent.
 * lumbrisk_render allocates nothing and takes no lock.
 *
 * Minimal use:
 *
 *     lumbrisk_song* song = lumbrisk_open_builtin();
 *     if (!song) { fprintf(stderr, "%s\n", lumbrisk_last_error()); return 1; }
 *     int16_t frames[2 * 512];
 *     while (lumbrisk_render(song, frames, 512) > 0) { ...play or store... }
 *     lumbrisk_close(song);
 *
 * Building: `pkg-config --cflags --libs lumbrisk`, or in CMake
 * `find_package(lumbrisk CONFIG)` and the target `lumbrisk::lumbrisk`. The
 * library carries the built-in song. Inside the lumbrisk build tree, link the
 * target `lumbrisk_api` and one song library instead: `lumbrisk_builtin_song`,
 * one made with the CMake function `lumbrisk_embed_song`, or `lumbrisk_no_song`.
 */
#ifndef LUMBRISK_H
#define LUMBRISK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks what the library exports: the shared library is built with every
 * other symbol hidden. A program that uses it needs nothing defined; a build
 * of the library as a Windows DLL defines LUMBRISK_BUILDING_DLL. */
#ifndef LUMBRISK_API
#if defined(_WIN32) && defined(LUMBRISK_BUILDING_DLL)
#define LUMBRISK_API __declspec(dllexport)
#elif defined(_WIN32)
#define LUMBRISK_API
#elif defined(__GNUC__) || defined(__clang__)
#define LUMBRISK_API __attribute__((visibility("default")))
#else
#define LUMBRISK_API
#endif
#endif

#define LUMBRISK_SAMPLE_RATE 44100
#define LUMBRISK_CHANNELS 2

/* One open song with its play position. */
typedef struct lumbrisk_song lumbrisk_song;

/* ---- Opening and closing ---------------------------------------------- */

/* The song built into this program; NULL when it carries none. */
LUMBRISK_API lumbrisk_song* lumbrisk_open_builtin(void);

/* A song image as `songc` writes it (`size` bytes, copied). The image is
 * checked first; a malformed one is refused with a message naming the
 * problem and its byte offset. */
LUMBRISK_API lumbrisk_song* lumbrisk_open_image(const void* bytes, size_t size);

/* Song text (`size` bytes of UTF-8, copied), compiled as `songc` would.
 * `file_name` (may be NULL) names the text in messages. A mistake is refused
 * with its message, line and column (lumbrisk_last_error_line/column). */
LUMBRISK_API lumbrisk_song* lumbrisk_open_text(const char* text, size_t size, const char* file_name);

/* Song text or a song image, told apart by content as every lumbrisk tool
 * does (an image holds zero bytes, song text none). `file_name` (may be
 * NULL) names song text in messages. */
LUMBRISK_API lumbrisk_song* lumbrisk_open_bytes(const void* bytes, size_t size, const char* file_name);

/* Frees the song; NULL does nothing. */
LUMBRISK_API void lumbrisk_close(lumbrisk_song* song);

/* Why the last open on this thread failed: "file:line:column: message" for
 * song text, "message (offset N)" for an image; "" when it succeeded. A
 * later call that fails for want of memory (a seek starting again) leaves
 * its reason here too. */
LUMBRISK_API const char* lumbrisk_last_error(void);
/* The 1-based line and column of that mistake in the song text; 0 when it
 * has none (an image, or a problem of the song as a whole). */
LUMBRISK_API int lumbrisk_last_error_line(void);
LUMBRISK_API int lumbrisk_last_error_column(void);

/* ---- Rendering -------------------------------------------------------- */

/* Renders the next `frames` frames into `out` (2 x frames values). Returns
 * the frames written: `frames`, or fewer once the song ends (then 0). */
LUMBRISK_API int lumbrisk_render(lumbrisk_song* song, int16_t* out, int frames);

/* The same samples as lumbrisk_render, each divided by 32768, for audio
 * interfaces that take floats; interleaved like lumbrisk_render's. */
LUMBRISK_API int lumbrisk_render_float(lumbrisk_song* song, float* out, int frames);

/* Moves to `frame` (from the song's start) by rendering silently: from the
 * nearest snapshot at or before it once lumbrisk_prepare_seek has run, else
 * forward from here or, backward, from the beginning. The sound from there
 * on is what playing from the start would give (with machines muted or
 * soloed: what playing from the snapshot so would give). Returns the
 * position reached (the song's length when `frame` lies beyond it). */
LUMBRISK_API uint64_t lumbrisk_seek(lumbrisk_song* song, uint64_t frame);

/* ---- Position --------------------------------------------------------- */

/* Frames rendered since the start. */
LUMBRISK_API uint64_t lumbrisk_position(const lumbrisk_song* song);
/* The song's length in frames: where lumbrisk_render stops. */
LUMBRISK_API uint64_t lumbrisk_length(const lumbrisk_song* song);
/* 1 once the song has ended, else 0. */
LUMBRISK_API int lumbrisk_ended(const lumbrisk_song* song);

/* Musical position of a frame (0 ... length), from the song's tempo map:
 * the tick it lies in, and beats counted from the start (fractional; a tick
 * is 1 / ticks-per-beat of a beat at the tempo of that moment). */
LUMBRISK_API uint32_t lumbrisk_tick_at(const lumbrisk_song* song, uint64_t frame);
LUMBRISK_API double lumbrisk_beat_at(const lumbrisk_song* song, uint64_t frame);
/* The tempo at a frame, in beats per minute and ticks per beat. */
LUMBRISK_API int lumbrisk_beats_per_minute_at(const lumbrisk_song* song, uint64_t frame);
LUMBRISK_API int lumbrisk_ticks_per_beat_at(const lumbrisk_song* song, uint64_t frame);

/* ---- Machines --------------------------------------------------------- */

/* Machines in the song, the master (index 0) included. */
LUMBRISK_API int lumbrisk_machine_count(const lumbrisk_song* song);
/* The machine's name from the song text ("" when the song has none, as for
 * a plain image); the master is "master". NULL for an index out of range. */
LUMBRISK_API const char* lumbrisk_machine_name(const lumbrisk_song* song, int index);
/* The machine's unit type: "master", "fungus", "sreverb", ...; NULL for an
 * index out of range. */
LUMBRISK_API const char* lumbrisk_machine_type(const lumbrisk_song* song, int index);
/* How loud the machine was in the last 128-frame block rendered: the peak of
 * its output, 1.0 at 16-bit full scale (it may exceed 1 before the final
 * clip). 0 when it was silent, muted or not evaluated. Index 0, the master,
 * gives the peak of the mixed output. */
LUMBRISK_API float lumbrisk_machine_level(const lumbrisk_song* song, int index);

/* ---- Library --------------------------------------------------------- */

/* The library's version, "MAJOR.MINOR.PATCH". */
LUMBRISK_API const char* lumbrisk_version(void);

/* Bounds on what a song from outside may ask of this program, applied by
 * every later open on the calling thread: the estimated processor time of a
 * whole render in seconds, and the memory of its machines in bytes. A song
 * above either is refused with a message (lumbrisk_last_error says what it
 * would cost and what is allowed). 0 means no bound. Until this is called:
 * 600 processor seconds for the whole song (the estimate is pessimistic:
 * an ordinary song of an hour stays well below it) and 1 GiB of memory (a
 * song of 512 delay machines needs some 520 MB). A song the memory runs out
 * on is refused all the same. The built-in song is not bounded. */
LUMBRISK_API void lumbrisk_set_open_limits(double max_cost_seconds, uint64_t max_memory_bytes);

/* A song image with the machine names and sections `songc --names` and
 * `songc --sections` write beside it (either may be NULL). */
LUMBRISK_API lumbrisk_song* lumbrisk_open_image_with_names(const void* bytes, size_t size,
                                                          const char* names, size_t names_size,
                                                          const char* sections,
                                                          size_t sections_size);

/* ---- Arrangement ------------------------------------------------------ */

/* Beats to a bar (4 unless the song text says otherwise). */
LUMBRISK_API int lumbrisk_beats_per_bar(const lumbrisk_song* song);
/* Named sections of the song, in order; none for a plain image. */
LUMBRISK_API int lumbrisk_section_count(const lumbrisk_song* song);
/* NULL for an index out of range. */
LUMBRISK_API const char* lumbrisk_section_name(const lumbrisk_song* song, int index);
LUMBRISK_API uint64_t lumbrisk_section_start_frame(const lumbrisk_song* song, int index);

/* Warnings the song compiler gave for song text (none for an image):
 * "file:line:column: message", with line and column also apart (0 when the
 * warning has none). NULL / 0 for an index out of range. */
LUMBRISK_API int lumbrisk_warning_count(const lumbrisk_song* song);
LUMBRISK_API const char* lumbrisk_warning(const lumbrisk_song* song, int index);
LUMBRISK_API int lumbrisk_warning_line(const lumbrisk_song* song, int index);
LUMBRISK_API int lumbrisk_warning_column(const lumbrisk_song* song, int index);

/* ---- Auditioning ------------------------------------------------------ */

/* Mutes or unmutes a machine (1 on success, 0 for a bad index). A muted
 * machine's output is silence; the song's own mute events are unaffected.
 * Solo plays only the soloed machines (an effect: its output, not its dry
 * inputs) and what they need. Both take effect at the next rendered block. */
LUMBRISK_API int lumbrisk_set_machine_muted(lumbrisk_song* song, int index, int muted);
LUMBRISK_API int lumbrisk_set_machine_solo(lumbrisk_song* song, int index, int solo);
LUMBRISK_API int lumbrisk_machine_muted(const lumbrisk_song* song, int index);
LUMBRISK_API int lumbrisk_machine_solo(const lumbrisk_song* song, int index);

/* ---- Seeking ---------------------------------------------------------- */

/* Renders the whole song once, silently, keeping snapshots of its state on
 * the way (at most 128 MB of them), so that every later lumbrisk_seek is
 * quick. The position and the auditioning are kept. Returns 1, or 0 with a
 * message (out of memory). */
LUMBRISK_API int lumbrisk_prepare_seek(lumbrisk_song* song);

#ifdef __cplusplus
}
#endif

#endif /* LUMBRISK_H */
