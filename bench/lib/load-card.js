// load-20k-app: a generated card of 17,885 items (half clips, half photos, folders of 40) chosen in
// the real app window, timed from the click on Choose folder to "Loaded …". The peer is what no
// load can skip, measured in the same run: `find -printf` listing the card with sizes and times,
// plus the page's own reads of the same load replayed bare (the same read_range calls, eight in
// flight, nothing parsed). Meanwhile the page's frames are counted (requestAnimationFrame) and the
// status line is watched on the X screen, so the figures say what was painted, not what the page
// held.
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { makeCard } = require('./card');
const { paintingPage } = require('./painting');
const { median } = require('./stats');
const { startApp, waitFor } = require('../../tests/app/harness');
const screen = require('../../tests/app/screen');

const COUNT = Number(process.env.LOAD_COUNT || 17885);
const ROUNDS = Number(process.env.LOAD_ROUNDS || 3);
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

function find(dir) {
  const t0 = process.hrtime.bigint();
  const out = execFileSync('find', [dir, '-type', 'f', '-printf', '%s %T@ %p\n'], { maxBuffer: 256 << 20 });
  const t = ms(t0);
  const n = out.toString().split('\n').filter(Boolean).length;
  if (n !== COUNT) throw new Error(`find listed ${n} files, expected ${COUNT}`);
  return t;
}

// In the page, before the click: frames, status texts and the reads of the load are noted.
const WATCH = `
  window.__frames = [];
  window.__reads = [];
  const tick = () => { __frames.push(performance.now()); if (!window.__stopFrames) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const orig = vantrelHost.invoke.bind(vantrelHost);
  vantrelHost.invoke = (cmd, a) => { if (cmd === 'read_range') __reads.push(a); return orig(cmd, a); };
  window.__loaded = new Promise(resolve => {
    const mo = new MutationObserver(() => {
      const t = $('#status').textContent;
      if (t.startsWith('Loaded ')) { mo.disconnect(); resolve({ at: performance.now(), text: t }); }
    });
    mo.observe($('#status'), { childList: true, characterData: true, subtree: true });
  });
  await vantrelHost.test.queueDialogAnswer(args[0]);`;

const PAINTING = paintingPage('#status', 5000, "'Reading files… ' + (n + 1) * 20 + ' of 17885'");

// The longest gap between the page's frames from t0 to t1 (t0 and t1 count as frame edges).
function longestGap(times, t0, t1) {
  const inside = [t0, ...times.filter(t => t > t0 && t < t1), t1];
  let gap = 0;
  for (let i = 1; i < inside.length; i++) gap = Math.max(gap, inside[i] - inside[i - 1]);
  return gap;
}

