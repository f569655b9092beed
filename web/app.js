// The page: loads the engine's module, hands it to the audio worklet, and
// shows what the worklet reports (position, tempo, machine levels).
const sampleRate = 44100;
const beatsPerBar = 4; // the image does not say; most songs count four

const $ = (id) => document.getElementById(id);
const typeColours = {
  fungus: '#7cdbb5', samplegen: '#f2c46d', sreverb: '#8ab4ff', vardelay: '#c49bff',
  parameq: '#6fd3f2', scomp: '#ff9f7a', sdist: '#ff7aa8', span: '#b8e07a', master: '#e6e8ef',
};

const state = {
  moduleBytes: null, context: null, node: null, analyser: null,
  info: null, length: 0, playing: false, source: { kind: 'builtin' },
  text: null, title: 'Korva – Lumbrisk', clickTime: 0, clickToSoundMs: null, lastSeekMs: null, openMs: null, position: 0,
};
let resolveReady;
const ready = new Promise((r) => (resolveReady = r));

function formatTime(frames) {
  const s = frames / sampleRate;
  const m = Math.floor(s / 60);
  return `${m}:${(s - 60 * m).toFixed(1).padStart(4, '0')}`;
}

async function start() {
  const response = await fetch('lumbrisk.wasm');
  state.moduleBytes = await response.arrayBuffer();
  // Made now, so that a click only has to resume it: the worklet has the
  // song open and ready by then.
  const context = new AudioContext({ sampleRate, latencyHint: 'interactive' });
  await context.audioWorklet.addModule('player-worklet.js');
  const node = newPlayer(context, { kind: 'builtin' }, false);
  state.analyser = context.createAnalyser();
  state.analyser.fftSize = 2048;
  state.analyser.smoothingTimeConstant = 0.75;
  node.connect(state.analyser).connect(context.destination);
  node.port.onmessage = (e) => onWorklet(e.data);
  node.onprocessorerror = () => ($('status').textContent = 'the audio worklet failed');
  Object.assign(state, { context, node });
  drawSpectrum();
}

function newPlayer(context, song, autoplay) {
  return new AudioWorkletNode(context, 'lumbrisk-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module: state.moduleBytes.slice(0), song, autoplay },
  });
}

function onWorklet(m) {
  if (m.type === 'opened') {
    state.info = m;
    state.length = m.length;
    state.openMs = m.openMs;
    $('song-title').textContent = state.title;
    $('error').hidden = true;
    $('length').textContent = formatTime(m.length);
    buildMeters(m.machines);
    setPlaying(false);
    $('play').disabled = false;
    $('status').textContent = `${m.machines.length - 1} machines · ${formatTime(m.length)}`;
    resolveReady();
  } else if (m.type === 'error') {
    showError(m);
  } else if (m.type === 'position') {
    showPosition(m);
  } else if (m.type === 'sounding') {
    const latency = (state.context.baseLatency || 0) + (state.context.outputLatency || 0);
    state.clickToSoundMs = performance.now() - state.clickTime + 1000 * latency;
  } else if (m.type === 'ended') {
    setPlaying(false);
  } else if (m.type === 'seeked') {
    state.lastSeekMs = m.ms;
  }
}

function setPlaying(playing) {
  state.playing = playing;
  $('play').classList.toggle('playing', playing);
  $('play').innerHTML = playing ? '&#9632;' : '&#9654;';
  $('play').setAttribute('aria-label', playing ? 'Stop' : 'Play');
}

function showPosition(m) {
  state.position = m.position;
  $('time').textContent = formatTime(m.position);
  const beat = Math.floor(m.beat + 1e-9);
  $('bar').textContent = `bar ${Math.floor(beat / beatsPerBar) + 1} · beat ${(beat % beatsPerBar) + 1} · ${m.bpm} bpm`;
  $('progress-fill').style.width = `${state.length ? (100 * m.position) / state.length : 0}%`;
  const bars = document.querySelectorAll('.meter .level');
  m.levels.forEach((level, i) => {
    if (!bars[i]) return;
    // A decibel scale from -48 dB to full scale.
    const db = level > 0 ? 20 * Math.log10(level) : -120;
    bars[i].style.width = `${Math.max(0, Math.min(100, ((db + 48) / 48) * 100))}%`;
  });
}

function buildMeters(machines) {
  const meters = $('meters');
  meters.textContent = '';
  machines.forEach((m, i) => {
    const div = document.createElement('div');
    div.className = 'meter';
    const name = i === 0 ? 'output' : m.name || `${m.type} ${i}`;
    div.innerHTML = `<div class="label"><b></b><span></span></div><div class="track"><div class="level"></div></div>`;
    div.querySelector('b').textContent = name;
    div.querySelector('span').textContent = i === 0 ? 'mix' : m.type;
    div.querySelector('.level').style.setProperty('--c', typeColours[m.type] || '#7cdbb5');
    meters.appendChild(div);
  });
}

