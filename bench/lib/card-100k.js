// card-100k-app: a generated card of 100,000 small, valid items (half H.264 clips, half JPEG
// photos; bench/lib/card.js) in the real app window, with a fresh profile. One watcher runs
// through every step: a message the page posts to itself again and again, whose longest wait is
// the longest task. Figures:
// - card-100k-app-load: ms from asking for the folder until "Loaded …" and the grid is drawn.
//   Peer: the host's scan of the same folder alone (scan_folder), asked from the page afterwards.
// - card-100k-app-filter: ms from choosing "Photos only" until the grid is drawn, and back to
//   "Videos and photos". Peer: the page's own filter over the items (filtered()) alone.
// - card-100k-app-scroll: the longest gap between frames while the grid is scrolled from top to
//   bottom a screen at a time, a frame each. Peer: the same page's frame gap with nothing to do
//   but change a text each frame. Beside it the engine's floor: 7,200 of the same tiles in plain
//   day sections, all in the document at once, scrolled the same way.
// - card-100k-app-autoplan: ms from the click on Auto-plan posts (3 per post) until the posts
//   show. Peer: the engine's bare parse of the finished list's markup.
// - card-100k-app-memory: the web process's memory (PSS) at its highest after each step. Peer:
//   the same before the load. Target: under 2 GB.
// - card-100k-app-longest-task: the longest task over every step above. Peer: the painting
//   page's frame gap. Target: no task over 200 ms. Beside it the engine's floor: the loaded
//   library laid out at a new width with none of the page's watchers or sizing running (the frame
//   after a step change, which gives the posts column its width, is this).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { By } = require('selenium-webdriver');
const { makeCard } = require('./card');
const { paintingPage } = require('./painting');
const { median } = require('./stats');
const { startApp, waitFor } = require('../../tests/app/harness');
const { windowProcesses } = require('../../tests/app/web_process');

const COUNT = Number(process.env.CARD_COUNT || 100000);
const MiB = 1024 * 1024;
const sleep = ms => new Promise(r => setTimeout(r, ms));

function pss(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch (e) {
    return 0;
  }
}

// In the page: the task watcher; gaps are kept per named step.
const WATCH = `
  const w = window.__watch = { step: 'idle', longest: {}, last: performance.now(), on: true };
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    const now = performance.now();
    w.longest[w.step] = Math.max(w.longest[w.step] || 0, now - w.last);
    w.last = now;
    if (w.on) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
  return 1;`;

const STEP = name => `window.__watch.step = ${JSON.stringify(name)}; window.__watch.last = performance.now(); return 1;`;

// In the page: resolves after the first frame that follows the grid being drawn has painted.
const PAINTED = `
  await gridDone;
  await new Promise(r => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }));`;

const PAINTING = paintingPage('#postsCount', 3000);
// Page code: scrolls #library (as lib) down a screen a frame, at most pages times, and returns the
// longest gap between frames.
const scrollGap = pages => `
  const frame = () => new Promise(r => requestAnimationFrame(r));
  let last = performance.now(), gap = 0;
  for (let k = 0; k < ${pages} && lib.scrollTop + lib.clientHeight < lib.scrollHeight - 2; k++) {
    lib.scrollTop += lib.clientHeight;
    await frame();
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
  }
  return gap;`;

