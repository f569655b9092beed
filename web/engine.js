// The WebAssembly module of the engine behind a small JavaScript class: the
// public C interface (api/lumbrisk.h) with strings and buffers handled here.
// Used by the audio worklet; nothing in it needs a window.

// The few WASI calls the C library may make: a clock for the profile, and
// output that has nowhere to go.
function wasiImports(getMemory) {
  const noSuchFile = 8; // EBADF
  return {
    clock_time_get(_id, _precision, out) {
      const now = BigInt(Math.round((globalThis.currentTime ?? 0) * 1e9));
      new DataView(getMemory().buffer).setBigUint64(out, now, true);
      return 0;
    },
    fd_write(_fd, iovs, count, written) {
      const view = new DataView(getMemory().buffer);
      let total = 0;
      for (let i = 0; i < count; i++) total += view.getUint32(iovs + 8 * i + 4, true);
      view.setUint32(written, total, true);
      return 0;
    },
    fd_close: () => noSuchFile,
    fd_seek: () => noSuchFile,
    fd_fdstat_get: () => noSuchFile,
  };
}

// UTF-8 by hand: an audio worklet's scope has no TextEncoder or TextDecoder.
function encodeUtf8(text) {
  const bytes = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c < 0x80) bytes.push(c);
    else if (c < 0x800) bytes.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) bytes.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else bytes.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return new Uint8Array(bytes);
}

function decodeUtf8(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; ) {
    const b = bytes[i++];
    let c = b, extra = 0;
    if (b >= 0xf0) { c = b & 7; extra = 3; } else if (b >= 0xe0) { c = b & 15; extra = 2; } else if (b >= 0xc0) { c = b & 31; extra = 1; }
    for (; extra > 0 && i < bytes.length; extra--) c = (c << 6) | (bytes[i++] & 63);
    text += String.fromCodePoint(c);
  }
  return text;
}

// Bytes into the module's memory; the caller frees the pointer (0 for none).
function copyIn(x, bytes) {
  if (bytes == null) return 0;
  const ptr = x.malloc(Math.max(1, bytes.length));
  new Uint8Array(x.memory.buffer, ptr, bytes.length).set(bytes);
  return ptr;
}

export class Engine {
  // `bytes`: the module file's contents.
  constructor(bytes) {
    const module = new WebAssembly.Module(bytes);
    let memory = null;
    this.instance = new WebAssembly.Instance(module, {
      wasi_snapshot_preview1: wasiImports(() => memory),
    });
    this.x = this.instance.exports;
    memory = this.x.memory;
    this.x._initialize();
    this.song = 0;
    this.blockFrames = 128;
    this.blockPtr = this.x.malloc(this.blockFrames * 2 * 4);
  }

  get memory() { return this.x.memory; }

  string(ptr) {
    if (!ptr) return null;
    const bytes = new Uint8Array(this.memory.buffer, ptr);
    const end = bytes.indexOf(0);
    return decodeUtf8(bytes.subarray(0, end));
  }

  // Bounds on the songs opened from outside (the built-in one has none).
  setOpenLimits(maxCostSeconds, maxMemoryBytes) {
    this.x.lumbrisk_set_open_limits(maxCostSeconds, BigInt(maxMemoryBytes));
  }

  // Opens a song: {kind: 'builtin'} | {kind: 'image', bytes, names, sections}
  // (names and sections: the files the compiler module writes beside an
  // image, as text; either may be missing). Returns null on success, else
  // {message, line, column}; the song that played before stays open on failure.
  open(source) {
    const x = this.x;
    let song = 0;
    if (source.kind === 'builtin') {
      song = x.lumbrisk_open_builtin();
    } else {
      const bytes = new Uint8Array(source.bytes);
      const names = source.names == null ? null : encodeUtf8(source.names);
      const sections = source.sections == null ? null : encodeUtf8(source.sections);
      const ptrs = [copyIn(x, bytes), copyIn(x, names), copyIn(x, sections)];
      song = x.lumbrisk_open_image_with_names(ptrs[0], bytes.length, ptrs[1], names ? names.length : 0,
        ptrs[2], sections ? sections.length : 0);
      for (const p of ptrs) if (p) x.free(p);
    }
    if (!song) {
      return {
        message: this.string(x.lumbrisk_last_error()),
        line: x.lumbrisk_last_error_line(),
        column: x.lumbrisk_last_error_column(),
      };
    }
    if (this.song) x.lumbrisk_close(this.song);
    this.song = song;
    return null;
  }

