// The page: loads the player's module and the page's song, hands them to the
// audio worklet, and shows what the worklet reports (position, tempo, machine
// levels). Song text is compiled by the compiler module, fetched only when
// text is opened or edited.
const sampleRate = 44100;
// Inputs above these are refused before they reach a module.
const maxTextBytes = 1 << 20;
const maxImageBytes = 4 << 20;
// The longest share link fragment: above it the page offers the text instead.
const maxShareChars = 32000;

const $ = (id) => document.getElementById(id);
const typeColours = {
  fungus: '#7cdbb5', samplegen: '#f2c46d', sreverb: '#8ab4ff', vardelay: '#c49bff',
  parameq: '#6fd3f2', scomp: '#ff9f7a', sdist: '#ff7aa8', span: '#b8e07a', master: '#e6e8ef',
};

const state = {
  moduleBytes: null, context: null, node: null, analyser: null,
  info: null, length: 0, playing: false, source: null,
  // The song as the page knows it: its name and, for song text, the text.
  song: { name: 'lumbrisk.song', text: null, page: true },
  title: 'Korva – Lumbrisk', clickTime: 0, clickToSoundMs: null, lastSeekMs: null, openMs: null,
  position: 0, readyMs: null, loop: null, tookOver: null, wavProgress: null,
};
let resolveReady;
const ready = new Promise((r) => (resolveReady = r));
const waiting = new Map(); // worklet replies the page awaits, by type

function formatTime(frames) {
  const s = frames / sampleRate;
  const m = Math.floor(s / 60);
  return `${m}:${(s - 60 * m).toFixed(1).padStart(4, '0')}`;
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}
const fetchText = async (url) => new TextDecoder().decode(await fetchBytes(url));

// The page's own song: its image with the names and sections beside it.
async function pageSong() {
  const [bytes, names, sections] = await Promise.all(
    [fetchBytes('lumbrisk.img'), fetchText('lumbrisk.names'), fetchText('lumbrisk.sections')]);
  return { kind: 'image', bytes, names, sections };
}

async function start() {
  const moduleBytes = fetchBytes('lumbrisk.wasm');
  const shared = sharedText().catch((e) => {
    showError({ message: `not opened: ${e.message}` }, 'the share link');
    return null;
  });
  const song = location.hash.startsWith('#song=') ? null : pageSong();
  // Made now, so that a click only has to resume it: the worklet has the
  // song open and ready by then.
  const context = new AudioContext({ sampleRate, latencyHint: 'interactive' });
  const worklet = context.audioWorklet.addModule('player-worklet.js');
  state.moduleBytes = await moduleBytes;
  let source = null;
  const text = await shared;
  if (text !== null) {
    const compiled = await compileText(text, 'shared.song');
    if (compiled) {
      source = compiled;
      state.song = { name: 'shared.song', text, page: false };
      state.title = 'shared song';
    }
  }
  source ??= await (song ?? pageSong());
  await worklet;
  const node = newPlayer(context, source, false);
  state.source = source;
  state.analyser = context.createAnalyser();
  state.analyser.fftSize = 2048;
  state.analyser.smoothingTimeConstant = 0.75;
  node.connect(state.analyser).connect(context.destination);
  node.port.onmessage = (e) => onWorklet(e.data);
  node.onprocessorerror = () => ($('status').textContent = 'the audio worklet failed');
  Object.assign(state, { context, node });
  await ready;
  // Quiet while stopped: the audio thread sleeps until ▶.
  if (!state.playing) await context.suspend();
}

function newPlayer(context, song, autoplay, from) {
  return new AudioWorkletNode(context, 'lumbrisk-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module: state.moduleBytes.slice(0), song, autoplay, from },
  });
}

function reply(type) {
  return new Promise((resolve) => waiting.set(type, resolve));
}

