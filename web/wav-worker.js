// Renders a whole song to a WAV file off the audio thread, as
// lumbrisk-render writes it: the 44-byte header, then every frame up to the
// song's exact end.
import { Engine } from './engine.js';

const sampleRate = 44100;
const blockFrames = 128;
const chunkFrames = 256 * blockFrames;
const maxFrames = 3600 * sampleRate; // a WAV of more than an hour is no song

function wavHeader(dataBytes) {
  const h = new DataView(new ArrayBuffer(44));
  const tag = (at, t) => { for (let i = 0; i < 4; i++) h.setUint8(at + i, t.charCodeAt(i)); };
  tag(0, 'RIFF');
  h.setUint32(4, dataBytes + 36, true);
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  h.setUint32(16, 16, true);
  h.setUint16(20, 1, true);
  h.setUint16(22, 2, true);
  h.setUint32(24, sampleRate, true);
  h.setUint32(28, 4 * sampleRate, true);
  h.setUint16(32, 4, true);
  h.setUint16(34, 16, true);
  tag(36, 'data');
  h.setUint32(40, dataBytes, true);
  return h.buffer;
}

// {module: the player module's bytes, source: Engine.open's source}
self.onmessage = (e) => {
  const { module, source } = e.data;
  const engine = new Engine(module);
  const error = engine.open(source);
  if (error) {
    self.postMessage({ type: 'error', message: error.message });
    return;
  }
  const length = engine.length();
  if (length > maxFrames) {
    self.postMessage({ type: 'error', message: 'the song lasts more than an hour: too long for a WAV download' });
    return;
  }
  const total = length;
  const parts = [wavHeader(4 * total)];
  let done = 0, lastReport = 0;
  while (done < total) {
    const frames = Math.min(chunkFrames, total - done);
    const samples = new Int16Array(2 * frames);
    const got = engine.renderInt16(samples, frames);
    parts.push(samples.buffer);
    done += frames;
    if (got < frames) break;
    if (done - lastReport >= 10 * sampleRate || done === total) {
      lastReport = done;
      self.postMessage({ type: 'progress', done, total });
    }
  }
  self.postMessage({ type: 'done', wav: new Blob(parts, { type: 'audio/wav' }) });
};
