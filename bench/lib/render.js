// render-10k and badges-noop-10k: the library grid in Chromium with 10,000 items.
// render-10k runs from the call of renderLibrary until the first frame after it has painted (a
// task after that frame's animation callback: style, layout and paint are done). Peers, measured
// in the same page and run: for render-10k the browser's own parse of the same final markup (one
// innerHTML assignment of the finished string, once every tile is in); for badges-noop-10k a bare
// loop that reads one property of every tile.
const path = require('path');

const ROOT = path.resolve(__dirname, '../..');
const N = 10000;
const ROUNDS = 9;

(async () => {
  const { chromium } = require('@playwright/test');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto('file://' + (process.env.VANTREL_PAGE || path.join(ROOT, 'src/index.html')));
    const r = await page.evaluate(async ({ N, ROUNDS }) => {
      // 10,000 items over 40 days, 250 a day in shoots of about 25, mixed kinds, a plan of 300 posts.
      const cams = ['SONY ILCE-7M4', 'Apple iPhone 15', 'DJI', 'GoPro', 'Other'];
      state.clips = Array.from({ length: N }, (_, i) => {
        const day = Math.floor(i / 250), k = i % 250;
        const date = new Date(2026, 2, 1 + day, 6, 0, 0);
        date.setMinutes(k * 3 + Math.floor(k / 25) * 40);
        const kind = i % 3 === 0 ? 'video' : 'photo';
        const name = (kind === 'video' ? 'C' : 'DSC') + String(i).padStart(5, '0') + (kind === 'video' ? '.MP4' : '.JPG');
        const p = `Trip/card${i % 20}/${name}`;
        return { id: i, key: p + '|1000', name, path: p, file: null, kind, raw: false, date, dateFromFile: i % 17 !== 0,
          duration: kind === 'video' ? 5 + (i % 60) : 0, jpegs: [], orient: 1, camera: cams[i % 5], thumb: null,
          rating: i % 11 === 0 ? 1 : i % 13 === 0 ? -1 : 0, session: day * 10 + Math.floor(k / 25) + 1 };
      });
      state.byId = {};
      for (const c of state.clips) state.byId[c.id] = c;
      state.posts = Array.from({ length: 300 }, (_, j) => ({ id: j + 1, clipIds: [j * 30, j * 30 + 1, j * 30 + 2], done: j < 20, date: '2026-05-01' }));
      state.selected = 5;
      $('#from').value = ''; $('#to').value = '';
      goStep(2);
      const median = xs => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
      // Each timed step starts with the garbage of the steps before it collected, so neither
      // side pays for the other's discarded tiles.
      const frame = () => new Promise(res => requestAnimationFrame(() => setTimeout(() => { gc(); res(); }, 0)));
      // Asked for before the render, so that this frame callback and the task it posts come before
      // anything the render itself schedules for after the frame.
      const painted = () => new Promise(res => requestAnimationFrame(() => { const ch = new MessageChannel(); ch.port1.onmessage = res; ch.port2.postMessage(0); }));
      const render = [], shown = [], built = [], parse = [], badges = [], loop = [];
      renderLibrary();
      await gridDone;
      await frame();
      for (let k = 0; k < ROUNDS; k++) {
        const frameDone = painted();
        let t0 = performance.now();
        renderLibrary();
        render.push(performance.now() - t0);
        await frameDone;
        shown.push(performance.now() - t0);
        await gridDone;
        built.push(performance.now() - t0);
        await frame();
        const html = $('#library').innerHTML;
        const el = document.createElement('section');
        t0 = performance.now();
        el.innerHTML = html;
        parse.push(performance.now() - t0);
        await frame();
      }
      for (let k = 0; k < 51; k++) {
        let t0 = performance.now();
        updateBadges();
        badges.push(performance.now() - t0);
        t0 = performance.now();
        let n = 0;
        for (const id in tileEls) if (tileEls[id]._state !== undefined) n++;
        loop.push(performance.now() - t0);
        if (n !== N) throw new Error('tiles ' + n);
      }
      return { render: median(render), shown: median(shown), built: median(built), parse: median(parse), badges: median(badges), loop: median(loop),
        tiles: document.querySelectorAll('.tile').length };
    }, { N, ROUNDS });
    if (r.tiles !== N) throw new Error(`${r.tiles} tiles drawn`);
    console.error(`render-10k: the call ${r.render.toFixed(1)} ms; first frame painted ${r.shown.toFixed(1)} ms; every tile in the document ${r.built.toFixed(1)} ms`);
    console.log(`render-10k: ${r.shown.toFixed(1)} ms (peer innerHTML-parse ${r.parse.toFixed(1)} ms, ratio ${(r.shown / r.parse).toFixed(2)}, target <= 1.5)`);
    console.log(`badges-noop-10k: ${r.badges.toFixed(2)} ms (peer bare-tile-loop ${r.loop.toFixed(2)} ms, ratio ${(r.badges / Math.max(r.loop, 0.01)).toFixed(2)}, target <= 5 ms)`);
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
