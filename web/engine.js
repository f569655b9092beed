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

  // Opens a song: {kind: 'builtin'} | {kind: 'image'|'text', bytes, name}.
  // Returns null on success, else {message, line, column}; the song that
  // played before stays open on failure.
  open(source) {
    let song = 0;
    if (source.kind === 'builtin') {
      song = this.x.lumbrisk_open_builtin();
    } else {
      const bytes = new Uint8Array(source.bytes);
      const ptr = this.x.malloc(Math.max(1, bytes.length));
      new Uint8Array(this.memory.buffer, ptr, bytes.length).set(bytes);
      if (source.kind === 'text') {
        const name = encodeUtf8((source.name || 'song') + '\0');
        const namePtr = this.x.malloc(name.length);
        new Uint8Array(this.memory.buffer, namePtr, name.length).set(name);
        song = this.x.lumbrisk_open_text(ptr, bytes.length, namePtr);
        this.x.free(namePtr);
      } else {
        song = this.x.lumbrisk_open_image(ptr, bytes.length);
      }
      this.x.free(ptr);
    }
    if (!song) {
      return {
        message: this.string(this.x.lumbrisk_last_error()),
        line: this.x.lumbrisk_last_error_line(),
        column: this.x.lumbrisk_last_error_column(),
      };
    }
    if (this.song) this.x.lumbrisk_close(this.song);
    this.song = song;
    return null;
  }

  // What the page shows about the open song.
  describe() {
    const x = this.x, s = this.song;
    const machines = [];
    for (let i = 0; i < x.lumbrisk_machine_count(s); i++)
      machines.push({ name: this.string(x.lumbrisk_machine_name(s, i)), type: this.string(x.lumbrisk_machine_type(s, i)) });
    return { machines, length: Number(x.lumbrisk_length(s)) };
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

  seek(frame) { return Number(this.x.lumbrisk_seek(this.song, BigInt(frame))); }
  position() { return Number(this.x.lumbrisk_position(this.song)); }
  ended() { return this.x.lumbrisk_ended(this.song) !== 0; }

  // Where a frame lies: beats from the start and the tempo there.
  where(frame) {
    const f = BigInt(frame);
    return {
      beat: this.x.lumbrisk_beat_at(this.song, f),
      bpm: this.x.lumbrisk_beats_per_minute_at(this.song, f),
    };
  }

  levels(into) {
    for (let i = 0; i < into.length; i++) into[i] = this.x.lumbrisk_machine_level(this.song, i);
  }
}