(async () => {
  const root = path.join(os.tmpdir(), `vantrel-bench-card-${COUNT}`);
  fs.mkdirSync(root, { recursive: true });
  let t0 = process.hrtime.bigint();
  const card = makeCard(root, COUNT);
  console.error(`load-20k-app: card of ${COUNT} items in ${card}, ready in ${(ms(t0) / 1000).toFixed(1)} s`);
  find(card);  // warm the page cache for both sides

  const app = await startApp();
  await app.driver.manage().setTimeouts({ script: 600000 });
  const watching = fs.existsSync(screen.WATCHER);
  if (!watching) console.error(`load-20k-app: ${screen.WATCHER} missing: no screen figures`);
  const ours = [], peer = [], findMs = [], readMs = [], gaps = [], idleGaps = [], unchanged = [], built = [];
  try {
    let toScreen = null, statusRect = null;
    for (let r = 0; r <= ROUNDS; r++) {  // round 0 warms up and is not counted
      await app.driver.navigate().refresh();
      await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && !!window.vantrelHost'), 'the page');
      if (watching && !toScreen) {
        toScreen = await screen.placeOnScreen(app);
        statusRect = toScreen(await app.run(`await new Promise(r => setTimeout(r, 0));
          const b = $('#status').getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };`));
        await app.run(`$('#status').textContent = ''; return 1;`);
      }
      const idle = await app.run(PAINTING);
      await app.run(WATCH, card);
      const watcher = watching ? screen.watch(statusRect) : null;
      const wall0 = Date.now();
      const m = await app.run(`window.__t0 = performance.now(); openFolder();
        const l = await window.__loaded; await gridDone; const b = performance.now();
        await new Promise(r => setTimeout(r, 300)); window.__stopFrames = true;
        return { loaded: l.at - __t0, text: l.text, built: b - __t0, frames: __frames.map(t => t - __t0), reads: __reads };`);
      const pictures = watcher ? await watcher.stop() : [];
      if (!m.text.startsWith('Loaded ')) throw new Error(m.text);
      const gap = longestGap(m.frames, 0, m.loaded);
      // Visible changes of the status line between the click and the load message on screen.
      const seen = pictures.map(p => p.at - wall0).filter(t => t > 0);
      const shownLoaded = seen.length ? seen[seen.length - 1] : NaN;
      const still = watcher ? longestGap(seen, 0, shownLoaded) : NaN;
      // The peer: the listing, and the same reads bare in a fresh page (no thumbnail work).
      const f = find(card);
      await app.driver.navigate().refresh();
      await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && !!window.vantrelHost'), 'the page');
      const reads = await app.run(`const list = args[0]; let next = 0; const t0 = performance.now();
        const w = async () => { while (next < list.length) await vantrelHost.invoke('read_range', list[next++]); };
        await Promise.all(Array.from({ length: 8 }, w)); return performance.now() - t0;`, m.reads);
      console.error(`load-20k-app round ${r}: loaded ${m.loaded.toFixed(0)} ms, every tile in ${m.built.toFixed(0)} ms; ` +
        `longest frame gap ${gap.toFixed(0)} ms (a painting page's ${idle.toFixed(0)} ms); status unchanged on screen at most ${still.toFixed(0)} ms ` +
        `(${seen.length} changes seen); find ${f.toFixed(0)} ms + ${m.reads.length} reads ${reads.toFixed(0)} ms; load ${os.loadavg()[0].toFixed(1)}`);
      if (r === 0) continue;
      ours.push(m.loaded); built.push(m.built); findMs.push(f); readMs.push(reads); peer.push(f + reads);
      gaps.push(gap); idleGaps.push(idle); unchanged.push(still);
    }
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
  const o = median(ours), p = median(peer);
  const list = xs => xs.map(v => v.toFixed(0)).join(', ');
  console.error(`load-20k-app: loaded ${list(ours)} ms; every tile ${list(built)} ms; find ${list(findMs)} ms; reads ${list(readMs)} ms; ` +
    `frame gaps ${list(gaps)} ms (a painting page's ${list(idleGaps)} ms); status unchanged ${list(unchanged)} ms; load ${os.loadavg()[0].toFixed(1)}`);
  console.log(`load-20k-app: ${o.toFixed(0)} ms (peer find+reads ${p.toFixed(0)} ms, ratio ${(o / p).toFixed(2)}, target <= 1.5) (${COUNT} items, median of ${ROUNDS})`);
  const g = Math.max(...gaps), ig = Math.max(...idleGaps);
  console.log(`load-20k-app-frame-gap: ${g.toFixed(0)} ms (peer painting-page ${ig.toFixed(0)} ms, ratio ${(g / ig).toFixed(2)}, target <= 100 ms)`);
  const u = Math.max(...unchanged);
  console.log(`load-20k-app-progress: ${u.toFixed(0)} ms (peer painting-page ${ig.toFixed(0)} ms, ratio ${(u / ig).toFixed(2)}, target <= 250 ms) (longest time the status line stood still on screen)`);
})().catch((e) => { console.error(e); process.exit(1); });
