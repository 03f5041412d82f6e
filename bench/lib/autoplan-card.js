// autoplan-20k-app: the generated card of 17,885 items in the real app window, every thumbnail
// already in the page's cache (as on any visit after the first), auto-planned at 4 items per post
// (4,472 posts) by a click on Auto-plan posts; then a click on the Calendar tab. Figures:
// - autoplan-20k-app: ms from the click until the posts list shows on screen (the first frame
//   after it holds its cards). Peer: the engine's bare parse of the finished list's markup.
// - autoplan-20k-app-longest-task: the longest stretch the page's thread gave no turn to a waiting
//   task, from the click until the page is quiet again. Peer: the longest frame gap of the same
//   page with nothing to do but change a text each frame, just before.
// - autoplan-20k-app-growth: the web process's memory (PSS) once the plan shows and the page is
//   quiet, over the same before the click. Peer: that size before.
// - autoplan-20k-app-calendar: ms from the click on Calendar until the calendar shows. Peer: the
//   engine's bare parse of the calendar's markup.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { By } = require('selenium-webdriver');
const { makeCard } = require('./card');
const { paintingPage } = require('./painting');
const { median } = require('./stats');
const { startApp, waitFor } = require('../../tests/app/harness');
const { windowProcesses } = require('../../tests/app/web_process');

const COUNT = Number(process.env.AUTOPLAN_COUNT || 17885);
const ROUNDS = Number(process.env.AUTOPLAN_ROUNDS || 2);
const MiB = 1024 * 1024;
const sleep = ms => new Promise(r => setTimeout(r, ms));

function pss(pid) {
  const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
  return m ? Number(m[1]) * 1024 : 0;
}

const pageReady = app => waitFor(() => app.driver.executeScript('return document.readyState === "complete" && !!window.vantrelHost'), 'the page');

// In the page: loads the card and resolves once its cached thumbnails are all held or shown.
const LOAD = `
  const orig = queueThumbs;
  window.queueThumbs = () => orig().then(() => { window.__thumbsDone = true; });
  await vantrelHost.test.queueDialogAnswer(args[0]);
  await openFolder();
  await gridDone;
  const t0 = performance.now();
  while (!window.__thumbsDone) {
    if (performance.now() - t0 > 600000) throw new Error('thumbnails not done');
    await new Promise(r => setTimeout(r, 100));
  }
  return $('#status').textContent;`;

// In the page: a thumbnail record for every loaded item, as earlier visits would have stored.
const FILL_CACHE = `
  const variants = [];
  for (let v = 0; v < 8; v++) {
    const c = document.createElement('canvas');
    c.width = 320; c.height = v % 3 ? 213 : 180;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, c.width, c.height);
    g.addColorStop(0, 'hsl(' + v * 45 + ', 60%, 35%)'); g.addColorStop(1, 'hsl(' + (v * 45 + 120) + ', 50%, 65%)');
    ctx.fillStyle = g; ctx.fillRect(0, 0, c.width, c.height);
    for (let k = 0; k < 300; k++) {
      ctx.fillStyle = 'hsla(' + ((k * 37 + v * 11) % 360) + ', 50%, ' + (30 + (k % 40)) + '%, .5)';
      ctx.beginPath(); ctx.arc((k * 53) % c.width, (k * 97) % c.height, 3 + (k % 9), 0, 7); ctx.fill();
    }
    variants.push(await new Promise(r => c.toBlob(b => r(b.arrayBuffer()), 'image/jpeg', 0.75)));
  }
  const db = await thumbCache.open();
  for (let i = 0; i < state.clips.length; i += 2000) {
    await new Promise((resolve, reject) => {
      const tx = db.transaction('t', 'readwrite');
      state.clips.slice(i, i + 2000).forEach((c, k) => tx.objectStore('t').put({ buf: variants[(i + k) % 8], duration: c.kind === 'video' ? 1 : 0 }, cacheKey(c)));
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }
  return state.clips.length;`;

const PAINTING = paintingPage('#postsCount', 3000);

// In the page: notes the click on a control, the first frame painted after a condition holds, and
// the longest stretch without a turn for a waiting task (a message posted to itself, again and
// again) until stop().
const PROBE = `
  const p = window.__probe = { clickAt: null, shownAt: null, gaps: [], last: performance.now(), on: true };
  document.querySelector(args[0]).addEventListener('click', () => { if (p.clickAt === null) p.clickAt = performance.now(); }, true);
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    const now = performance.now();
    if (p.clickAt !== null) p.gaps.push(now - p.last);
    p.last = now;
    if (p.on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
  const shown = new Function('return ' + args[1]);
  const look = () => {
    if (p.clickAt !== null && shown()) {
      // The frame after this callback has painted once a task posted from here runs.
      const c2 = new MessageChannel();
      c2.port1.onmessage = () => { p.shownAt = performance.now(); };
      c2.port2.postMessage(0);
      return;
    }
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  return 1;`;