function onWorklet(m) {
  const waiter = waiting.get(m.type);
  if (waiter) {
    waiting.delete(m.type);
    waiter(m);
  }
  if (m.type === 'opened') {
    // A song asked for replaces the last one's error; the first keeps a
    // share link's.
    if (state.pending) {
      const { source, title, song } = state.pending;
      Object.assign(state, { source, title, pending: null });
      if (song) {
        state.song = song;
        fillEditor();
      }
      hideError();
    }
    state.info = m;
    state.length = m.length;
    state.openMs = m.openMs;
    state.loop = null;
    $('song-title').textContent = state.title;
    $('song-title').title = state.title;
    $('length').textContent = formatTime(m.length);
    $('progress').setAttribute('aria-valuemax', (m.length / sampleRate).toFixed(1));
    buildMeters(m.machines);
    buildMarkers(m.sections);
    showLoop(null);
    $('play').disabled = false;
    $('status').textContent = `${m.machines.length - 1} machines · ${formatTime(m.length)}` +
      (m.sections.length ? ` · ${m.sections.length} sections` : '');
    if (state.readyMs === null) {
      state.readyMs = performance.now();
      resolveReady();
    }
  } else if (m.type === 'error') {
    if (state.pending?.edited) $('editor-status').textContent = 'not opened: the last good song plays on';
    state.pending = null;
    showError(m, state.pendingName);
  } else if (m.type === 'position') {
    state.position = m.position;
    state.latest = m;
    if (m.playing !== state.playing) setPlaying(m.playing);
    schedule();
  } else if (m.type === 'sounding') {
    const latency = (state.context.baseLatency || 0) + (state.context.outputLatency || 0);
    state.clickToSoundMs = performance.now() - state.clickTime + 1000 * latency;
  } else if (m.type === 'ended') {
    setPlaying(false);
  } else if (m.type === 'seeked') {
    state.lastSeekMs = m.ms;
    if (!m.loop) showLoop(null);
  } else if (m.type === 'audition') {
    showAudition(m.machines);
  } else if (m.type === 'loop') {
    showLoop(m.loop);
  } else if (m.type === 'took-over') {
    state.tookOver = m;
    if (!$('editor-pane').hidden) $('editor-status').textContent = `compiled · took over at ${formatTime(m.position)}`;
  }
}

function setPlaying(playing) {
  state.playing = playing;
  const play = $('play');
  play.classList.toggle('playing', playing);
  play.innerHTML = playing ? '&#10074;&#10074;' : '&#9654;';
  play.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  play.title = playing ? 'Pause (Space)' : 'Play (Space)';
  if (!playing && state.context && state.context.state === 'running') state.context.suspend();
  schedule();
}

// ---- drawing: once per animation frame, and only while something moves ----

let frameRequest = 0;
function schedule() {
  if (!frameRequest) frameRequest = requestAnimationFrame(draw);
}

// While playing, every other frame of a 60 Hz display: each drawn frame costs
// the browser a raster and a composite, and the eye does not miss the rest.
const drawEveryMs = 30;
let lastDrawn = -Infinity;
function draw(now) {
  frameRequest = 0;
  if (!state.playing || now - lastDrawn >= drawEveryMs) {
    lastDrawn = now;
    if (state.latest) showPosition(state.latest);
    drawSpectrum(state.playing);
  }
  if (state.playing) schedule();
}

let spectrumBins = null, spectrumBlank = false;
function drawSpectrum(playing) {
  const canvas = $('spectrum');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, bars = 64;
  if (!playing) {
    if (!spectrumBlank) g.clearRect(0, 0, w, h);
    spectrumBlank = true;
    return;
  }
  spectrumBlank = false;
  spectrumBins ??= new Uint8Array(state.analyser.frequencyBinCount);
  const bins = spectrumBins;
  state.analyser.getByteFrequencyData(bins);
  g.clearRect(0, 0, w, h);
  g.fillStyle = '#4fb39a';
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
}

// Writes only what changed: every write costs a style or layout pass.
const shownValues = new Map();
function put(element, key, value, write) {
  if (shownValues.get(key) === value) return;
  shownValues.set(key, value);
  write(element, value);
}
const text = (e, v) => (e.textContent = v);

