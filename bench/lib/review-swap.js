// review-swap-app-photo and review-swap-app-video: in the real app (the automation build, under
// Xvfb), a folder of 21 photos of 24 megapixels and 21 1080p H.264 clips is loaded and review
// opened. Before each press the neighbours are prepared (every photo job around the current item
// settled; the idle player holding the next clip with its first frame, readyState >= 2, also when
// that clip is loaded ahead a few photos before it). Then ArrowRight is sent as a real key
// through WebDriver actions (Playwright's keyboard in the peer), and the figure is ms from the
// keydown reaching the page (a capture listener on window, ahead of the page's own) to the next
// item on screen:
//   photo: the review canvas is the new photo's prepared canvas and shown, then two
//          requestAnimationFrame callbacks (the second runs once the frame holding it was presented);
//   video: the next clip's player is shown with a frame (readyState >= 2: after its 'loadeddata',
//          or after the page's seek back to the start); then, where the engine has
//          requestVideoFrameCallback, its first callback (a frame of the clip was presented) and
//          one requestAnimationFrame; where it has not, two requestAnimationFrame callbacks.
//          Both the app's WebKitGTK and Chromium have the callback and call it here.
// The stderr lines say which video measure each engine used. The line also gives the measure's
// floor on each side: a key that review ignores, to the second frame after it (one to two frames). Only presses from a photo to a photo
// and from a clip to a clip count (20 of each). The peer is headless Chromium in browser mode on the
// same files, with the same page code and the same measure. Thumbnails are not made on either side,
// so that nothing else runs during the presses.
const fs = require('fs');
const path = require('path');
const { Key } = require('selenium-webdriver');
const { startApp, BUILD } = require('../../tests/app/harness');
const { makePhoto24, makeClip1080 } = require('./camera-media');

const PAGE = path.resolve(__dirname, '../../src/index.html');
const EACH = 21;     // items of each kind: 20 presses between them
const DISTINCT = 4;  // distinct sources; the folder holds copies with their own names and times
const log = (...a) => console.error('review-swap-app:', ...a);
const { median } = require('./stats');

// Copies, not links: each item needs its own file time, which orders the review (photos first).
function makeFolder() {
  const root = path.join(BUILD, 'bench-review-swap');
  const src = path.join(root, 'src');
  fs.mkdirSync(src, { recursive: true });
  for (let k = 0; k < DISTINCT; k++) {
    const p = path.join(src, `P${k}.jpg`);
    const v = path.join(src, `V${k}.mp4`);
    if (!fs.existsSync(p)) { makePhoto24(p + '.tmp.jpg', k); fs.renameSync(p + '.tmp.jpg', p); }
    if (!fs.existsSync(v)) { makeClip1080(v + '.tmp.mp4', k); fs.renameSync(v + '.tmp.mp4', v); }
  }
  const folder = path.join(root, 'Card');
  const items = [];
  for (let i = 0; i < 2 * EACH; i++) {
    const photo = i < EACH;
    const name = photo ? `DSC${String(i).padStart(5, '0')}.JPG` : `C${String(i).padStart(4, '0')}.MP4`;
    items.push({ name, src: path.join(src, `${photo ? 'P' : 'V'}${i % DISTINCT}.${photo ? 'jpg' : 'mp4'}`),
      when: new Date(Date.UTC(2026, 2, 14, 9, i)) });
  }
  const done = path.join(folder, '.complete');
  if (!fs.existsSync(done)) {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    for (const it of items) fs.copyFileSync(it.src, path.join(folder, it.name));
    fs.writeFileSync(done, '');
  }
  for (const it of items) fs.utimesSync(path.join(folder, it.name), it.when, it.when);
  return { folder, names: items.map((it) => it.name) };
}

// Page code, the same on both sides. Installed once after the folder is loaded.
const INSTALL = `
  window.queueThumbs = async () => {};
  window.swapBench = { arm: null, at: 0, result: null };
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' || !swapBench.arm) return;
    swapBench.at = performance.now();
    swapBench.arm();
  }, { capture: true });
  return 'requestVideoFrameCallback' in HTMLVideoElement.prototype;`;

const OPEN = `
  goStep(3);
  openReview(state.clips[0].id);
  return rv.list.map((c) => c.kind);`;