(async () => {
  const root = path.join(os.tmpdir(), `vantrel-bench-card-${COUNT}`);
  fs.mkdirSync(root, { recursive: true });
  const t0 = Date.now();
  const card = makeCard(root, COUNT);
  console.error(`card-100k-app: card of ${COUNT} items ready (${((Date.now() - t0) / 1000).toFixed(0)} s)`);
  const app = await startApp();
  await app.driver.manage().setTimeouts({ script: 1800000 });
  const web = () => windowProcesses(app.home).web.map(p => p.pid);
  const size = () => web().reduce((s, pid) => s + pss(pid), 0);
  let peak = 0;
  const sampling = { on: true };
  const sampler = (async () => { while (sampling.on) { peak = Math.max(peak, size()); await sleep(250); } })();
  const out = {};
  const step = async (name, fn) => {
    await app.run(STEP(name));
    const t = Date.now();
    const v = await fn();
    await app.run(STEP('idle'));
    out[name] = { ms: v === undefined ? Date.now() - t : v, peak: peak / MiB, load: os.loadavg()[0] };
    console.error(`card-100k-app ${name}: ${out[name].ms.toFixed(0)} ms; web process peak ${(peak / MiB).toFixed(0)} MiB; load ${out[name].load.toFixed(1)}`);
  };
  let before = 0, painting = 0, scan = 0, filterOwn = 0, listParse = 0, scrollFloor = 0, relayout = [];
  try {
    await sleep(1000);
    painting = await app.run(PAINTING);
    before = size();
    await app.run(WATCH);

    await step('load', () => app.run(`
      const t = performance.now();
      window.queueThumbs = async () => {};  // thumbnails are another bench's; the grid and the plan are this one's
      await vantrelHost.test.queueDialogAnswer(args[0]);
      await openFolder();
      ${PAINTED}
      return performance.now() - t;`, card));
    scan = await app.run(`const t = performance.now(); await invoke('scan_folder', { path: args[0] }); return performance.now() - t;`, card);

    await step('filter', () => app.run(`
      const t = performance.now();
      for (const v of ['photo', 'all']) {
        $('#show').value = v;
        $('#show').dispatchEvent(new Event('change', { bubbles: true }));
        ${PAINTED}
      }
      return performance.now() - t;`));
    filterOwn = await app.run(`const t = performance.now(); filtered(); return performance.now() - t;`);

    await step('scroll', () => app.run(`
      const lib = $('#library');
      ${scrollGap(400)}`));

    await step('autoplan', async () => {
      await app.run(`goStep(4); $('#perPost').value = '3'; return 1;`);
      await app.run(`window.__shown = null; window.__click = null;
        $('#autoBtn').addEventListener('click', () => { window.__click = performance.now(); }, { capture: true, once: true });
        const look = () => {
          if (window.__click !== null && document.querySelector('#posts .post') && /planned/.test($('#postsCount').textContent)) {
            const c = new MessageChannel(); c.port1.onmessage = () => { window.__shown = performance.now(); }; c.port2.postMessage(0);
            return;
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
        return 1;`);
      await app.driver.findElement(By.css('#autoBtn')).click();
      await waitFor(() => app.run('return window.__shown !== null;'), 'the posts', 1800000);
      await sleep(3000);
      return app.run('return window.__shown - window.__click;');
    });
    // Saving the plan of the run above, and anything else the page does once quiet.
    await step('quiet', async () => { await sleep(5000); return 0; });
    const w = await app.run('window.__watch.on = false; return window.__watch.longest;');
    // The engine's floor for a new width: from a change of the columns to the frame after it, the
    // library as loaded, the page's watchers off and its resize work given nothing to do.
    relayout = await app.run(`
      runWatcher.disconnect(); tileWatcher.disconnect();
      const days = gridDays;
      gridDays = [];
      const widths = [], v = [];
      for (let j = 0; j < 6; j++) {
        await new Promise(r => setTimeout(r, 500));
        const t = performance.now();
        $('.layout').style.gridTemplateColumns = j % 2 ? '' : '300px 1fr 300px';  // 80 px wider than the plan step's own
        await new Promise(r => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }));
        v.push(performance.now() - t);
        widths.push($('#library').clientWidth);
      }
      gridDays = days;
      return { v, widths: [...new Set(widths)] };`);
    console.error(`card-100k-app: new-width relayout ${relayout.v.map(x => x.toFixed(0)).join(' ')} ms (library widths ${relayout.widths.join(', ')} px)`);
    // The engine's floor for that scroll: the first 7,200 tiles in the same sections and grids,
    // nothing watched or drawn late, scrolled the same way.
    scrollFloor = await app.run(`
      const lib = $('#library');
      gridGen++;
      runWatcher.disconnect(); tileWatcher.disconnect();
      const html = [];
      for (let d = 0; d < 60 && d * 120 < state.clips.length; d++) {
        const day = state.clips.slice(d * 120, d * 120 + 120);
        html.push('<section class="dayblock"><h3 class="day">' + esc(fmtDay(day[0].date)) + '</h3><div class="grid">' +
          day.map(c => tileHtml(c, null)).join('') + '</div></section>');
      }
      lib.innerHTML = html.join('');
      lib.scrollTop = 0;
      await new Promise(r => setTimeout(r, 1000));
      await new Promise(r => requestAnimationFrame(r));
      ${scrollGap(60)}`);
    // The list's bare parse last: the engine frees that detached tree a while later, in one task,
    // which would fall in a step measured after it.
    listParse = await app.run(`const per = perPost();
      const html = listDrawn.map(d => { if (!d.head) cardParts(d, per); return cardHtml(d); }).join('');
      const el = document.createElement('div');
      const t0 = performance.now(); el.innerHTML = html; return performance.now() - t0;`);
    for (const [k, v] of Object.entries(w)) if (out[k]) out[k].longest = v;
    out.status = await app.run(`return $('#status').textContent;`);
  } finally {
    sampling.on = false;
    await sampler;
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
  const r = (a, b) => (a / Math.max(b, 0.1)).toFixed(2);
  const L = name => (out[name] && out[name].longest) || 0;
  console.error(`card-100k-app: status "${out.status}"; longest task per step: ` +
    ['load', 'filter', 'scroll', 'autoplan', 'quiet'].map(k => `${k} ${L(k).toFixed(0)} ms`).join(', '));
  console.log(`card-100k-app-load: ${out.load.ms.toFixed(0)} ms (peer scan-folder ${scan.toFixed(0)} ms, ratio ${r(out.load.ms, scan)}, target every task <= 200 ms) (${COUNT} items)`);
  console.log(`card-100k-app-filter: ${out.filter.ms.toFixed(0)} ms (peer page-filter ${filterOwn.toFixed(0)} ms, ratio ${r(out.filter.ms, filterOwn)}, target every task <= 200 ms)`);
  console.log(`card-100k-app-scroll: ${out.scroll.ms.toFixed(0)} ms (peer painting-page ${painting.toFixed(0)} ms, ratio ${r(out.scroll.ms, painting)}, target <= 200 ms) (floor plain-grid-scroll ${scrollFloor.toFixed(0)} ms)`);
  console.log(`card-100k-app-autoplan: ${out.autoplan.ms.toFixed(0)} ms (peer list-parse ${listParse.toFixed(0)} ms, ratio ${r(out.autoplan.ms, listParse)}, target every task <= 200 ms)`);
  const top = Math.max(...['load', 'filter', 'scroll', 'autoplan', 'quiet'].map(k => out[k].peak));
  console.log(`card-100k-app-memory: ${top.toFixed(0)} MiB (peer web-process-before ${(before / MiB).toFixed(0)} MiB, ratio ${r(top, before / MiB)}, target < 2048 MiB)`);
  const worst = Math.max(...['load', 'filter', 'scroll', 'autoplan', 'quiet'].map(L));
  const floor = median(relayout.v);
  console.log(`card-100k-app-longest-task: ${worst.toFixed(0)} ms (peer painting-page ${painting.toFixed(0)} ms, ratio ${r(worst, painting)}, target <= 200 ms) (floor new-width-relayout ${floor.toFixed(0)} ms)`);
})().catch((e) => { console.error(e); process.exit(1); });
