// The web page in a real browser (Debian's chromium, headless, driven by
// puppeteer-core): it loads a small player module and fetches the compiler
// only for song text; it plays, seeks and answers the keyboard; it renders
// the same samples as the native renderer -- offline, with machines muted or
// soloed, after an edit taken over mid-song, through a share link and as a
// WAV download; it refuses bad songs naming the file once; and it draws
// itself at 1200 and 390 px.
//
//   node browser-test.mjs SITE_DIR NATIVE_REFERENCE.raw OUT_DIR
//
// NATIVE_REFERENCE.raw: the first 10 s of the page's song from
// lumbrisk-render --raw. LUMBRISK_RENDER and SONGC name the native tools.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';

const [siteDir, referencePath, outDir] = process.argv.slice(2);
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const renderTool = process.env.LUMBRISK_RENDER || 'build/lumbrisk-render';
const songcTool = process.env.SONGC || 'build/songc';
const seconds = 10;
const maxPlayerModuleBytes = 200 * 1000; // 200 KB, the stricter reading
const rate = 44100;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const requested = [];
function serve(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    requested.push(url.pathname);
    const file = path.join(dir, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const results = [];
let failed = false;
function check(name, ok, detail = '') {
  results.push(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
  console.log(results.at(-1));
  if (!ok) failed = true;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// 16-bit samples from the native renderer (raw, or a whole WAV file).
function nativeRender(song, args) {
  return execFileSync(renderTool, [song, '-o', '-', ...args], { maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'ignore'] });
}
function samplesOf(buffer) {
  return new Int16Array(buffer.buffer, buffer.byteOffset, buffer.length >> 1);
}
// "n of m samples differ (first at frame f, largest by d)"
function compare(got, want) {
  let differing = 0, first = -1, largest = 0;
  for (let i = 0; i < want.length; i++) {
    const d = Math.abs((got[i] ?? 0) - want[i]);
    if (d !== 0) {
      differing++;
      if (first < 0) first = i;
      largest = Math.max(largest, d);
    }
  }
  const same = differing === 0 && got.length === want.length;
  return { same, detail: `${differing} of ${want.length} samples differ` + (differing ? ` (first at frame ${first >> 1}, largest by ${largest})` : '') +
    (got.length !== want.length ? `; ${got.length} samples, not ${want.length}` : '') };
}

// Processor seconds of the browser and all its children so far.
function browserCpuSeconds(rootPid) {
  const ticks = 100; // USER_HZ
  let total = 0;
  const visit = (pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticks;
      const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
      for (const c of children.split(/\s+/).filter(Boolean)) visit(Number(c));
    } catch { /* gone */ }
  };
  visit(rootPid);
  return total;
}
function browserRssMb(rootPid) {
  let kb = 0;
  const visit = (pid) => {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
      for (const c of children.split(/\s+/).filter(Boolean)) visit(Number(c));
    } catch { /* gone */ }
  };
  visit(rootPid);
  return kb / 1024;
}

const server = await serve(path.resolve(siteDir));
const base = `http://127.0.0.1:${server.address().port}/`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbrisk-chromium-'));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbrisk-web-songs-'));
const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  userDataDir: profile,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio', '--disable-gpu',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const consoleErrors = [];
async function newPage(url, width = 1200, height = 900) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.goto(url);
  await page.evaluate(() => window.lumbrisk.ready);
  return page;
}
const state = (page, f) => page.evaluate(f);
async function seeked(page, action) {
  await page.evaluate(() => (lumbrisk.state.lastSeekMs = null));
  await action();
  await page.waitForFunction(() => lumbrisk.state.lastSeekMs !== null, { timeout: 120000 });
  await sleep(50); // the position report after the seek
  return page.evaluate(() => lumbrisk.state.position);
}
async function captureFrames(page, frames) {
  return samplesOf(Buffer.from(await page.evaluate(async (n) => Array.from(await lumbrisk.capture(n)), frames).then((a) => new Int16Array(a).buffer)));
}
async function screenshotColours(page, file) {
  await page.screenshot({ path: file });
  return page.evaluate(async (png) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + png;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const colours = new Set();
    for (let i = 0; i < d.length; i += 4 * 7) colours.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return { colours: colours.size, width: img.width, height: img.height };
  }, fs.readFileSync(file).toString('base64'));
}