function showPosition(m) {
  put($('time'), 'time', formatTime(m.position), text);
  const perBar = state.info?.beatsPerBar || 4;
  const beat = Math.floor(m.beat + 1e-9);
  put($('bar'), 'bar', `bar ${Math.floor(beat / perBar) + 1} · beat ${(beat % perBar) + 1} · ${m.bpm} bpm`, text);
  const fraction = state.length ? m.position / state.length : 0;
  put($('progress-fill'), 'fill', fraction.toFixed(4), (e, v) => (e.style.transform = `scaleX(${v})`));
  const progress = $('progress');
  put(progress, 'now', (m.position / sampleRate).toFixed(1), (e, v) => e.setAttribute('aria-valuenow', v));
  put(progress, 'nowText', `${formatTime(m.position)} of ${formatTime(state.length)}, bar ${Math.floor(beat / perBar) + 1}`,
    (e, v) => e.setAttribute('aria-valuetext', v));
  const bars = document.querySelectorAll('.meter .level');
  m.levels.forEach((level, i) => {
    if (!bars[i]) return;
    // A decibel scale from -48 dB to full scale, in steps of 1 %.
    const db = level > 0 ? 20 * Math.log10(level) : -120;
    const width = Math.max(0, Math.min(1, (db + 48) / 48)).toFixed(2);
    put(bars[i], `meter${i}`, width, (e, v) => (e.style.transform = `scaleX(${v})`));
  });
}

// ---- machines: meters that mute, solo buttons ----

function buildMeters(machines) {
  shownValues.clear();
  const meters = $('meters');
  meters.textContent = '';
  machines.forEach((m, i) => {
    const div = document.createElement('div');
    div.className = 'meter';
    const name = i === 0 ? 'output' : m.name || `${m.type} ${i}`;
    const meter = `<span class="label"><b></b><span></span></span><span class="track"><span class="level"></span></span>`;
    div.innerHTML = i === 0 ? `<div class="mute">${meter}</div>`
      : `<button class="mute" aria-pressed="false">${meter}</button><button class="solo" aria-pressed="false">S</button>`;
    div.querySelector('b').textContent = name;
    div.querySelector('.label span').textContent = i === 0 ? 'mix' : m.type;
    div.querySelector('.level').style.setProperty('--c', typeColours[m.type] || '#7cdbb5');
    if (i > 0) {
      const mute = div.querySelector('.mute'), solo = div.querySelector('.solo');
      mute.title = `Mute ${name}`;
      mute.setAttribute('aria-label', `Mute ${name}`);
      solo.title = `Solo ${name}`;
      solo.setAttribute('aria-label', `Solo ${name}`);
      mute.addEventListener('click', () => audition('mute', i, mute));
      solo.addEventListener('click', () => audition('solo', i, solo));
    }
    meters.appendChild(div);
  });
}

function audition(type, index, button) {
  const on = button.getAttribute('aria-pressed') !== 'true';
  state.node.port.postMessage({ type, index, on });
}

function showAudition(machines) {
  const meters = document.querySelectorAll('.meter');
  machines.forEach((m, i) => {
    if (i === 0 || !meters[i]) return;
    meters[i].classList.toggle('muted', m.muted);
    meters[i].classList.toggle('soloed', m.solo);
    meters[i].querySelector('.mute').setAttribute('aria-pressed', String(m.muted));
    meters[i].querySelector('.solo').setAttribute('aria-pressed', String(m.solo));
  });
  state.audition = machines;
}

// ---- sections: markers under the bar, loops ----

function buildMarkers(sections) {
  const markers = $('markers');
  markers.textContent = '';
  for (const s of sections) {
    const b = document.createElement('button');
    b.className = 'marker';
    b.textContent = s.name;
    b.title = `Jump to ${s.name} (${formatTime(s.frame)})`;
    b.style.left = `${state.length ? (100 * s.frame) / state.length : 0}%`;
    b.addEventListener('click', () => seek(s.frame));
    markers.appendChild(b);
  }
  markers.hidden = sections.length === 0;
}

function showLoop(loop) {
  state.loop = loop;
  $('loop').setAttribute('aria-pressed', String(!!loop));
  const range = $('loop-range');
  range.hidden = !loop;
  if (loop && state.length) {
    range.style.left = `${(100 * loop.start) / state.length}%`;
    range.style.width = `${(100 * (loop.end - loop.start)) / state.length}%`;
  }
}

// ---- moving ----

function seek(frame) {
  if (!state.length) return;
  state.node.port.postMessage({ type: 'seek', frame: Math.max(0, Math.min(state.length, Math.round(frame))) });
}