function drawSpectrum() {
  const canvas = $('spectrum');
  const g = canvas.getContext('2d');
  const bins = new Uint8Array(state.analyser.frequencyBinCount);
  const frame = () => {
    state.analyser.getByteFrequencyData(bins);
    const w = canvas.width, h = canvas.height, bars = 96;
    g.clearRect(0, 0, w, h);
    const gradient = g.createLinearGradient(0, h, 0, 0);
    gradient.addColorStop(0, '#2d6f64');
    gradient.addColorStop(1, '#7cdbb5');
    g.fillStyle = gradient;
    // Logarithmic frequency axis from 30 Hz to 16 kHz.
    for (let b = 0; b < bars; b++) {
      const f0 = 30 * Math.pow(16000 / 30, b / bars), f1 = 30 * Math.pow(16000 / 30, (b + 1) / bars);
      const i0 = Math.floor((f0 / (sampleRate / 2)) * bins.length);
      const i1 = Math.max(i0 + 1, Math.floor((f1 / (sampleRate / 2)) * bins.length));
      let v = 0;
      for (let i = i0; i < i1 && i < bins.length; i++) v = Math.max(v, bins[i]);
      const bh = (v / 255) * (h - 6);
      g.fillRect((b * w) / bars + 1, h - bh, w / bars - 2, bh);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

function showError(e) {
  $('error').hidden = false;
  const where = e.line > 0 ? ` (line ${e.line}, column ${e.column})` : '';
  $('error-message').textContent = e.message + where;
  let source = '';
  if (e.line > 0 && state.text !== null) {
    const line = state.text.split('\n')[e.line - 1] ?? '';
    source = `${String(e.line).padStart(4)} | ${line}\n       ${' '.repeat(Math.max(0, e.column - 1))}^`;
  }
  $('error-source').textContent = source;
  $('error-source').hidden = source === '';
}

// Song text is anything that reads as text; an image has control bytes.
function looksLikeText(name, bytes) {
  if (/\.song$/i.test(name)) return true;
  if (/\.img$/i.test(name)) return false;
  const head = bytes.subarray(0, 4096);
  return head.length > 0 && head.every((b) => b === 9 || b === 10 || b === 13 || b >= 32);
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const kind = looksLikeText(file.name, bytes) ? 'text' : 'image';
  state.text = kind === 'text' ? new TextDecoder().decode(bytes) : null;
  state.title = file.name;
  openSong({ kind, bytes: bytes.buffer, name: file.name });
}

function openSong(source) {
  state.source = source;
  state.node.port.postMessage({ type: 'open', source });
}

function play() {
  if (state.playing) {
    state.node.port.postMessage({ type: 'stop' });
    setPlaying(false);
    return;
  }
  state.clickTime = performance.now();
  state.clickToSoundMs = null;
  state.context.resume();
  state.node.port.postMessage({ type: 'play' });
  setPlaying(true);
}

function seekTo(event) {
  if (!state.length) return;
  const r = $('progress').getBoundingClientRect();
  const fraction = Math.max(0, Math.min(1, (event.clientX - r.left) / r.width));
  state.node.port.postMessage({ type: 'seek', frame: Math.round(fraction * state.length) });
}

// The first `seconds` of the open song through the same worklet in an
// OfflineAudioContext, as 16-bit samples (left, right interleaved).
async function renderOffline(seconds) {
  const frames = Math.round(seconds * sampleRate);
  const context = new OfflineAudioContext(2, frames, sampleRate);
  await context.audioWorklet.addModule('player-worklet.js');
  const node = newPlayer(context, state.source, true);
  let openMs = 0;
  node.port.onmessage = (e) => { if (e.data.type === 'opened') openMs = e.data.openMs; };
  node.connect(context.destination);
  const started = performance.now();
  const buffer = await context.startRendering();
  const ms = performance.now() - started;
  const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
  const samples = new Int16Array(2 * frames);
  for (let i = 0; i < frames; i++) {
    samples[2 * i] = Math.round(left[i] * 32768);
    samples[2 * i + 1] = Math.round(right[i] * 32768);
  }
  return { samples, ms, openMs };
}

$('play').addEventListener('click', play);
$('progress').addEventListener('click', seekTo);
$('file').addEventListener('change', (e) => e.target.files[0] && openFile(e.target.files[0]));
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
});

// For the browser tests.
window.lumbrisk = { ready, state, renderOffline, openSong };

start().catch((e) => {
  $('status').textContent = `cannot start: ${e.message}`;
  console.error(e);
});