try {
  fs.mkdirSync(outDir, { recursive: true });
  // ---- loading: the small module only ----
  const page = await newPage(base);
  const info = await state(page, () => ({ length: lumbrisk.state.length, machines: lumbrisk.state.info.machines.length,
    sections: lumbrisk.state.info.sections.length, openMs: lumbrisk.state.openMs, readyMs: lumbrisk.state.readyMs }));
  check('the page\'s song opens', info.length > 0 && info.machines > 1,
    `${info.machines} machines, ${info.sections} sections, ${(info.length / rate).toFixed(1)} s (worklet open ${info.openMs} ms)`);
  // A figure, not a check: the machine running the tests may be busy.
  console.log(`figure: page ready ${info.readyMs.toFixed(0)} ms after navigation began (goal 500 ms)`);
  const moduleSize = fs.statSync(path.join(siteDir, 'lumbrisk.wasm')).size;
  const compilerSize = fs.statSync(path.join(siteDir, 'songc.wasm')).size;
  check('the player module is at most 200 KB', moduleSize <= maxPlayerModuleBytes,
    `${moduleSize} bytes (${(moduleSize / 1024).toFixed(0)} KiB); the compiler module ${(compilerSize / 1024).toFixed(0)} KiB`);
  check('the compiler module is not fetched at start', requested.includes('/lumbrisk.wasm') && !requested.includes('/songc.wasm'),
    requested.join(' '));

  // ---- every control reachable with Tab ----
  await page.evaluate(() => document.activeElement?.blur());
  const reached = new Set();
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => {
      const e = document.activeElement;
      return e.id || e.className || e.tagName;
    }));
  }
  const wanted = ['play', 'progress', 'loop', 'edit', 'wav', 'image', 'share', 'mute', 'solo', 'file'];
  if (info.sections > 0) wanted.push('marker');
  const missing = wanted.filter((w) => !reached.has(w));
  check('Tab reaches every control', missing.length === 0, missing.length ? `not reached: ${missing.join(', ')}` : `${reached.size} stops`);
  const labels = await page.evaluate(() => ({
    play: [document.getElementById('play').getAttribute('aria-label'), document.getElementById('play').title],
    slider: document.getElementById('progress').getAttribute('aria-label'),
  }));
  check('▶ and the slider say what they are', labels.play[0] === 'Play' && /^Play/.test(labels.play[1]) && /position/i.test(labels.slider),
    `${labels.play.join(' / ')}; ${labels.slider}`);

  // ---- playing with Space ----
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Space');
  await page.waitForFunction(() => lumbrisk.state.clickToSoundMs !== null, { timeout: 10000 });
  const p1 = await state(page, () => lumbrisk.state.position);
  await sleep(1500);
  const p2 = await state(page, () => lumbrisk.state.position);
  const clickToSound = await state(page, () => lumbrisk.state.clickToSoundMs);
  check('Space plays: the position advances', p2 - p1 > 0.5 * rate, `${p1} -> ${p2} frames in 1.5 s`);
  console.log(`figure: click to sound ${clickToSound.toFixed(0)} ms (to the first block rendered, plus the context's output latency)`);
  const playing = await page.$eval('#play', (e) => [e.getAttribute('aria-label'), e.title, e.textContent]);
  check('while playing the button says Pause', playing[0] === 'Pause' && /^Pause/.test(playing[1]) && playing[2] === '❚❚', playing.join(' / '));
  const shown = await page.$eval('#time', (e) => e.textContent);
  const barText = await page.$eval('#bar', (e) => e.textContent);
  check('the page shows time and bar:beat', /^\d+:\d\d\.\d$/.test(shown) && /^bar \d+ · beat [1-4]/.test(barText), `${shown}, ${barText}`);
  const picture = await screenshotColours(page, path.join(outDir, 'web-1200.png'));
  check('the screenshot at 1200 px is not blank', picture.colours > 50, `${picture.colours} colours in ${picture.width}x${picture.height}`);

  // ---- quiet when idle: processor time playing and stopped ----
  const pid = browser.process().pid;
  const cpuOver = async (ms) => {
    const c0 = browserCpuSeconds(pid), t0 = Date.now();
    await sleep(ms);
    return (100 * (browserCpuSeconds(pid) - c0)) / ((Date.now() - t0) / 1000);
  };
  const cpuPlaying = await cpuOver(4000);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !lumbrisk.state.playing && lumbrisk.state.context.state === 'suspended', { timeout: 5000 });
  check('Space stops, and the audio context sleeps', true);
  await sleep(500);
  const cpuStopped = await cpuOver(4000);
  console.log(`figure: chromium processor time playing ${cpuPlaying.toFixed(1)} % of one core, stopped ${cpuStopped.toFixed(1)} % (goals 30 %, 3 %)`);

  // ---- keyboard moves ----
  const perBar = await state(page, () => lumbrisk.state.info.beatsPerBar);
  const at0 = await seeked(page, () => page.keyboard.press('Home'));
  await seeked(page, () => page.keyboard.press('ArrowRight'));
  await seeked(page, () => page.keyboard.press('ArrowRight'));
  await seeked(page, () => page.keyboard.press('ArrowRight'));
  await sleep(100);
  const bar4 = await page.$eval('#bar', (e) => e.textContent);
  await seeked(page, () => page.keyboard.press('ArrowLeft'));
  await sleep(100);
  const bar3 = await page.$eval('#bar', (e) => e.textContent);
  check('Home, then → three times and ← once: bar 3', at0 === 0 && /^bar 4 · beat 1 /.test(bar4) && /^bar 3 · beat 1 /.test(bar3), `${bar4}; ${bar3} (${perBar} beats a bar)`);
  if (info.sections > 1) {
    const sections = await state(page, () => lumbrisk.state.info.sections.map((s) => s.frame));
    const next = sections.find((f) => f > (at0 ?? 0) + 64 + 0) ?? null;
    await seeked(page, () => page.keyboard.press('Home'));
    const down = await seeked(page, () => page.keyboard.press('ArrowDown'));
    const down2 = await seeked(page, () => page.keyboard.press('ArrowDown'));
    const up = await seeked(page, () => page.keyboard.press('ArrowUp'));
    check('↓ goes to the next section, ↑ back', down === next && down2 > down && up === down, `${down}, ${down2}, back to ${up}`);
  }
  await page.focus('#progress');
  const before = await state(page, () => lumbrisk.state.position);
  await seeked(page, () => page.keyboard.press('ArrowRight'));
  await sleep(100);
  const slider = await page.$eval('#progress', (e) => [e.getAttribute('aria-valuenow'), e.getAttribute('aria-valuetext')]);
  check('the slider moves with the arrow keys and says where', Number(slider[0]) > before / rate && /of/.test(slider[1]), slider.join(' · '));

  // ---- seeking by clicks ----
  const rssBefore = browserRssMb(pid);
  const bar = await page.$('#progress');
  const box = await bar.boundingBox();
  const seek = await seeked(page, () => page.mouse.click(box.x + 0.75 * box.width, box.y + box.height / 2));
  const length = info.length;
  check('a click on the progress bar seeks there', Math.abs(seek / length - 0.75) < 0.02, `to ${(seek / rate).toFixed(1)} s of ${(length / rate).toFixed(1)} s`);
  console.log(`figure: seek to 3/4 of the song ${await state(page, () => lumbrisk.state.lastSeekMs)} ms`);
  await seeked(page, () => page.mouse.click(box.x + 0.30 * box.width, box.y + box.height / 2));
  console.log(`figure: seek back to 30 % (from a snapshot) ${await state(page, () => lumbrisk.state.lastSeekMs)} ms`);
  const moduleMemory = await state(page, () => lumbrisk.state.info.memoryBytes);
  console.log(`figure: chromium memory ${rssBefore.toFixed(0)} MB resident (every process) before a pass through the song, ` +
    `${browserRssMb(pid).toFixed(0)} MB after; the player module's memory ${(moduleMemory / 1048576).toFixed(0)} MB`);

  // ---- ▶ at the end starts again ----
  await seeked(page, () => page.keyboard.press('End'));
  await seeked(page, () => page.keyboard.press('ArrowLeft'));
  await page.click('#play');
  await page.waitForFunction(() => lumbrisk.state.playing, { timeout: 10000 });
  await page.waitForFunction(() => !lumbrisk.state.playing, { timeout: 30000 });
  const ended = await state(page, () => lumbrisk.state.position);
  await page.click('#play');
  await page.waitForFunction(() => lumbrisk.state.playing && lumbrisk.state.position < 44100 * 5, { timeout: 10000 });
  const again = await state(page, () => lumbrisk.state.position);
  check('▶ after the song has played to its end plays again from 0:00', ended > length - 2 * rate && again < 5 * rate,
    `ended at ${(ended / rate).toFixed(1)} s, then at ${(again / rate).toFixed(2)} s`);
  await page.click('#play');

  // ---- offline: the native samples ----
  const reference = fs.readFileSync(referencePath);
  const offline = await page.evaluate(async (s) => {
    const r = await lumbrisk.renderOffline(s);
    return { samples: Array.from(r.samples), ms: r.ms, openMs: r.openMs };
  }, seconds);
  const offlineCompare = compare(offline.samples, samplesOf(reference));
  check('the offline render equals the native render bit for bit', offlineCompare.same, offlineCompare.detail);
  const renderMs = offline.ms - offline.openMs;
  console.log(`figure: offline render ${seconds} s in ${offline.ms.toFixed(0)} ms including ${offline.openMs} ms opening the song: ` +
    `${(seconds * 1000 / renderMs).toFixed(1)}x real time`);
  const nativeSpeed = Number(process.env.NATIVE_SPEED || 0);
  if (nativeSpeed > 0)
    console.log(`figure: the native renderer ${nativeSpeed.toFixed(1)}x real time in the same run: ` +
      `the browser at ${(seconds * 1000 / renderMs / nativeSpeed).toFixed(2)} of native`);

  // ---- the bounds on a song from outside, through the C interface ----
  const bounds = await page.evaluate(async () => {
    const { Engine } = await import('./engine.js');
    const engine = new Engine(lumbrisk.state.moduleBytes);
    const image = { kind: 'image', bytes: lumbrisk.state.source.bytes };
    engine.setOpenLimits(1, 0);
    const cost = engine.open(image);
    engine.setOpenLimits(0, 1 << 20);
    const memory = engine.open(image);
    engine.setOpenLimits(0, 0);
    return { cost: cost?.message, memory: memory?.message, unbounded: engine.open(image) };
  });
  check('a song above the cost bound is refused with its figures',
    /^the song may take up to \d+ processor seconds to play \(\d+ to start, \d+\.\d per second of audio\), more than the 1 allowed$/.test(bounds.cost), bounds.cost);
  check('a song above the memory bound is refused with its figures',
    /^the song's machines need \d+ MB of memory, more than the 1 MB allowed$/.test(bounds.memory) && bounds.unbounded === null, bounds.memory);

  // ---- bad songs: refused, the file named once ----
  const input = await page.$('#file');
  const refused = async (name, bytes) => {
    fs.writeFileSync(path.join(dir, name), bytes);
    await page.evaluate(() => (document.getElementById('error').hidden = true));
    await input.uploadFile(path.join(dir, name));
    await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
    return page.$eval('#error-message', (e) => e.textContent);
  };
  const once = (text, name) => text.split(name).length === 2 && text.startsWith(name + ':');
  const imageError = await refused('broken.img', Buffer.from([1, 0, 5, 0, 0]));
  check('a bad image is refused with its message', /master.*offset 2/.test(imageError) && once(imageError, 'broken.img'), imageError);
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(200, 7)]);
  const pngError = await refused('picture.png', png);
  check('a dropped PNG is refused naming the file once', once(pngError, 'picture.png'), pngError);
  const textError = await refused('broken.song', 'tempo 120 4\nmachine lead fungus\n  wobble 3\nend\n');
  const caret = await page.$eval('#error-source', (e) => e.textContent);
  check('song text with a mistake is refused with line and column', /wobble/.test(textError) && textError.startsWith('broken.song:3:3:') &&
    once(textError, 'broken.song') && caret.includes('^'), textError);
  const bigError = await refused('huge.img', Buffer.alloc(5 << 20, 1));
  check('an input above 4 MB is refused before the module sees it', once(bigError, 'huge.img') && /MB/.test(bigError), bigError);
  await page.screenshot({ path: path.join(outDir, 'web-error.png') });
  check('the compiler module is fetched for song text', requested.includes('/songc.wasm'));

  // A good song text replaces the song.
  const goodPath = path.join(dir, 'player_test.song');
  const goodText = fs.readFileSync(new URL('../../song/player_test.song', import.meta.url), 'utf8');
  fs.writeFileSync(goodPath, goodText);
  await page.evaluate(() => (lumbrisk.state.info = null));
  await input.uploadFile(goodPath);
  await page.waitForFunction(() => lumbrisk.state.info !== null, { timeout: 30000 });
  const good = await state(page, () => ({ machines: lumbrisk.state.info.machines.map((m) => m.name), hidden: document.getElementById('error').hidden }));
  check('good song text opens in its place', good.machines.length === 7 && good.hidden, `${good.machines.join(' ')}`);

  // ---- mute and solo by the meters: the native renderer's samples ----
  await seeked(page, () => page.keyboard.press('Home'));
  const nativeGood = (args) => samplesOf(nativeRender(goodPath, ['--raw', ...args]));
  const meter = (name) => page.evaluateHandle((n) => {
    const i = lumbrisk.state.info.machines.findIndex((m) => m.name === n);
    return document.querySelectorAll('.meter')[i];
  }, name);
  const toggle = async (name, which) => {
    await page.evaluate(() => (lumbrisk.state.audition = null));
    await (await (await meter(name)).asElement().$(`.${which}`)).click();
    await page.waitForFunction(() => lumbrisk.state.audition !== null);
  };
  const frames2s = 2 * rate;
  await toggle('bass', 'mute');
  const pressed = await (await meter('bass')).asElement().$eval('.mute', (e) => e.getAttribute('aria-pressed'));
  const muted = compare(await captureFrames(page, frames2s), nativeGood(['--mute', 'bass', '--max-seconds', '2']));
  check('a click on a meter mutes its machine: the native --mute samples', muted.same && pressed === 'true', muted.detail);
  await toggle('bass', 'mute');
  await toggle('lead', 'solo');
  const soloed = compare(await captureFrames(page, frames2s), nativeGood(['--solo', 'lead', '--max-seconds', '2']));
  check('S solos its machine: the native --solo samples', soloed.same, soloed.detail);
  await toggle('lead', 'solo');
  const plain = compare(await captureFrames(page, frames2s), nativeGood(['--max-seconds', '2']));
  check('unmuted and unsoloed: the song again', plain.same, plain.detail);

  // ---- sections: markers jump, a loop keeps to its section ----
  const markers = await page.$$eval('#markers .marker', (b) => b.map((x) => x.textContent));
  const melody = await state(page, () => lumbrisk.state.info.sections.find((s) => s.name === 'melody'));
  const tail = await state(page, () => lumbrisk.state.info.sections.find((s) => s.name === 'tail'));
  const jumped = await seeked(page, async () => (await page.$$('#markers .marker'))[1].click());
  await page.click('#loop');
  await page.waitForFunction(() => lumbrisk.state.loop !== null);
  const loop = await state(page, () => lumbrisk.state.loop);
  await page.click('#play');
  const inLoop = [];
  for (let i = 0; i < 16; i++) {
    await sleep(200);
    inLoop.push(await state(page, () => lumbrisk.state.position));
  }
  await page.click('#play');
  const wrapped = inLoop.some((p, i) => i > 0 && p < inLoop[i - 1]);
  check('a section marker jumps there, and a loop keeps playing its section',
    markers.join(' ') === 'groove melody tail' && jumped === melody.frame && loop.start === melody.frame && loop.end === tail.frame &&
    wrapped && inLoop.every((p) => p >= melody.frame && p <= tail.frame + 1024),
    `loop ${loop.start}-${loop.end}, positions ${inLoop[0]}...${inLoop.at(-1)}${wrapped ? ', went round' : ''}`);
  await page.click('#loop');
  await page.waitForFunction(() => lumbrisk.state.loop === null);

  // ---- edit, recompile, take over at the same place ----
  await page.click('#edit');
  await page.waitForFunction(() => document.getElementById('text').value.length > 0);
  const editorText = await page.$eval('#text', (e) => e.value);
  check('the editor holds the song text, with line numbers', editorText === goodText &&
    (await page.$$eval('#gutter span', (s) => s.length)) === goodText.split('\n').length);
  await page.evaluate(() => document.activeElement?.blur());
  await seeked(page, () => page.keyboard.press('Home'));
  await seeked(page, () => page.keyboard.press('ArrowRight'));
  const here = await state(page, () => lumbrisk.state.position);
  const edited = goodText.replace('filter1Cutoff 30', 'filter1Cutoff 70');
  const editedPath = path.join(dir, 'edited.song');
  fs.writeFileSync(editedPath, edited);
  await page.$eval('#text', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, edited);
  await page.focus('#text');
  await page.evaluate(() => (lumbrisk.state.tookOver = null));
  await page.keyboard.down('Control');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => lumbrisk.state.tookOver !== null, { timeout: 30000 });
  const took = await state(page, () => lumbrisk.state.tookOver.position);
  const nativeEdited = samplesOf(nativeRender(editedPath, ['--raw']));
  const after = await captureFrames(page, rate);
  const takeover = compare(after, nativeEdited.subarray(2 * here, 2 * (here + rate)));
  check('Ctrl+Enter recompiles; the edit takes over at the same place with the native samples',
    took === here && here > 0 && takeover.same, `at frame ${took} (bar 2): ${takeover.detail}`);
  // A mistake: shown under the editor with its line marked; the song plays on.
  const wrong = edited.replace('  filter1Cutoff 70', '  filter1Cutof 70');
  const wrongLine = wrong.split('\n').findIndex((l) => l.includes('filter1Cutof 70')) + 1;
  await page.$eval('#text', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, wrong);
  await page.evaluate(() => (lumbrisk.state.tookOver = null));
  await page.click('#recompile');
  await page.waitForFunction(() => document.querySelector('#editor-messages li.mistake'), { timeout: 10000 });
  const mistake = await page.$eval('#editor-messages li.mistake', (e) => e.textContent);
  const markedLine = await page.$$eval('#gutter span', (s) => s.findIndex((x) => x.className === 'mistake') + 1);
  const still = compare(await captureFrames(page, rate), nativeEdited.subarray(2 * here, 2 * (here + rate)));
  check('a mistake is listed with line and column, its line marked, the last good song playing on',
    mistake.startsWith(`line ${wrongLine}, column `) && markedLine === wrongLine && still.same &&
    (await state(page, () => lumbrisk.state.tookOver)) === null, `${mistake}; line ${markedLine} marked`);
  await page.screenshot({ path: path.join(outDir, 'web-editor.png'), fullPage: true });
  await page.$eval('#text', (e, t) => { e.value = t; }, edited);

  // ---- the downloads: WAV and image as the native tools write them ----
  const wav = Buffer.from(await page.evaluate(async () => {
    const blob = await lumbrisk.renderWav();
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }));
  const nativeWav = nativeRender(editedPath, []);
  check('the WAV download equals lumbrisk-render\'s file byte for byte', wav.equals(nativeWav),
    `${wav.length} bytes, lumbrisk-render ${nativeWav.length}`);
  const image = Buffer.from(await state(page, () => Array.from(new Uint8Array(lumbrisk.state.source.bytes))));
  const nativeImage = execFileSync(songcTool, [editedPath, '-o', '-'], { maxBuffer: 1 << 26 });
  check('the image download equals songc\'s', image.equals(nativeImage), `${image.length} bytes`);

  // ---- a share link: the edited text round trip ----
  await page.click('#share');
  await page.waitForFunction(() => document.getElementById('share-link').value.includes('#song='));
  const link = await page.$eval('#share-link', (e) => e.value);
  const shared = await newPage(link);
  await shared.click('#edit');
  await shared.waitForFunction(() => document.getElementById('text').value.length > 0);
  const sharedText = await shared.$eval('#text', (e) => e.value);
  const sharedStart = compare(await captureFrames(shared, rate), nativeEdited.subarray(0, 2 * rate));
  check('a share link opens the same song text, which plays the same', sharedText === edited && sharedStart.same,
    `${link.length - link.indexOf('#')} characters of fragment for ${edited.length} of text; ${sharedStart.detail}`);
  await shared.close();

  // A warning: listed with its line, the line marked, and the song compiled.
  const warned = `${edited}\npattern bass spare\n  columns note length\n  C-2 100\nend\n`;
  const warnedLine = warned.split('\n').indexOf('pattern bass spare') + 1;
  await page.$eval('#text', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, warned);
  await page.evaluate(() => (lumbrisk.state.tookOver = null));
  await page.click('#recompile');
  await page.waitForFunction(() => lumbrisk.state.tookOver !== null, { timeout: 30000 });
  const warning = await page.$eval('#editor-messages li.warning', (e) => e.textContent).catch(() => '');
  const warnedMark = await page.$$eval('#gutter span', (s) => s.findIndex((x) => x.className === 'warning') + 1);
  check('a warning is listed with its line, the line marked, and the song takes over', /never played/.test(warning) &&
    warning.startsWith(`line ${warnedLine}, column `) && warnedMark === warnedLine, `${warning}; line ${warnedMark} marked`);

  // A link above the bound: refused, naming it, and the page's song instead.
  const tooLong = await newPage(`${base}#song=${'A'.repeat(40000)}`);
  const tooLongError = await tooLong.$eval('#error-message', (e) => e.textContent);
  const tooLongSong = await state(tooLong, () => lumbrisk.state.info.machines.length);
  check('a share link above 32,000 characters is refused; the page\'s song opens', tooLongError.startsWith('the share link: not opened') &&
    tooLongSong === info.machines, tooLongError);
  await tooLong.close();
  // Loading again, with the browser started and its caches warm.
  const again2 = await newPage(base);
  console.log(`figure: page ready ${(await state(again2, () => lumbrisk.state.readyMs)).toFixed(0)} ms after navigation began, loaded again (goal 500 ms)`);
  await again2.close();

  // ---- 390 px: round button, wrapped errors, two columns of meters ----
  await page.setViewport({ width: 390, height: 844 });
  await refused(`a-song-with-a-very-long-name-that-goes-on-and-on-${'x'.repeat(80)}.img`, Buffer.from([1, 0, 5, 0, 0]));
  await sleep(200);
  const narrow = await page.evaluate(() => {
    const play = document.getElementById('play').getBoundingClientRect();
    const columns = getComputedStyle(document.getElementById('meters')).gridTemplateColumns.split(' ').length;
    return { scroll: document.documentElement.scrollWidth, play: [play.width, play.height], columns };
  });
  check('at 390 px nothing widens the page, ▶ stays round, meters in two columns',
    narrow.scroll <= 390 && narrow.play[0] === narrow.play[1] && narrow.columns === 2,
    `page ${narrow.scroll} px wide, ▶ ${narrow.play.join('x')}, ${narrow.columns} columns`);
  await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
  const small = await screenshotColours(page, path.join(outDir, 'web-390.png'));
  await page.screenshot({ path: path.join(outDir, 'web-390-full.png'), fullPage: true });
  check('the screenshot at 390 px is not blank', small.colours > 50, `${small.colours} colours`);
  check('no errors in the console', consoleErrors.length === 0, consoleErrors.join(' | '));
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(failed ? 'browser tests FAILED' : 'browser tests passed');
process.exit(failed ? 1 : 0);