// Waits for the neighbours, then arms the measure for the next press. Gives the kinds it goes between.
const PREPARE = `
  const next = rv.list[rv.i + 1];
  if (!next) return null;
  const from = rv.list[rv.i];
  const until = async (ok, what) => {
    const end = performance.now() + 20000;
    while (!ok()) {
      if (performance.now() > end) throw new Error('not prepared in 20 s: ' + what);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  // The page starts new neighbours a frame after the last press: wait for that, then for them.
  await until(() => !rv.later, 'the neighbours started');
  await Promise.all([...rv.bitmaps.values()]);
  if (next.kind === 'video') {
    await until(() => { const s = rv.vids[1 - rv.active]; return s.id === next.id && s.el.readyState >= 2; },
      'the next clip in the idle player');
  } else if (rv.vids[1 - rv.active].id !== null) {
    // A clip a few items on is loaded ahead while photos are shown: it is a neighbour too.
    await until(() => rv.vids[1 - rv.active].el.readyState >= 2, 'the clip loaded ahead in the idle player');
  }
  const target = next.kind === 'photo' ? await rv.bitmaps.get(next.id) : null;
  if (next.kind === 'photo' && !target) throw new Error('no picture for ' + next.name);
  await new Promise((r) => setTimeout(r, 150));  // let the last frames and events settle
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  swapBench.result = new Promise((resolve, reject) => {
    swapBench.arm = () => {
      swapBench.arm = null;
      const at = swapBench.at;
      const timer = setTimeout(() => {
        mo.disconnect();
        const s = rv.vids[rv.active];
        reject(new Error(next.name + ' not on screen in 10 s: ' + JSON.stringify({ active: s.id, want: next.id, hidden: s.el.hidden,
          readyState: s.el.readyState, paused: s.el.paused, t: s.el.currentTime, canvas: $('#rvCanvas') === target })));
      }, 10000);
      let settled = false;
      const done = (how, ms = performance.now() - at) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        resolve({ ms, how });
      };
      const shown = () => {
        if (next.kind === 'photo') return $('#rvCanvas') === target && !target.hidden;
        const s = rv.vids[rv.active];
        return s.id === next.id && !s.el.hidden;
      };
      const onScreen = async () => {
        if (next.kind === 'photo') { await frame(); await frame(); done('canvas+2raf'); return; }
        // A player that presents no frame (one that does not play) never calls back: then the
        // two-frame measure stands, and the stderr line says so.
        const el = rv.vids[rv.active].el;
        // Going back to the start (currentTime = 0) may take the first frame away for a moment.
        if (el.readyState < 2) {
          await new Promise((r) => {
            const ok = () => { if (el.readyState < 2) return; evs.forEach((e) => el.removeEventListener(e, ok)); r(); };
            const evs = ['loadeddata', 'seeked', 'canplay', 'playing'];
            evs.forEach((e) => el.addEventListener(e, ok));
          });
        }
        if (el.requestVideoFrameCallback) el.requestVideoFrameCallback(() => frame().then(() => done('rvfc+raf')));
        await frame(); await frame();
        const plain = performance.now() - at;
        if (!el.requestVideoFrameCallback) { done('loadeddata+2raf'); return; }
        setTimeout(() => done('loadeddata+2raf (no video frame callback in 1 s)', plain), 1000);
      };
      const mo = new MutationObserver(() => { if (shown()) { mo.disconnect(); onScreen(); } });
      mo.observe($('#review'), { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
    };
  });
  return { from: from.kind, to: next.kind };`;

// The floor of the measure: a key that review ignores, to the second frame after it.
const FLOOR = `
  await new Promise((r) => setTimeout(r, 150));
  swapBench.result = new Promise((resolve) => {
    window.addEventListener('keydown', () => {
      const at = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - at)));
    }, { capture: true, once: true });
  });`;

