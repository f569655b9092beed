// The audio worklet that plays a song: the engine's WebAssembly module runs
// here, on the audio thread, one 128-frame block per render quantum. The page
// talks to it through its port.
import { Engine } from './engine.js';

const reportBlocks = 6;                 // position and levels ~57 times a second
const snapshotFrames = 15 * 44100;      // a restart point every 15 s of song

class LumbriskPlayer extends AudioWorkletProcessor {
  // processorOptions: {module: the module's bytes, song: what to open
  // (Engine.open's source, the built-in song by default), autoplay}
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.engine = new Engine(o.module);
    this.playing = false;
    this.port.onmessage = (e) => this.onMessage(e.data);
    const started = Date.now();
    this.announce(this.engine.open(o.song || { kind: 'builtin' }), Date.now() - started);
    this.playing = !!o.autoplay;
  }

  announce(error, openMs) {
    if (error) {
      this.port.postMessage({ type: 'error', ...error });
      return;
    }
    // Snapshots of the module's memory at points of the song: a seek starts
    // from the nearest one before its target instead of from the beginning.
    this.snapshots = [];
    this.nextSnapshot = 0;
    this.blocks = 0;
    this.info = this.engine.describe();
    this.levels = new Float32Array(this.info.machines.length);
    this.peaks = new Float32Array(this.info.machines.length);
    this.takeSnapshot();
    this.port.postMessage({ type: 'opened', ...this.info, openMs });
    this.report();
  }

  takeSnapshot() {
    const frame = this.engine.position();
    if (frame < this.nextSnapshot) return;
    this.snapshots.push({ frame, memory: this.engine.memory.buffer.slice(0) });
    this.nextSnapshot = frame + snapshotFrames;
  }

  // Renders silently to `target`, from the snapshot nearest before it when
  // that is closer than where the song is now.
  seek(target) {
    let best = null;
    for (const s of this.snapshots) if (s.frame <= target) best = s;
    const here = this.engine.position();
    if (best && (here > target || best.frame > here)) {
      new Uint8Array(this.engine.memory.buffer).set(new Uint8Array(best.memory));
      this.nextSnapshot = best.frame + snapshotFrames;
    }
    // Through the same blocks as playing, so snapshots keep being taken.
    const step = 44100;
    while (this.engine.position() < target) {
      const reached = this.engine.seek(Math.min(target, this.nextSnapshot, this.engine.position() + step));
      if (reached >= this.nextSnapshot) this.takeSnapshot();
      if (this.engine.ended()) break;
    }
  }

  onMessage(m) {
    if (m.type === 'play') {
      this.playing = true;
      this.announceSound = true;
    } else if (m.type === 'stop') {
      this.playing = false;
      this.peaks.fill(0); // the meters fall silent with the sound
      this.report();
    } else if (m.type === 'open') {
      const started = Date.now();
      const error = this.engine.open(m.source);
      if (!error) this.playing = false;
      this.announce(error, Date.now() - started);
    } else if (m.type === 'seek') {
      const started = Date.now();
      this.seek(Math.max(0, Math.min(m.frame, this.info.length)));
      this.port.postMessage({ type: 'seeked', ms: Date.now() - started });
      this.report();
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