function seekTo(event) {
  const r = $('progress').getBoundingClientRect();
  seek(Math.max(0, Math.min(1, (event.clientX - r.left) / r.width)) * state.length);
}

// The next (1) or previous (-1) section's start; songs without sections
// move eight bars.
function moveSection(direction) {
  const sections = state.info?.sections ?? [];
  if (sections.length === 0) {
    state.node.port.postMessage({ type: 'bar', delta: 8 * direction });
    return;
  }
  const here = state.position;
  let target;
  if (direction > 0) target = sections.find((s) => s.frame > here + 64)?.frame ?? null;
  // Back: to the start of the section playing, or, just after it, the one before.
  else target = [...sections].reverse().find((s) => s.frame < here - sampleRate)?.frame ?? 0;
  if (target !== null) seek(target);
}

async function play() {
  if (!state.node) return;
  if (state.playing) {
    state.node.port.postMessage({ type: 'stop' });
    setPlaying(false);
    return;
  }
  state.clickTime = performance.now();
  state.clickToSoundMs = null;
  setPlaying(true);
  await state.context.resume();
  state.node.port.postMessage({ type: 'play' });
}

// Space, arrows and Home wherever the focus is, but in the text.
function onKey(e) {
  const t = e.target;
  if (t instanceof HTMLTextAreaElement || (t instanceof HTMLInputElement && t.type !== 'file')) return;
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const onButton = t instanceof HTMLButtonElement || t instanceof HTMLInputElement;
  if (e.key === ' ' && !onButton) play();
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') state.node?.port.postMessage({ type: 'bar', delta: e.key === 'ArrowLeft' ? -1 : 1 });
  else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') moveSection(e.key === 'ArrowUp' ? -1 : 1);
  else if (e.key === 'Home') seek(0);
  else if (e.key === 'End') seek(state.length);
  else return;
  if (!(e.key === ' ' && onButton)) e.preventDefault();
}

// ---- errors ----

// A message naming `fileName` once: the compiler's start with it already.
function named(message, fileName) {
  if (!fileName || message.startsWith(fileName + ':')) return message;
  return `${fileName}: ${message}`;
}

function showError(e, fileName, text = null) {
  $('error').hidden = false;
  $('error-message').textContent = named(e.message, fileName);
  let source = '';
  if (e.line > 0 && text !== null) {
    const line = text.split('\n')[e.line - 1] ?? '';
    source = `${String(e.line).padStart(4)} | ${line}\n       ${' '.repeat(Math.max(0, e.column - 1))}^`;
  }
  $('error-source').textContent = source;
  $('error-source').hidden = source === '';
}

function hideError() {
  $('error').hidden = true;
}

// ---- opening songs ----

// Compiles song text; null (with the mistakes shown) when it does not.
async function compileText(text, name, { inEditor = false } = {}) {
  const { compile } = await import('./compiler.js');
  const result = await compile(text, name);
  showMessages(result.messages, text);
  if (!result.ok) {
    if (!inEditor) {
      const first = result.messages.find((m) => !m.warning) ?? result.messages[0];
      showError({ message: first.text, line: first.line, column: first.column }, name, text);
    }
    return null;
  }
  return { kind: 'image', bytes: result.image.buffer, names: result.names, sections: result.sections };
}

// Song text is anything that reads as text; an image has control bytes.
function looksLikeText(name, bytes) {
  if (/\.song$/i.test(name)) return true;
  if (/\.img$/i.test(name)) return false;
  const head = bytes.subarray(0, 4096);
  return head.length > 0 && head.every((b) => b === 9 || b === 10 || b === 13 || b >= 32);
}