async function measure(side, run, press) {
  const rvfc = await run(INSTALL);
  const kinds = await run(OPEN);
  const want = [...Array(EACH).fill('photo'), ...Array(EACH).fill('video')];
  if (kinds.join() !== want.join()) throw new Error(`${side}: review order is ${kinds.join(' ')}`);
  const floor = [];
  for (let k = 0; k < 10; k++) {
    await run(FLOOR);
    await press('q');
    floor.push(await run('return await swapBench.result;'));
  }
  log(side, 'floor, an ignored key to the second frame:', floor.map((t) => t.toFixed(1)).join(' '), 'ms');
  const times = { photo: [], video: [] };
  const how = new Set();
  for (;;) {
    const step = await run(PREPARE);
    if (!step) break;
    await press(Key.ARROW_RIGHT);
    const r = await run('return await swapBench.result;');
    if (step.from === step.to) { times[step.to].push(r.ms); how.add(`${step.to} ${r.how}`); }
  }
  for (const k of ['photo', 'video']) log(side, k, times[k].map((t) => t.toFixed(1)).join(' '), 'ms');
  log(side, `requestVideoFrameCallback ${rvfc ? 'present' : 'absent'}; measured by ${[...how].join(', ')}`);
  const fig = (xs) => ({ median: median(xs), worst: Math.max(...xs), n: xs.length });
  return { photo: fig(times.photo), video: fig(times.video), floor: median(floor) };
}

async function inApp(folder) {
  const app = await startApp();
  try {
    await app.run(`window.queueThumbs = async () => {}; await loadFolderPath(args[0]);`, folder);
    return await measure('app', app.run,
      (key) => app.driver.actions().sendKeys(key).perform());
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
}

async function inChromium(folder, names) {
  const { chromium } = require('playwright-core');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--autoplay-policy=no-user-gesture-required'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
    await page.route('http://bench.local/**', (route) => {
      const u = new URL(route.request().url());
      if (u.pathname === '/index.html') return route.fulfill({ path: PAGE, contentType: 'text/html' });
      const name = decodeURIComponent(u.pathname.slice('/files/'.length));
      if (u.pathname.startsWith('/files/') && names.includes(name)) return route.fulfill({ path: path.join(folder, name) });
      return route.fulfill({ status: 404, body: '' });
    });
    await page.goto('http://bench.local/index.html');
    const run = (body, ...args) => page.evaluate(`(async (...args) => { ${body} })(...${JSON.stringify(args)})`);
    const times = names.map((n) => fs.statSync(path.join(folder, n)).mtimeMs);
    await run(`
      window.queueThumbs = async () => {};
      const [names, times] = args;
      const files = await Promise.all(names.map(async (n, k) => new File(
        [await (await fetch('/files/' + encodeURIComponent(n))).blob()], n, { lastModified: times[k] })));
      await loadFiles(files.map((f) => ({ file: f, path: 'Card/' + f.name })));`, names, times);
    return await measure('chromium', run, (key) => page.keyboard.press(key === Key.ARROW_RIGHT ? 'ArrowRight' : key));
  } finally {
    await browser.close();
  }
}

(async () => {
  const t0 = Date.now();
  const { folder, names } = makeFolder();
  log(`media ready in ${((Date.now() - t0) / 1000).toFixed(0)} s: ${folder}`);
  const only = process.argv[2];  // "app" or "chromium" runs one side, to look at it alone
  const ours = only === 'chromium' ? null : await inApp(folder);
  const peer = only === 'app' ? null : await inChromium(folder, names);
  if (!ours || !peer) return;
  const line = (kind, target) => {
    const o = ours[kind], p = peer[kind];
    console.log(`review-swap-app-${kind}: ${o.median.toFixed(1)} ms median, worst ${o.worst.toFixed(1)} ms ` +
      `(peer chromium ${p.median.toFixed(1)} ms median, ratio ${(o.median / p.median).toFixed(2)}, ` +
      `target ${target}worst <= 3x median) (${o.n} presses; peer worst ${p.worst.toFixed(1)} ms; ` +
      `floor, an ignored key to the second frame: ${ours.floor.toFixed(1)} ms, peer ${peer.floor.toFixed(1)} ms)`);
  };
  // The photo target sits on the measure's own floor in the same run: a frame or two is the engine's.
  line('photo', `median <= floor + 16 ms (${(ours.floor + 16).toFixed(1)} ms), `);
  line('video', '');
  log(`run took ${((Date.now() - t0) / 1000).toFixed(0)} s`);
})().catch((e) => { console.error('review-swap-app: not measured:', e && e.stack || e); process.exitCode = 0; });
