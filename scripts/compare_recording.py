#!/usr/bin/env python3
"""Compares 16-bit stereo streams: a recording of a sound device's output
against the samples that were sent to it, or a player's WAV dump against a
rendering. Exit status 0 when the comparison holds, 1 when it does not."""

import argparse
import sys

FRAME = 4  # bytes: left and right, signed 16-bit little-endian
RATE = 44100


def wav_data(data):
    """The sample bytes of a WAV file, or the bytes themselves if raw."""
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        return data[44:]
    return data


def first_difference(a, b):
    """Byte index of the first difference in the common length, or None."""
    n = min(len(a), len(b))
    step = 1 << 16
    for start in range(0, n, step):
        end = min(n, start + step)
        if a[start:end] != b[start:end]:
            for i in range(start, end):
                if a[i] != b[i]:
                    return i
    return None


def differing_samples(a, b):
    n = min(len(a), len(b)) // 2 * 2
    return sum(1 for i in range(0, n, 2) if a[i:i + 2] != b[i:i + 2])


def find_anchor(ref, skip_bytes, length):
    """A stretch of the reference past `skip_bytes` that is not silence."""
    at = skip_bytes - skip_bytes % FRAME
    while at + length <= len(ref):
        piece = ref[at:at + length]
        if piece.count(piece[:FRAME]) * FRAME != length:
            return at
        at += length
    return None


def equal_backward(a, a_end, b, b_end):
    """How many bytes before a_end and b_end are equal, in whole frames."""
    n = 0
    limit = min(a_end, b_end)
    while n < limit and a[a_end - n - FRAME:a_end - n] == b[b_end - n - FRAME:b_end - n]:
        n += FRAME
    return n


def compare_recording(ref, rec, skip_seconds, min_seconds, max_dropouts):
    """The recording must hold the reference from `skip_seconds` (frames
    before may be lost while the device starts) up to at least `min_seconds`
    without a single wrong sample, and nothing but silence after; at most
    `max_dropouts` times may the device have run dry in between."""
    anchor_length = 8192
    step = RATE // 4 * FRAME
    anchor = int(skip_seconds * RATE) * FRAME
    pos = -1
    # Where the start was lost, look further on for the alignment, so that
    # the report says how much was lost.
    while pos < 0 and anchor + anchor_length <= len(ref):
        anchor = find_anchor(ref, anchor, anchor_length)
        if anchor is None:
            return False, "the reference holds nothing but silence"
        pattern = ref[anchor:anchor + anchor_length]
        pos = rec.find(pattern)
        while pos >= 0 and pos % FRAME != 0:
            pos = rec.find(pattern, pos + 1)
        if pos < 0:
            anchor += step
    if pos < 0:
        return False, "no stretch of the reference is in the recording"
    shift = pos - anchor  # recording byte of the reference's byte 0
    back = equal_backward(ref, anchor, rec, pos)
    equal_from = anchor - back
    # Forward: equal stretches, each ended by a dropout (the device ran dry:
    # silence inserted or frames skipped, the song going on a little off)
    # or by a real difference or the player's stop.
    ref_at, rec_at = anchor, pos
    dropouts = []
    wrong = None
    while True:
        diff = first_difference(ref[ref_at:], rec[rec_at:])
        if diff is None:
            ref_at += min(len(ref) - ref_at, len(rec) - rec_at)
            rec_at = len(rec)
            break
        ref_at += diff
        rec_at += diff
        later = ref_at + RATE // 2 * FRAME
        resumed = rec.find(ref[later:later + 4096], rec_at)
        while resumed >= 0 and resumed % FRAME != 0:
            resumed = rec.find(ref[later:later + 4096], resumed + 1)
        if resumed < 0:
            break  # the player stopped here, or the samples are wrong
        off = (resumed - rec_at) - (later - ref_at)
        if abs(off) >= RATE * FRAME:
            wrong = ref_at
            break
        # Resume where the song continues, then take the equal stretch back
        # to the dropout.
        back = equal_backward(ref, later, rec, resumed)
        if back < later - ref_at - RATE // 4 * FRAME:
            wrong = ref_at
            break
        dropouts.append((ref_at / FRAME / RATE, off / FRAME / RATE * 1000))
        ref_at, rec_at = later, resumed
    equal_to = ref_at
    after = rec[rec_at:]
    # Once the player has stopped, the device plays nothing.
    stray = len(after) - after.count(0)
    report = ("recording aligned at %.3f s; equal to the reference from %.3f s to %.3f s "
              "of the song" % (shift / FRAME / RATE, equal_from / FRAME / RATE,
                               equal_to / FRAME / RATE))
    if dropouts:
        report += "; %d dropouts where the device ran dry (at s, ms off): %s" % (
            len(dropouts), ", ".join("%.2f %+.1f" % d for d in dropouts))
    if wrong is not None:
        report += "; the samples differ at %.3f s" % (wrong / FRAME / RATE)
    if stray:
        report += "; %d non-zero bytes after the stop" % stray
    ok = (equal_from <= int(skip_seconds * RATE) * FRAME and
          equal_to >= min_seconds * RATE * FRAME and stray == 0 and wrong is None and
          len(dropouts) <= max_dropouts)
    return ok, report


def compare_prefix(ref, dump):
    """The dump must be the reference's first bytes, as long as the dump."""
    if len(dump) > len(ref):
        return False, "the dump (%d bytes) is longer than the reference (%d)" % (len(dump), len(ref))
    diff = first_difference(ref, dump)
    if diff is None:
        return True, "the dump's %.2f s equal the reference byte for byte" % (len(dump) / FRAME / RATE)
    return False, ("the dump differs from the reference first at sample %d (frame %d, %.3f s); "
                   "%d of %d samples differ" %
                   (diff // 2, diff // FRAME, diff / FRAME / RATE,
                    differing_samples(ref, dump), len(dump) // 2))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=["recording", "prefix"])
    parser.add_argument("reference", help="what was sent (raw s16le or WAV)")
    parser.add_argument("other", help="the recording (raw s16le) or the dump (WAV)")
    parser.add_argument("--skip-seconds", type=float, default=0.25,
                        help="recording: start of the song where frames may be missing")
    parser.add_argument("--min-seconds", type=float, default=10.0,
                        help="recording: the song's time that must have been heard equal")
    parser.add_argument("--max-dropouts", type=int, default=0,
                        help="recording: times the device may run dry (a late client)")
    args = parser.parse_args()
    with open(args.reference, "rb") as f:
        ref = wav_data(f.read())
    with open(args.other, "rb") as f:
        other = wav_data(f.read())
    if args.mode == "recording":
        ok, report = compare_recording(ref, other, args.skip_seconds, args.min_seconds,
                                       args.max_dropouts)
    else:
        ok, report = compare_prefix(ref, other)
    print(report)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
