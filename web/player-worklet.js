// The audio worklet that plays a song: the player's WebAssembly module runs
// here, on the audio thread, one 128-frame block per render quantum. The page
// talks to it through its port.
import { Engine } from './engine.js';

const reportBlocks = 12;                // position and levels ~29 times a second
const snapshotFrames = 15 * 44100;      // a restart point every 15 s of song...
const maxSnapshotBytes = 160 << 20;     // ...thinned out past this much memory
// Bounds on a song from outside: the estimated processor time of a whole
// render, and its machines' memory.
const maxCostSeconds = 600;
const maxMemoryBytes = 512 * 1024 * 1024;

class LumbriskPlayer extends AudioWorkletProcessor {
  // processorOptions: {module: the module's bytes, song: what to open
  // (Engine.open's source, the built-in song by default), autoplay}
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.engine = new Engine(o.module);
    this.engine.setOpenLimits(maxCostSeconds, maxMemoryBytes);
    this.playing = false;
    this.loop = null;
    this.port.onmessage = (e) => this.onMessage(e.data);
    const started = Date.now();
    this.announce(this.engine.open(o.song || { kind: 'builtin' }), Date.now() - started);
    if (o.from) this.seek(o.from);
    this.playing = !!o.autoplay;
  }

  announce(error, openMs) {
    if (error) {
      this.port.postMessage({ type: 'error', ...error });
      return false;
    }
    // Snapshots of the module's memory at points of the song: a seek starts
    // from the nearest one before its target instead of from the beginning.
    this.snapshots = [];
    this.snapshotEvery = snapshotFrames;
    this.nextSnapshot = 0;
    this.blocks = 0;
    this.loop = null;
    this.info = this.engine.describe();
    this.levels = new Float32Array(this.info.machines.length);
    this.peaks = new Float32Array(this.info.machines.length);
    this.port.postMessage({ type: 'opened', ...this.info, openMs, memoryBytes: this.engine.memory.buffer.byteLength });
    this.takeSnapshot(); // after the page has heard: a copy of all the memory takes a while
    return true;
  }

  takeSnapshot() {
    const frame = this.engine.position();
    if (frame < this.nextSnapshot) return;
    this.snapshots.push({ frame, memory: this.engine.memory.buffer.slice(0) });
    // Above the bound every other one goes (never the first, at 0:00), and
    // they are taken half as often.
    const bytes = this.snapshots.reduce((sum, s) => sum + s.memory.byteLength, 0);
    if (bytes > maxSnapshotBytes && this.snapshots.length > 2) {
      this.snapshots = this.snapshots.filter((_, i) => i % 2 === 0);
      this.snapshotEvery *= 2;
    }
    this.nextSnapshot = frame + this.snapshotEvery;
  }

  // Back to a snapshot's memory, keeping the machines muted and soloed now.
  restore(snapshot) {
    const e = this.engine, n = this.info.machines.length;
    const muted = [], solo = [];
    for (let i = 1; i < n; i++) { muted[i] = e.muted(i); solo[i] = e.solo(i); }
    new Uint8Array(e.memory.buffer).set(new Uint8Array(snapshot.memory));
    for (let i = 1; i < n; i++) { e.setMuted(i, muted[i]); e.setSolo(i, solo[i]); }
  }

  // Renders silently to `target`, from the snapshot nearest before it when
  // that is closer than where the song is now.
  seek(target) {
    let best = null;
    for (const s of this.snapshots) if (s.frame <= target) best = s;
    const here = this.engine.position();
    if (best && (here > target || best.frame > here)) {
      this.restore(best);
      this.nextSnapshot = best.frame + this.snapshotEvery;
    }
    // Through the same blocks as playing, so snapshots keep being taken.
    const step = 44100;
    while (this.engine.position() < target) {
      const reached = this.engine.seek(Math.min(target, this.nextSnapshot, this.engine.position() + step));
      if (reached >= this.nextSnapshot) this.takeSnapshot();
      if (this.engine.ended()) break;
    }
  }

  // The section around `frame`: [start, end) from the song's sections.
  sectionAround(frame) {
    const s = this.info.sections;
    let i = -1;
    while (i + 1 < s.length && s[i + 1].frame <= frame) i++;
    return {
      start: i < 0 ? 0 : s[i].frame,
      end: i + 1 < s.length ? s[i + 1].frame : this.info.length,
    };
  }

  // Loops [start, end) from now on: the memory at its start is kept, so
  // that going round costs one copy on the audio thread.
  setLoop(around) {
    if (around == null) {
      this.loop = null;
      return;
    }
    const { start, end } = this.sectionAround(around);
    const here = this.engine.position();
    this.seek(start);
    this.loop = { start, end, memory: this.engine.memory.buffer.slice(0) };
    if (here > start && here < end) this.seek(here);
  }

  // The machines muted and soloed, by name, so that an edited song keeps them.
  audition() {
    return this.info.machines.map((m, i) => ({ name: m.name, muted: this.engine.muted(i), solo: this.engine.solo(i) }));
  }

  applyAudition(before) {
    for (const b of before) {
      const i = this.info.machines.findIndex((m) => m.name === b.name && b.name);
      if (i > 0) {
        this.engine.setMuted(i, b.muted);
        this.engine.setSolo(i, b.solo);
      }
    }
  }

  onMessage(m) {
    if (m.type === 'play') {
      // At the end, playing again starts from the beginning.
      if (this.engine.ended() || this.engine.position() >= this.info.length) this.seek(0);
      this.playing = true;
      this.announceSound = true;
    } else if (m.type === 'stop') {
      this.playing = false;
      this.peaks.fill(0); // the meters fall silent with the sound
      this.report();
    } else if (m.type === 'open') {
      // m.at: the frame the new song takes over at (an edit of the same song).
      const started = Date.now();
      const before = this.audition();
      const wasPlaying = this.playing;
      if (!this.announce(this.engine.open(m.source), Date.now() - started)) return;
      if (m.at != null) {
        this.applyAudition(before);
        this.seek(Math.min(m.at, this.info.length));
        this.playing = wasPlaying && !this.engine.ended();
      } else {
        this.playing = false;
      }
      if (m.at != null) this.port.postMessage({ type: 'took-over', position: this.engine.position(), ms: Date.now() - started });
      this.report();
    } else if (m.type === 'seek') {
      const started = Date.now();
      this.seek(Math.max(0, Math.min(m.frame, this.info.length)));
      if (this.loop && (this.engine.position() < this.loop.start || this.engine.position() >= this.loop.end)) this.loop = null;
      this.port.postMessage({ type: 'seeked', ms: Date.now() - started, loop: !!this.loop });
      this.report();
    } else if (m.type === 'bar') {
      // The start of the bar `m.delta` bars from the one playing.
      const perBar = this.info.beatsPerBar || 4;
      const beat = this.engine.where(this.engine.position()).beat;
      const bar = Math.max(0, Math.floor(beat / perBar + 1e-9) + m.delta);
      this.onMessage({ type: 'seek', frame: this.engine.frameAtBeat(bar * perBar) });
    } else if (m.type === 'mute' || m.type === 'solo') {
      if (m.type === 'mute') this.engine.setMuted(m.index, m.on);
      else this.engine.setSolo(m.index, m.on);
      this.port.postMessage({ type: 'audition', machines: this.audition() });
    } else if (m.type === 'loop') {
      this.setLoop(m.on ? this.engine.position() : null);
      this.port.postMessage({ type: 'loop', loop: this.loop && { start: this.loop.start, end: this.loop.end } });
      this.report();
    } else if (m.type === 'capture') {
      // For the tests: the next frames as the speakers would get them,
      // without moving the song.
      const snapshot = { memory: this.engine.memory.buffer.slice(0) };
      const samples = new Int16Array(2 * m.frames);
      const got = this.engine.renderInt16(samples, m.frames);
      this.restore(snapshot);
      this.port.postMessage({ type: 'captured', samples: samples.subarray(0, 2 * got) });
    }
  }

  report() {
    const position = this.engine.position();
    this.port.postMessage({
      type: 'position',
      position,
      ...this.engine.where(position),
      playing: this.playing,
      levels: this.peaks.slice(),
    });
    this.peaks.fill(0);
  }

  process(_inputs, outputs) {
    if (!this.playing) return true;
    const out = outputs[0];
    if (this.loop && this.engine.position() >= this.loop.end) this.restore(this.loop);
    const got = this.engine.renderBlock(out[0], out[1] || out[0]);
    this.engine.levels(this.levels);
    for (let i = 0; i < this.levels.length; i++) this.peaks[i] = Math.max(this.peaks[i], this.levels[i]);
    if (this.announceSound && got > 0) {
      this.announceSound = false;
      this.port.postMessage({ type: 'sounding', time: currentTime });
    }
    if (this.engine.position() >= this.nextSnapshot) this.takeSnapshot();
    if (++this.blocks % reportBlocks === 0 || got < 128) this.report();
    if (got < 128 && this.engine.ended()) {
      this.playing = false;
      this.port.postMessage({ type: 'ended' });
      this.report();
    }
    return true;
  }
}

registerProcessor('lumbrisk-player', LumbriskPlayer);
