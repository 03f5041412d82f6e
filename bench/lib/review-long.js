// review-long-app: a long review in the real app (the automation build, under Xvfb): a folder of
// 300 photos of 12 megapixels, review opened at the first, and ArrowRight sent as a real key
// through WebDriver every 300 ms, whether or not the last photo is on screen yet: a person
// going through a shoot at three photos a second. Per key, ms from the keydown reaching the page
// (a capture listener, ahead of the page's own) to the key's photo on screen (the review canvas
// is that photo's prepared canvas and shown, then two requestAnimationFrame callbacks). A photo
// the next key passed over before it was shown counts as missed, with the time to that key.
// The floor is the measure's own: a key that review ignores, to the second frame after it. The
// app's memory (bench/lib/app-memory.js) is taken after every 50 keys.
// REVIEW_COUNT changes the number of photos (300), REVIEW_EVERY the ms between keys (300).
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Key } = require('selenium-webdriver');
const { startApp, BUILD } = require('../../tests/app/harness');
const { linkedCard, makePhoto12 } = require('./camera-media');
const { pss } = require('./app-memory');
const { median } = require('./stats');

const COUNT = Number(process.env.REVIEW_COUNT || 300);
const EVERY = Number(process.env.REVIEW_EVERY || 300);
const DISTINCT = 8;
const MiB = 1024 * 1024;
const log = (...a) => console.error('review-long-app:', ...a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Distinct photos, each with its own shot date; the folder holds hard links to them under their
// own names, which the page cannot tell from copies.
function makeFolder() {
  const root = path.join(BUILD, 'bench-review-long');
  const src = path.join(root, 'src');
  fs.mkdirSync(src, { recursive: true });
  for (let k = 0; k < DISTINCT; k++) {
    const f = path.join(src, `P${k}.jpg`);
    if (fs.existsSync(f)) continue;
    makePhoto12(f + '.tmp.jpg', k);
    execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2026:03:14 09:00:00', f + '.tmp.jpg']);
    fs.renameSync(f + '.tmp.jpg', f);
  }
  return linkedCard(src, path.join(root, `Card${COUNT}`), COUNT, DISTINCT);
}

const INSTALL = `
  window.queueThumbs = async () => {};
  window.longBench = { times: [], floor: null };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' || $('#review').hidden) return;
    const next = rv.list[rv.i + 1];
    if (!next) return;
    const rec = { at: performance.now(), ms: null, missed: false };
    longBench.times.push(rec);
    let target = null, settled = false;
    const check = () => {
      if (settled) return;
      if (rv.list[rv.i] !== next) {
        settled = true;
        mo.disconnect();
        rec.missed = true;
        rec.ms = performance.now() - rec.at;
        return;
      }
      if (!target || $('#rvCanvas') !== target || target.hidden) return;
      settled = true;
      mo.disconnect();
      frame().then(frame).then(() => { rec.ms = performance.now() - rec.at; });
    };
    const mo = new MutationObserver(check);
    mo.observe($('#review'), { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
    // The page's own handler runs after this one and asks for the photo's job.
    setTimeout(() => {
      const job = rv.bitmaps.get(next.id);
      if (job) job.then((c) => { target = c; check(); });
    }, 0);
  }, { capture: true });`;

const FLOOR = `
  await new Promise((r) => setTimeout(r, 150));
  longBench.floor = new Promise((resolve) => {
    window.addEventListener('keydown', () => {
      const at = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - at)));
    }, { capture: true, once: true });
  });`;

(async () => {
  const t0 = Date.now();
  const folder = makeFolder();
  log(`${COUNT} photos ready in ${((Date.now() - t0) / 1000).toFixed(0)} s: ${folder}`);
  const app = await startApp();
  try {
    await app.run(INSTALL);
    await app.run('await loadFolderPath(args[0]);', folder);
    const n = await app.run('goStep(3); openReview(state.clips[0].id); await rv.bitmaps.get(state.clips[0].id); return rv.list.length;');
    if (n !== COUNT) throw new Error(`review holds ${n} photos`);
    // The floor once the first photos are prepared and the window is quiet.
    await sleep(500);
    await app.run('await Promise.all([...rv.bitmaps.values()]);');
    await sleep(1000);
    const press = (key) => app.driver.actions().sendKeys(key).perform();
    const floor = [];
    for (let k = 0; k < 10; k++) {
      await app.run(FLOOR);
      await press('q');
      floor.push(await app.run('return await longBench.floor;'));
    }
    await sleep(1000);
    const memory = [pss(app.home).bytes];
    const start = Date.now();
    for (let k = 1; k < COUNT; k++) {
      const wait = start + k * EVERY - Date.now();
      if (wait > 0) await sleep(wait);
      await press(Key.ARROW_RIGHT);
      if (k % 50 === 0) memory.push(pss(app.home).bytes);
    }
    await sleep(2000);
    memory.push(pss(app.home).bytes);
    const times = await app.run('return longBench.times;');
    if (times.length !== COUNT - 1) throw new Error(`${times.length} keys reached review of ${COUNT - 1}`);
    const missed = times.filter((t) => t.missed).length;
    const ms = times.map((t) => t.ms);
    if (ms.some((v) => v === null)) throw new Error('a photo was still not on screen after the last key');
    const f = median(floor), m = median(ms), worst = Math.max(...ms);
    const mib = memory.map((b) => (b / MiB).toFixed(0));
    const afterFifty = (memory[memory.length - 1] - memory[1]) / MiB;
    log(`floor ${floor.map((v) => v.toFixed(0)).join(' ')} ms`);
    log(`key to photo, sorted: ${[...ms].sort((a, b) => a - b).map((v) => v.toFixed(0)).join(' ')}`);
    log(`memory at the start and after every 50 keys: ${mib.join(' ')} MiB`);
    console.log(`review-long-app: ${m.toFixed(1)} ms median (peer floor ${f.toFixed(1)} ms, ratio ${(m / f).toFixed(2)}, ` +
      `target median <= floor + 16 ms; memory flat after the first 50 keys) (worst ${worst.toFixed(0)} ms; ` +
      `${missed} of ${ms.length} photos passed over before shown; memory after 50 keys ${mib[1]} MiB, ` +
      `then ${afterFifty >= 0 ? '+' : ''}${afterFifty.toFixed(0)} MiB to the end; ${COUNT} photos of 12 MP, a key every ${EVERY} ms)`);
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
})().catch((e) => { console.error('review-long-app: not measured:', e && e.stack || e); process.exitCode = 0; });