async function openFile(file) {
  const name = file.name;
  state.pendingName = name;
  if (file.size > maxImageBytes) {
    showError({ message: `${(file.size / 1048576).toFixed(1)} MB is more than any song (the page takes up to 4 MB)` }, name);
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  const text = looksLikeText(name, bytes);
  if (text && bytes.length > maxTextBytes) {
    showError({ message: `${(bytes.length / 1048576).toFixed(1)} MB of song text is more than the page takes (1 MB)` }, name);
    return;
  }
  if (text) {
    const songText = new TextDecoder().decode(bytes);
    const source = await compileText(songText, name);
    if (source) openSong(source, name, null, { name, text: songText, page: false });
  } else {
    openSong({ kind: 'image', bytes: bytes.buffer }, name, null, { name, text: null, page: false });
  }
}

// Asks the worklet to open `source`; the page takes it for the song playing
// (title, text, downloads) once the worklet has opened it. `at`: the frame
// to take over at; `song`: {name, text, page} (null: the text in the editor).
function openSong(source, title, at = null, song = null) {
  state.pending = { source, title, song, edited: at !== null };
  state.pendingName = title;
  state.node.port.postMessage({ type: 'open', source, at });
}

// ---- the editor ----

async function toggleEditor() {
  const pane = $('editor-pane');
  pane.hidden = !pane.hidden;
  $('edit').setAttribute('aria-expanded', String(!pane.hidden));
  if (pane.hidden) return;
  if (state.song.text === null && state.song.page) state.song.text = await fetchText('lumbrisk.song');
  fillEditor();
  import('./compiler.js').then((c) => c.loadCompiler()); // ready by the first recompile
  $('text').focus();
}

function fillEditor() {
  const area = $('text');
  if (state.song.text === null) {
    area.value = '';
    area.placeholder = 'This song was opened as a compiled image: it has no text to edit.';
  } else {
    area.value = state.song.text;
  }
  showMessages([], area.value);
}

function numberLines(marked = new Map()) {
  const count = $('text').value.split('\n').length;
  const gutter = $('gutter');
  gutter.textContent = '';
  const lines = [];
  for (let i = 1; i <= count; i++) {
    const span = document.createElement('span');
    span.textContent = String(i);
    const kind = marked.get(i);
    if (kind) span.className = kind;
    lines.push(span, '\n');
  }
  gutter.append(...lines);
  gutter.scrollTop = $('text').scrollTop;
}

function showMessages(messages, text) {
  const list = $('editor-messages');
  list.textContent = '';
  const marked = new Map();
  for (const m of messages) {
    const li = document.createElement('li');
    li.className = m.warning ? 'warning' : 'mistake';
    const where = m.line > 0 ? `line ${m.line}, column ${m.column}: ` : '';
    // The message without "file:line:column: ", which the list says apart.
    const rest = m.text.replace(/^[^:]*:\d+:\d+: /, '').replace(/^[^:]*: /, '');
    li.textContent = where + rest;
    if (m.line > 0) {
      if (marked.get(m.line) !== 'mistake') marked.set(m.line, li.className);
      li.tabIndex = 0;
      li.addEventListener('click', () => selectLine(m.line, m.column));
      li.addEventListener('keydown', (e) => e.key === 'Enter' && selectLine(m.line, m.column));
    }
    list.appendChild(li);
  }
  if (text === $('text').value) numberLines(marked);
}

function selectLine(line, column) {
  const area = $('text');
  const lines = area.value.split('\n');
  let start = 0;
  for (let i = 0; i < line - 1 && i < lines.length; i++) start += lines[i].length + 1;
  area.focus();
  area.setSelectionRange(start + Math.max(0, column - 1), start + (lines[line - 1]?.length ?? 0));
}

// The edited text takes over from the song playing, at the same place; a
// mistake leaves the last good song playing.
async function recompile() {
  const text = $('text').value;
  if (new TextEncoder().encode(text).length > maxTextBytes) {
    $('editor-status').textContent = 'more than 1 MB of song text: not compiled';
    return;
  }
  $('editor-status').textContent = 'compiling…';
  const name = state.song.name.replace(/\.img$/i, '.song');
  const source = await compileText(text, name, { inEditor: true });
  if (!source) {
    $('editor-status').textContent = 'not compiled: the last good song plays on';
    const first = document.querySelector('#editor-messages li.mistake[tabindex]');
    first?.click(); // the mistake's line selected and scrolled to
    return;
  }
  $('editor-status').textContent = `compiled · taking over at ${formatTime(state.position)}`;
  state.song = { name, text, page: false };
  state.tookOver = null;
  openSong(source, state.title, state.position);
}

// ---- downloads and sharing ----

function save(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

const baseName = () => state.song.name.replace(/\.[^.]*$/, '') || 'song';

// The whole song as lumbrisk-render writes it, rendered in a worker.
function renderWav() {
  return new Promise((resolve, reject) => {
    const worker = new Worker('wav-worker.js', { type: 'module' });
    const progress = $('wav-progress');
    progress.hidden = false;
    progress.value = 0;
    state.wavProgress = 0;
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'progress') {
        progress.value = m.done / m.total;
        state.wavProgress = m.done / m.total;
        $('status').textContent = `rendering WAV: ${Math.round(100 * progress.value)} %`;
        return;
      }
      worker.terminate();
      progress.hidden = true;
      if (m.type === 'done') {
        $('status').textContent = `WAV ready (${(m.wav.size / 1048576).toFixed(1)} MB)`;
        resolve(m.wav);
      } else {
        showError({ message: m.message }, state.title);
        reject(new Error(m.message));
      }
    };
    worker.onerror = (e) => { worker.terminate(); progress.hidden = true; reject(new Error(e.message)); };
    worker.postMessage({ module: state.moduleBytes.slice(0), source: state.source });
  });
}