const RESULT = `
  const p = window.__probe;
  p.on = false;
  return { shown: p.shownAt - p.clickAt, longest: Math.max(0, ...p.gaps) };`;

(async () => {
  const root = path.join(os.tmpdir(), `vantrel-bench-card-${COUNT}`);
  fs.mkdirSync(root, { recursive: true });
  const card = makeCard(root, COUNT);
  const app = await startApp();
  await app.driver.manage().setTimeouts({ script: 900000 });
  const shown = [], parse = [], longest = [], floor = [], growth = [], before = [], cal = [], calParse = [];
  try {
    // The first visit: the card loaded once, and a picture stored for every item.
    await app.run(`window.queueThumbs = async () => {}; await vantrelHost.test.queueDialogAnswer(args[0]); await openFolder(); return 1;`, card);
    const stored = await app.run(FILL_CACHE);
    console.error(`autoplan-20k-app: ${stored} thumbnails stored`);
    for (let r = 0; r < ROUNDS; r++) {
      await app.run(`localStorage.removeItem('corvand-v1'); return 1;`);
      await app.driver.navigate().refresh();
      await pageReady(app);
      const text = await app.run(LOAD, card);
      await app.run(`goStep(4); $('#perPost').value = '4'; $('#perWeek').value = '3'; return 1;`);
      const painting = await app.run(PAINTING);
      await sleep(2000);
      const web = windowProcesses(app.home).web.map(p => p.pid);
      const size = () => web.reduce((s, pid) => s + pss(pid), 0);
      const b = size();

      await app.run(PROBE, '#autoBtn', `document.querySelector('#posts .post') && /planned/.test(document.querySelector('#postsCount').textContent)`);
      await app.driver.findElement(By.css('#autoBtn')).click();
      await waitFor(() => app.run('return window.__probe.shownAt !== null;'), 'the posts', 600000);
      // Quiet: three seconds more, in which the longest-task probe goes on.
      await sleep(3000);
      const m = await app.run(RESULT);
      const after = size();
      const planned = await app.run(`return state.posts.length;`);
      // The whole list as one string, every card drawn, parsed by the engine alone.
      const p = await app.run(`const per = perPost();
        const html = listDrawn.map(d => { if (!d.head) cardParts(d, per); return cardHtml(d); }).join('');
        const el = document.createElement('div');
        const t0 = performance.now(); el.innerHTML = html; return performance.now() - t0;`);

      await app.run(PROBE, '.tabs [data-view="calendar"]', `!!document.querySelector('#posts .cal')`);
      await app.driver.findElement(By.css('.tabs [data-view="calendar"]')).click();
      await waitFor(() => app.run('return window.__probe.shownAt !== null;'), 'the calendar', 600000);
      const c = await app.run(RESULT);
      const cp = await app.run(`const html = $('#posts').innerHTML; const el = document.createElement('div');
        const t0 = performance.now(); el.innerHTML = html; return performance.now() - t0;`);
      await app.run(`document.querySelector('.tabs [data-view="list"]').click(); return 1;`);

      console.error(`autoplan-20k-app round ${r}: ${text}; ${planned} posts shown in ${m.shown.toFixed(0)} ms (bare parse of the list ${p.toFixed(0)} ms); ` +
        `longest task ${m.longest.toFixed(0)} ms (a painting page's frame gap ${painting.toFixed(0)} ms); web process ${(b / MiB).toFixed(0)} -> ${(after / MiB).toFixed(0)} MiB; ` +
        `calendar ${c.shown.toFixed(0)} ms (bare parse ${cp.toFixed(0)} ms, longest task ${c.longest.toFixed(0)} ms); load ${os.loadavg()[0].toFixed(1)}`);
      shown.push(m.shown); parse.push(p); longest.push(m.longest); floor.push(painting);
      growth.push(after - b); before.push(b); cal.push(c.shown); calParse.push(cp);
    }
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
  const s = median(shown), sp = median(parse), l = Math.max(...longest), f = median(floor);
  const g = Math.max(...growth), b = median(before), c = median(cal), cp = median(calParse);
  console.log(`autoplan-20k-app: ${s.toFixed(0)} ms (peer list-parse ${sp.toFixed(0)} ms, ratio ${(s / sp).toFixed(2)}, target <= 1000 ms) (${COUNT} items, 4 per post)`);
  console.log(`autoplan-20k-app-longest-task: ${l.toFixed(0)} ms (peer painting-page ${f.toFixed(0)} ms, ratio ${(l / f).toFixed(2)}, target <= 100 ms)`);
  console.log(`autoplan-20k-app-growth: ${(g / MiB).toFixed(0)} MiB (peer web-process-before ${(b / MiB).toFixed(0)} MiB, ratio ${(g / b).toFixed(2)}, target <= 300 MiB)`);
  console.log(`autoplan-20k-app-calendar: ${c.toFixed(0)} ms (peer calendar-parse ${cp.toFixed(0)} ms, ratio ${(c / Math.max(cp, 0.1)).toFixed(2)}, target <= 200 ms)`);
})().catch((e) => { console.error(e); process.exit(1); });
