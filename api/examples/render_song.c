/* An example of embedding lumbrisk: renders a song to a 16-bit stereo WAV
 * file through the public interface alone. The song is the built-in one, or a
 * file of song text or a compiled image (told apart by content). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumbrisk.h"

static void put32(unsigned char* p, unsigned long v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

/* The 44-byte header of a PCM WAV file holding `data_bytes` of samples. */
static void wav_header(unsigned char h[44], unsigned long data_bytes) {
    memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); /* PCM */
    put16(h + 22, LUMBRISK_CHANNELS);
    put32(h + 24, LUMBRISK_SAMPLE_RATE);
    put32(h + 28, LUMBRISK_SAMPLE_RATE * LUMBRISK_CHANNELS * 2);
    put16(h + 32, LUMBRISK_CHANNELS * 2);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

/* Reads a whole file into memory; NULL when it cannot. */
static char* read_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    size_t capacity = 1 << 16, used = 0;
    char* bytes = malloc(capacity);
    size_t n;
    while (bytes && (n = fread(bytes + used, 1, capacity - used, f)) > 0) {
        used += n;
        if (used == capacity) {
            char* grown = realloc(bytes, capacity *= 2);
            if (!grown) free(bytes);
            bytes = grown;
        }
    }
    if (ferror(f)) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    *size = used;
    return bytes;
}

static lumbrisk_song* open_song(const char* path) {
    if (!path) return lumbrisk_open_builtin();
    size_t size = 0;
    char* bytes = read_file(path, &size);
    if (!bytes) {
        perror(path);
        return NULL;
    }
    /* Song text or an image, told apart by content. */
    lumbrisk_song* song = lumbrisk_open_bytes(bytes, size, path);
    free(bytes);
    if (!song) fprintf(stderr, "render_song: %s\n", lumbrisk_last_error());
    return song;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || strcmp(argv[1], "--help") == 0) {
        fprintf(argc < 2 || argc > 4 ? stderr : stdout,
                "usage: render_song OUT.wav [SONG] [SECONDS]\n"
                "Renders SONG (a .song text or an image; the built-in song if omitted or -)\n"
                "to OUT.wav, all of it or its first SECONDS.\n");
        return argc < 2 || argc > 4 ? 2 : 0;
    }
    const char* song_path = argc > 2 && strcmp(argv[2], "-") != 0 ? argv[2] : NULL;
    double seconds = argc > 3 ? atof(argv[3]) : -1;

    lumbrisk_song* song = open_song(song_path);
    if (!song) return 2;
    unsigned long long frames = lumbrisk_length(song);
    if (seconds >= 0 && seconds * LUMBRISK_SAMPLE_RATE < (double)frames)
        frames = (unsigned long long)(seconds * LUMBRISK_SAMPLE_RATE);
    if (frames * 4 > 0xFFFFFFFFull - 36) {
        fprintf(stderr, "render_song: the song is too long for a WAV file\n");
        lumbrisk_close(song);
        return 1;
    }

    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        lumbrisk_close(song);
        return 1;
    }
    unsigned char header[44];
    wav_header(header, (unsigned long)(frames * 4));
    int ok = fwrite(header, 1, sizeof header, out) == sizeof header;

    /* Any block size gives the same samples; 1000 frames shows it. */
    int16_t block[2 * 1000];
    unsigned long long done = 0;
    while (ok && done < frames) {
        int want = frames - done < 1000 ? (int)(frames - done) : 1000;
        int got = lumbrisk_render(song, block, want);
        if (got == 0) break;
        /* WAV samples are little-endian. */
        unsigned char bytes[4 * 1000];
        for (int i = 0; i < 2 * got; ++i) put16(bytes + 2 * i, (unsigned)(uint16_t)block[i]);
        ok = fwrite(bytes, 4, (size_t)got, out) == (size_t)got;
        done += (unsigned long long)got;
    }
    if (ok && done < frames) { /* the song ended early: patch the sizes */
        wav_header(header, (unsigned long)(done * 4));
        ok = fseek(out, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, out) == sizeof header;
    }
    if (fclose(out) != 0) ok = 0;
    lumbrisk_close(song);
    if (!ok) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
