// media-seek: ms from setting a video's currentTime to its `seeked` event, on a ~500 MB H.264
// file, in the real app window (served through the media URL) against headless Chromium
// reading the same file from a plain local HTTP server in the same run. Median of the seeks.
// Progress goes to stderr; stdout gets only the figure line.
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { startApp, tempDir } = require('../../tests/app/harness');

const { median } = require('./stats');
const log = (...a) => console.error('media-seek:', ...a);
const SECONDS = 66;  // at about 60 Mbit/s: a little over 500 MB
// Scattered through the clip and never in order, so each seek lands away from the last one
// (and from whatever was read ahead). The first is a warm-up and is not counted.
const FRACTIONS = [0.5, 0.62, 0.13, 0.91, 0.37, 0.05, 0.78, 0.24, 0.55, 0.97, 0.44, 0.70];

function makeClip(file) {
  // Noise keeps the bitrate up, so the file is large for its length; ultrafast keeps the
  // encode short. Every frame is a keyframe (as in intra-only camera modes): WebKitGTK answers
  // `seeked` without decoding from the keyframe before the target, Chromium decodes up to it,
  // so with long frame groups the two would time different work.
  execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30,noise=alls=25:allf=t+u',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', String(SECONDS), '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '1',
    '-b:v', '60M', '-maxrate', '60M', '-bufsize', '60M', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '128k', '-movflags', '+faststart', file], { stdio: 'inherit' });
}

// Page code shared by both sides: one video element kept on window, one seek per call, so no
// single script call runs long.
const SETUP = (src) => `
  const v = document.createElement('video');
  v.muted = true; v.crossOrigin = 'anonymous'; v.preload = 'auto';
  document.body.appendChild(v);
  window.__seekVideo = v;
  await new Promise((resolve, reject) => {
    const ready = () => { if (v.readyState >= 2) resolve(); };
    v.addEventListener('loadeddata', ready);
    v.addEventListener('canplay', ready);
    v.addEventListener('error', () => reject('media error ' + (v.error && v.error.code)), { once: true });
    v.src = ${JSON.stringify(src)};
  });
  return v.duration;`;
const SEEK = (to) => `
  const v = window.__seekVideo;
  const done = new Promise((resolve, reject) => {
    v.addEventListener('seeked', resolve, { once: true });
    v.addEventListener('error', () => reject('media error ' + (v.error && v.error.code)), { once: true });
  });
  const t0 = performance.now();
  v.currentTime = ${to};
  await done;
  const ms = performance.now() - t0;
  if (Math.abs(v.currentTime - ${to}) > 0.1) throw new Error('landed at ' + v.currentTime + ', not ${to}');
  return ms;`;

async function seeks(run, src, name) {
  const duration = await run(SETUP(src));
  if (!(duration > 0)) throw new Error(`${name}: duration ${duration}`);
  const times = [];
  for (const f of FRACTIONS) times.push(await run(SEEK((f * duration).toFixed(3))));
  times.shift();
  log(name, times.map((t) => t.toFixed(1)).join(' '), 'ms');
  return median(times);
}

function ffmpegSeeks(file) {
  const times = FRACTIONS.map((f) => {
    const t0 = process.hrtime.bigint();
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-ss', (f * SECONDS).toFixed(3), '-i', file,
      '-frames:v', '1', '-f', 'null', '-']);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  });
  times.shift();
  return times;
}

// A plain static server with single byte ranges, for the peer browser.
function serve(file) {
  const size = fs.statSync(file).size;
  const server = http.createServer((req, res) => {
    if (req.url === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>seek</title><body></body>');
      return;
    }
    if (req.url !== '/clip.mp4') { res.writeHead(404); res.end(); return; }
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    let start = 0;
    let end = size - 1;
    if (m && (m[1] || m[2])) {
      if (m[1]) { start = Number(m[1]); if (m[2]) end = Math.min(Number(m[2]), size - 1); }
      else start = Math.max(0, size - Number(m[2]));
      if (start >= size || end < start) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}` });
        res.end();
        return;
      }
    }
    const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1 };
    if (m) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    res.writeHead(m ? 206 : 200, headers);
    if (req.method === 'HEAD') { res.end(); return; }
    const stream = fs.createReadStream(file, { start, end });
    stream.pipe(res);
    res.on('close', () => stream.destroy());
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function peer(file) {
  const { chromium } = require('playwright-core');
  const server = await serve(file);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const page = await browser.newPage();
    const base = `http://127.0.0.1:${server.address().port}`;
    await page.goto(`${base}/`);
    const run = (body) => page.evaluate(`(async () => { ${body} })()`);
    return await seeks(run, `${base}/clip.mp4`, 'peer');
  } finally {
    await browser.close();
    server.close();
  }
}

async function main() {
  const dir = tempDir('vantrel-bench-seek-');
  const file = path.join(dir, 'seek clip.mp4');
  try {
    const t0 = Date.now();
    makeClip(file);
    log(`made ${(fs.statSync(file).size / 1e6).toFixed(0)} MB in ${((Date.now() - t0) / 1000).toFixed(0)} s`);

    const home = path.join(dir, 'home');
    fs.mkdirSync(home);
    const app = await startApp({ home });
    let ours;
    try {
      const src = await app.run(`return vantrelHost.mediaUrl(${JSON.stringify(file)}, 'media')`);
      ours = await seeks(app.run, src, 'app');
    } finally {
      await app.stop();
    }

    // For the reader: the decoder alone, one frame at each spot with ffmpeg (not the peer).
    const direct = ffmpegSeeks(file);
    log('ffmpeg -ss one frame', direct.map((t) => t.toFixed(0)).join(' '), 'ms');

    let peerName = 'chromium-http';
    let theirs;
    try {
      theirs = await peer(file);
    } catch (e) {
      // No usable browser here: fall back to the decoder alone.
      log('chromium peer failed, using ffmpeg -ss:', e.message);
      peerName = 'ffmpeg-ss';
      theirs = median(direct);
    }
    console.log(`media-seek: ${ours.toFixed(1)} ms (peer ${peerName} ${theirs.toFixed(1)} ms, ` +
      `ratio ${(ours / theirs).toFixed(2)}, target <= 150 ms)`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = { makeClip, seeks, serve, peer, ffmpegSeeks };
if (require.main === module)
  main().catch((e) => { console.error('media-seek: not measured:', e && e.stack || e); process.exit(0); });
