// The web page in a real browser (Debian's chromium, headless, driven by
// puppeteer-core): it plays, seeks, renders the same samples as the native
// renderer, refuses bad songs with their message, and draws itself.
//
//   node browser-test.mjs SITE_DIR NATIVE_REFERENCE.raw OUT_DIR
//
// NATIVE_REFERENCE.raw: the first 10 s of the built-in song from
// lumbrisk-render --raw. The samples must equal it bit for bit.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [siteDir, referencePath, outDir] = process.argv.slice(2);
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const seconds = 10;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
function serve(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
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

const server = await serve(path.resolve(siteDir));
const base = `http://127.0.0.1:${server.address().port}/`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbrisk-chromium-'));
const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  userDataDir: profile,
  args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio', '--disable-gpu',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  const consoleErrors = [];
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  const loadStart = Date.now();
  await page.goto(base);
  await page.evaluate(() => window.lumbrisk.ready);
  const info = await page.evaluate(() => ({ length: lumbrisk.state.length, machines: lumbrisk.state.info.machines.length, openMs: lumbrisk.state.openMs }));
  check('the built-in song opens', info.length > 0 && info.machines > 1,
    `${info.machines} machines, ${(info.length / 44100).toFixed(1)} s, ready ${Date.now() - loadStart} ms after loading (worklet open ${info.openMs} ms)`);
  const moduleSize = fs.statSync(path.join(siteDir, 'lumbrisk.wasm')).size;
  console.log(`figure: module size ${moduleSize} bytes (${(moduleSize / 1024).toFixed(0)} KiB)`);

  // (a) It plays: the position advances in real time.
  await page.click('#play');
  await page.waitForFunction(() => lumbrisk.state.clickToSoundMs !== null, { timeout: 10000 });
  const p1 = await page.evaluate(() => lumbrisk.state.position);
  await new Promise((r) => setTimeout(r, 1500));
  const p2 = await page.evaluate(() => lumbrisk.state.position);
  const clickToSound = await page.evaluate(() => lumbrisk.state.clickToSoundMs);
  check('playing advances the position', p2 - p1 > 0.5 * 44100, `${p1} -> ${p2} frames in 1.5 s`);
  console.log(`figure: click to sound ${clickToSound.toFixed(0)} ms (to the first block rendered, plus the context's output latency)`);
  const shown = await page.$eval('#time', (e) => e.textContent);
  const barText = await page.$eval('#bar', (e) => e.textContent);
  check('the page shows time and bar:beat', /^\d+:\d\d\.\d$/.test(shown) && /^bar \d+ · beat [1-4]/.test(barText), `${shown}, ${barText}`);

  // (d) A screenshot while it plays is not blank.
  fs.mkdirSync(outDir, { recursive: true });
  const shot = path.join(outDir, 'web-player.png');
  await new Promise((r) => setTimeout(r, 500));
  await page.screenshot({ path: shot });
  const picture = await page.evaluate(async (png) => {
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
  }, fs.readFileSync(shot).toString('base64'));
  check('the screenshot is not blank', picture.colours > 50, `${picture.colours} colours in ${picture.width}x${picture.height} (${shot})`);

  // Seeking: a click on the progress bar at three quarters.
  const bar = await page.$('#progress');
  const box = await bar.boundingBox();
  await page.evaluate(() => (lumbrisk.state.lastSeekMs = null));
  await page.mouse.click(box.x + 0.75 * box.width, box.y + box.height / 2);
  await page.waitForFunction(() => lumbrisk.state.lastSeekMs !== null, { timeout: 120000 });
  const seek = await page.evaluate(() => ({ ms: lumbrisk.state.lastSeekMs, position: lumbrisk.state.position, length: lumbrisk.state.length }));
  check('a click on the progress bar seeks there', Math.abs(seek.position / seek.length - 0.75) < 0.02,
    `to ${(seek.position / 44100).toFixed(1)} s of ${(seek.length / 44100).toFixed(1)} s`);
  console.log(`figure: seek to 3/4 of the song from the start ${seek.ms} ms`);
  await page.mouse.click(box.x + 0.25 * box.width, box.y + box.height / 2);
  await page.evaluate(() => (lumbrisk.state.lastSeekMs = null));
  await page.mouse.click(box.x + 0.30 * box.width, box.y + box.height / 2);
  await page.waitForFunction(() => lumbrisk.state.lastSeekMs !== null, { timeout: 120000 });
  console.log(`figure: seek back to 30 % (from a snapshot) ${await page.evaluate(() => lumbrisk.state.lastSeekMs)} ms`);
  await page.click('#play'); // stop

  // (b) The first 10 s through the same worklet offline: the native samples.
  const reference = fs.readFileSync(referencePath);
  const offline = await page.evaluate(async (s) => {
    const r = await lumbrisk.renderOffline(s);
    return { samples: Array.from(r.samples), ms: r.ms, openMs: r.openMs };
  }, seconds);
  const native = new Int16Array(reference.buffer, reference.byteOffset, reference.length / 2);
  let differing = 0, first = -1, largest = 0;
  for (let i = 0; i < native.length; i++) {
    const d = Math.abs(offline.samples[i] - native[i]);
    if (d !== 0) {
      differing++;
      if (first < 0) first = i;
      largest = Math.max(largest, d);
    }
  }
  const sameLength = offline.samples.length === native.length;
  const detail = `${differing} of ${native.length} samples differ` +
    (differing ? ` (first at frame ${first >> 1}, largest by ${largest})` : '');
  check('the offline render equals the native render bit for bit', sameLength && differing === 0, detail);
  const renderMs = offline.ms - offline.openMs;
  console.log(`figure: offline render ${seconds} s in ${offline.ms.toFixed(0)} ms including ${offline.openMs} ms opening the song: ` +
    `${(seconds * 1000 / renderMs).toFixed(1)}x real time`);
  const nativeSpeed = Number(process.env.NATIVE_SPEED || 0);
  if (nativeSpeed > 0)
    console.log(`figure: the native renderer ${nativeSpeed.toFixed(1)}x real time in the same run: ` +
      `the browser at ${(seconds * 1000 / renderMs / nativeSpeed).toFixed(2)} of native`);

  // (c) Bad songs are refused with a message; the text's names line and column.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumbrisk-web-songs-'));
  fs.writeFileSync(path.join(dir, 'broken.img'), Buffer.from([1, 0, 5, 0, 0]));
  fs.writeFileSync(path.join(dir, 'broken.song'), 'tempo 120 4\nmachine lead fungus\n  wobble 3\nend\n');
  const input = await page.$('#file');
  await input.uploadFile(path.join(dir, 'broken.img'));
  await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
  const imageError = await page.$eval('#error-message', (e) => e.textContent);
  check('a bad image is refused with its message', /master.*offset 2/.test(imageError), imageError);
  await page.evaluate(() => (document.getElementById('error').hidden = true));
  await input.uploadFile(path.join(dir, 'broken.song'));
  await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
  const textError = await page.$eval('#error-message', (e) => e.textContent);
  const caret = await page.$eval('#error-source', (e) => e.textContent);
  check('song text with a mistake is refused with line and column', /wobble/.test(textError) && /line 3, column 3/.test(textError) && caret.includes('^'),
    textError);
  await page.screenshot({ path: path.join(outDir, 'web-error.png') });
  // A good song text replaces the song.
  fs.writeFileSync(path.join(dir, 'good.song'), fs.readFileSync(new URL('../../song/player_test.song', import.meta.url)));
  await page.evaluate(() => (lumbrisk.state.info = null));
  await input.uploadFile(path.join(dir, 'good.song'));
  await page.waitForFunction(() => lumbrisk.state.info !== null, { timeout: 30000 });
  const good = await page.evaluate(() => ({ machines: lumbrisk.state.info.machines.length, hidden: document.getElementById('error').hidden }));
  check('good song text opens in its place', good.machines === 7 && good.hidden, `${good.machines} machines`);
  check('no errors in the console', consoleErrors.length === 0, consoleErrors.join(' | '));
  fs.rmSync(dir, { recursive: true });
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(failed ? 'browser tests FAILED' : 'browser tests passed');
process.exit(failed ? 1 : 0);