function bytesToBase64Url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function base64UrlToBytes(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function pipe(bytes, stream) {
  return new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(stream)).arrayBuffer());
}

// The song text, deflated, in the fragment: "#song=…". Null when too long.
async function shareLink(text) {
  const packed = await pipe(new TextEncoder().encode(text), new CompressionStream('deflate-raw'));
  const fragment = `#song=${bytesToBase64Url(packed)}`;
  if (fragment.length > maxShareChars) return null;
  return location.href.replace(/#.*$/, '') + fragment;
}

// The text a share link carries; null for none; refused when above the bounds.
async function sharedText() {
  if (!location.hash.startsWith('#song=')) return null;
  const m = /^#song=([A-Za-z0-9_-]*)$/.exec(location.hash);
  if (!m) throw new Error('it is not one the page makes');
  if (location.hash.length > maxShareChars) throw new Error(`it is longer than ${maxShareChars} characters`);
  const bytes = await pipe(base64UrlToBytes(m[1]), new DecompressionStream('deflate-raw'));
  if (bytes.length > maxTextBytes) throw new Error('it holds more than 1 MB of song text');
  return new TextDecoder().decode(bytes);
}

async function share() {
  let text = $('editor-pane').hidden ? state.song.text : $('text').value;
  if (text === null && state.song.page) text = state.song.text = await fetchText('lumbrisk.song');
  const out = $('share-link');
  out.hidden = false;
  if (text === null) {
    out.value = 'a compiled image has no text to share';
    return;
  }
  const link = await shareLink(text);
  if (link === null) {
    out.value = `too long for a link (over ${maxShareChars} characters): use the song text instead`;
    save(new Blob([text], { type: 'text/plain' }), `${baseName()}.song`);
    return;
  }
  out.value = link;
  out.select();
  navigator.clipboard?.writeText(link).catch(() => {});
}

// ---- wiring ----

$('play').addEventListener('click', play);
$('progress').addEventListener('click', seekTo);
$('loop').addEventListener('click', () => state.node?.port.postMessage({ type: 'loop', on: !state.loop }));
$('edit').addEventListener('click', toggleEditor);
$('recompile').addEventListener('click', recompile);
$('wav').addEventListener('click', () => renderWav().then((wav) => save(wav, `${baseName()}.wav`), () => {}));
$('image').addEventListener('click', () => save(new Blob([state.source.bytes]), `${baseName()}.img`));
$('share').addEventListener('click', share);
$('text').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    recompile();
  }
});
$('text').addEventListener('input', () => numberLines());
$('text').addEventListener('scroll', () => ($('gutter').scrollTop = $('text').scrollTop));
document.addEventListener('keydown', onKey);
$('file').addEventListener('change', (e) => e.target.files[0] && openFile(e.target.files[0]));
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
});

// The next `frames` frames the worklet would play, without moving it.
async function capture(frames) {
  const answer = reply('captured');
  state.node.port.postMessage({ type: 'capture', frames });
  return (await answer).samples;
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

// For the browser tests.
window.lumbrisk = { ready, state, renderOffline, renderWav, capture, openSong, shareLink, recompile };

start().catch((e) => {
  $('status').textContent = `cannot start: ${e.message}`;
  console.error(e);
});
