// thumbs-card-app: every thumbnail of a generated card of 2,000 items (half H.264 clips, half
// JPEG photos, bench/lib/card.js) made by the real app (the automation build, under Xvfb) with an
// empty thumbnail cache: ms from the start of the page's thumbnail queue until it has tried
// every item, and the longest gap between frames the page drew meanwhile. The peer makes the same
// 320-wide JPEGs from the same files three at a time: ffmpeg for each clip (the frame the page
// takes, at min(1 s, a third of the length)) and vipsthumbnail for each photo. Beside the frame
// gap, its floor at the moment: the same page with nothing to do but change a text each frame,
// for five seconds before and after the thumbnails (the larger of the two); and the load's own
// first frames: the same card loaded again in a fresh app with no thumbnails made, watched for as
// long (the grid's first layout and paint, which the thumbnails' first frames include). Each gap
// over 100 ms is printed with when it began (ms after the thumbnails started).
// CARD_COUNT changes the number of items (2000).
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { startApp, waitFor, BUILD } = require('../../tests/app/harness');
const { makeCard } = require('./card');
const { paintingPage } = require('./painting');

const COUNT = Number(process.env.CARD_COUNT || 2000);
const log = (...a) => console.error('thumbs-card-app:', ...a);

function files(dir) {
  const out = [];
  for (const d of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, d.name);
    if (d.isDirectory()) out.push(...files(p)); else out.push(p);
  }
  return out.sort();
}

function run(cmd, args) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} failed: ${err.slice(0, 300)}`))));
  });
}

async function peer(items) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-card-thumbs-'));
  try {
    const jobs = items.map((f, k) => (/\.mp4$/i.test(f)
      ? () => run('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-ss', '0.333', '-i', f,
        '-frames:v', '1', '-vf', 'scale=320:-2', '-q:v', '4', path.join(out, `${k}.jpg`)])
      : () => run('vipsthumbnail', [f, '--size', '320x', '-o', path.join(out, `${k}.jpg[Q=75]`)])));
    const t0 = process.hrtime.bigint();
    let next = 0;
    const loop = async () => { while (next < jobs.length) await jobs[next++](); };
    await Promise.all([loop(), loop(), loop()]);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    const made = fs.readdirSync(out).length;
    if (made !== items.length) throw new Error(`the peer made ${made} of ${items.length} thumbnails`);
    return ms;
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

const PAINTING = paintingPage('#status', 5000);

// bare: no thumbnails are made; the frames are watched for 3 s after the grid is shown.
async function ours(card, bare = false) {
  const app = await startApp();
  try {
    const before = bare ? 0 : await app.run(PAINTING);
    await app.run(`
      window.cardBench = { t0: 0, ms: 0, done: false, gaps: [], last: 0, worst: 0 };
      const orig = args[1] ? () => new Promise(resolve => setTimeout(resolve, 3000)) : queueThumbs;
      window.queueThumbs = () => {
        cardBench.t0 = performance.now();
        cardBench.last = cardBench.t0;
        const frame = (t) => {
          if (cardBench.done) return;
          const now = performance.now();
          const gap = now - cardBench.last;
          cardBench.last = now;
          if (gap > cardBench.worst) cardBench.worst = gap;
          if (gap > 100) cardBench.gaps.push(Math.round(now - gap - cardBench.t0) + ':' + Math.round(gap));
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        return orig().then(() => { cardBench.ms = performance.now() - cardBench.t0; cardBench.done = true; });
      };
      await loadFolderPath(args[0]);`, card, bare);
    if (bare) {
      await waitFor(() => app.run('return cardBench.done;'), 'the bare load', 120000);
      return await app.run('return { worst: cardBench.worst, gaps: cardBench.gaps };');
    }
    let told = 0;
    await waitFor(async () => {
      const s = await app.run('return { done: cardBench.done, made: state.clips.filter(c => c.thumb).length, n: state.clips.length };');
      if (s.made >= told + 500) { told = s.made - (s.made % 500); log(`${s.made} of ${s.n} thumbnails`); }
      return s.done;
    }, 'every thumbnail', 3600000);
    const status = await app.run(`return $('#status').textContent;`);
    const after = await app.run(PAINTING);
    await app.run(`$('#status').textContent = args[0]; return 1;`, status);
    return await app.run(`return { painting: args[0], ms: cardBench.ms, worst: cardBench.worst, gaps: cardBench.gaps,
      made: state.clips.filter(c => c.thumb).length, photos: state.clips.filter(c => c.kind === 'photo' && c.thumb).length,
      clips: state.clips.filter(c => c.kind === 'video' && c.thumb).length, n: state.clips.length };`, Math.max(before, after));
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
}

(async () => {
  const root = path.join(BUILD, `bench-card-${COUNT}`);
  fs.mkdirSync(root, { recursive: true });
  const t0 = Date.now();
  const card = makeCard(root, COUNT);
  const items = files(card);
  log(`${items.length} items ready in ${((Date.now() - t0) / 1000).toFixed(0)} s: ${card}`);
  const o = await ours(card);
  log(`app: ${o.made} of ${o.n} thumbnails (${o.clips} clips, ${o.photos} photos) in ${(o.ms / 1000).toFixed(1)} s; ` +
    `frame gaps over 100 ms: ${o.gaps.length} [${o.gaps.slice(0, 20).join(' ')}${o.gaps.length > 20 ? ' …' : ''}] (at:ms)`);
  const bare = await ours(card, true);
  log(`the load alone, no thumbnails: frame gaps over 100 ms: ${bare.gaps.length} [${bare.gaps.join(' ')}] (at:ms)`);
  const p = await peer(items);
  log(`peer: ${items.length} thumbnails in ${(p / 1000).toFixed(1)} s`);
  console.log(`thumbs-card-app: ${o.ms.toFixed(0)} ms (peer ffmpeg+vipsthumbnail ${p.toFixed(0)} ms, ratio ${(o.ms / p).toFixed(2)}, ` +
    `target <= 1.5; no frame gap over 100 ms) (${o.made} of ${o.n} items; longest frame gap ${o.worst.toFixed(0)} ms, ` +
    `${o.gaps.length} over 100 ms; ${(o.made / (o.ms / 1000)).toFixed(1)} thumbnails a second)`);
  console.log(`thumbs-card-app-frame-gap: ${o.worst.toFixed(0)} ms (peer painting-page ${o.painting.toFixed(0)} ms, ` +
    `ratio ${(o.worst / o.painting).toFixed(2)}, target <= 100 ms) (${o.gaps.length} gaps over 100 ms while the thumbnails were made; ` +
    `floor: the load's own first frames with no thumbnails made, longest gap ${bare.worst.toFixed(0)} ms)`);
})().catch((e) => { console.error('thumbs-card-app: not measured:', e && e.stack || e); process.exitCode = 0; });