  // What the page shows about the open song.
  describe() {
    const x = this.x, s = this.song;
    const machines = [];
    for (let i = 0; i < x.lumbrisk_machine_count(s); i++)
      machines.push({ name: this.string(x.lumbrisk_machine_name(s, i)), type: this.string(x.lumbrisk_machine_type(s, i)) });
    const sections = [];
    for (let i = 0; i < x.lumbrisk_section_count(s); i++)
      sections.push({ name: this.string(x.lumbrisk_section_name(s, i)), frame: Number(x.lumbrisk_section_start_frame(s, i)) });
    return { machines, sections, beatsPerBar: x.lumbrisk_beats_per_bar(s), length: Number(x.lumbrisk_length(s)) };
  }

  // Renders one block of 128 frames into the two channel arrays (zeros after
  // the end); returns the frames the song gave.
  renderBlock(left, right) {
    const got = this.x.lumbrisk_render_float(this.song, this.blockPtr, this.blockFrames);
    const samples = new Float32Array(this.memory.buffer, this.blockPtr, 2 * this.blockFrames);
    for (let i = 0; i < this.blockFrames; i++) {
      left[i] = i < got ? samples[2 * i] : 0;
      right[i] = i < got ? samples[2 * i + 1] : 0;
    }
    return got;
  }

  // The next frames as 16-bit samples, left and right interleaved, into
  // `out` (an Int16Array of 2 x frames); returns the frames the song gave.
  renderInt16(out, frames) {
    const ptr = this.x.malloc(4 * frames);
    const got = this.x.lumbrisk_render(this.song, ptr, frames);
    out.set(new Int16Array(this.memory.buffer, ptr, 2 * got));
    this.x.free(ptr);
    return got;
  }

  seek(frame) { return Number(this.x.lumbrisk_seek(this.song, BigInt(frame))); }
  position() { return Number(this.x.lumbrisk_position(this.song)); }
  length() { return Number(this.x.lumbrisk_length(this.song)); }
  ended() { return this.x.lumbrisk_ended(this.song) !== 0; }

  // Where a frame lies: beats from the start and the tempo there.
  where(frame) {
    const f = BigInt(frame);
    return {
      beat: this.x.lumbrisk_beat_at(this.song, f),
      bpm: this.x.lumbrisk_beats_per_minute_at(this.song, f),
    };
  }

  // The first frame at or after `beat` beats from the start (the length
  // when the song ends before it): the tempo map searched by halves.
  frameAtBeat(beat) {
    let low = 0, high = this.length();
    while (low < high) {
      const mid = Math.floor((low + high) / 2);
      if (this.x.lumbrisk_beat_at(this.song, BigInt(mid)) < beat) low = mid + 1;
      else high = mid;
    }
    return low;
  }

  setMuted(index, on) { return this.x.lumbrisk_set_machine_muted(this.song, index, on ? 1 : 0) === 1; }
  setSolo(index, on) { return this.x.lumbrisk_set_machine_solo(this.song, index, on ? 1 : 0) === 1; }
  muted(index) { return this.x.lumbrisk_machine_muted(this.song, index) === 1; }
  solo(index) { return this.x.lumbrisk_machine_solo(this.song, index) === 1; }

  levels(into) {
    for (let i = 0; i < into.length; i++) into[i] = this.x.lumbrisk_machine_level(this.song, i);
  }
}
