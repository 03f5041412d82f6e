// reopen-10k: a folder of 10,000 items loaded again in Chromium, every thumbnail in the page's
// cache. Times run from the end of the load (loadFiles resolved: the grid drawn) and are looked
// at once a frame, from a task of their own, and only in the day sections on screen (measuring a
// tile in a section the engine skips would make it lay that section out, which the page never
// needs):
// - reopen-10k: until every tile in the library's visible part shows its picture. Peer: reading
//   just those tiles' records in one transaction and making their object URLs.
// - reopen-10k-ready: until every item's cached picture is ready (held for the moment its tile
//   comes near, or shown). Peer: reading all the records bare, in one transaction.
// - reopen-10k-longest-task: the longest task from the end of the load until every picture is
//   ready. Peer: the same grid drawn again (one renderLibrary call), the task the load ends with.
const path = require('path');

const ROOT = path.resolve(__dirname, '../..');
const PAGE = process.env.VANTREL_PAGE || path.join(ROOT, 'src/index.html');
const N = Number(process.env.REOPEN_COUNT || 10000);
const ROUNDS = Number(process.env.REOPEN_ROUNDS || 3);
const { median } = require('./stats');

// In the page: the folder's entries, the same every round (names, sizes and times make the cache keys).
const ENTRIES = `
  window.entries = Array.from({ length: ${N} }, (_, i) => {
    const video = i % 4 === 0;
    const name = (video ? 'C' : 'DSC') + String(i).padStart(5, '0') + (video ? '.MP4' : '.JPG');
    const file = new File([new Uint8Array(64 + (i % 7))], name, { lastModified: Date.UTC(2026, 2, 1 + Math.floor(i / 250), 6, i % 250) });
    return { file, path: 'Trip/card' + (i % 20) + '/' + name };
  });`;

(async () => {
  const { chromium } = require('@playwright/test');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.route('http://bench.local/**', route => route.fulfill({ path: PAGE, contentType: 'text/html' }));
    await page.goto('http://bench.local/index.html');

    // First visit: load the folder once and store a thumbnail for every item, as earlier visits would.
    await page.evaluate(async src => {
      eval(src);
      window.queueThumbs = async () => {};
      await loadFiles(entries);
      // A few distinct thumbnails like the page's own: smooth pictures with some detail, 320 wide, JPEG 0.75.
      const variants = [];
      for (let v = 0; v < 8; v++) {
        const c = document.createElement('canvas');
        c.width = 320; c.height = v % 3 ? 213 : 569;
        const ctx = c.getContext('2d');
        const g = ctx.createLinearGradient(0, 0, c.width, c.height);
        g.addColorStop(0, `hsl(${v * 45}, 60%, 35%)`); g.addColorStop(1, `hsl(${v * 45 + 120}, 50%, 65%)`);
        ctx.fillStyle = g; ctx.fillRect(0, 0, c.width, c.height);
        for (let k = 0; k < 300; k++) {
          ctx.fillStyle = `hsla(${(k * 37 + v * 11) % 360}, 50%, ${30 + (k % 40)}%, .5)`;
          ctx.beginPath(); ctx.arc((k * 53) % c.width, (k * 97) % c.height, 3 + (k % 9), 0, 7); ctx.fill();
        }
        variants.push(await new Promise(r => c.toBlob(b => r(b.arrayBuffer()), 'image/jpeg', 0.75)));
      }
      const bufs = await Promise.all(variants);
      const db = await thumbCache.open();
      await new Promise((resolve, reject) => {
        const tx = db.transaction('t', 'readwrite');
        state.clips.forEach((c, k) => tx.objectStore('t').put({ buf: bufs[k % 8], duration: c.kind === 'video' ? 12 : 0 }, cacheKey(c)));
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
      });
    }, ENTRIES);

    const inView = [], ready = [], decoded = [], longest = [], viewPeer = [], readyPeer = [], renderTask = [];
    for (let r = 0; r < ROUNDS; r++) {
      await page.reload();
      const m = await page.evaluate(async ({ src, N }) => {
        eval(src);
        const tasks = [];
        new PerformanceObserver(list => { for (const e of list.getEntries()) tasks.push([e.startTime, e.duration]); })
          .observe({ type: 'longtask' });
        await loadFiles(entries);
        const t0 = performance.now();
        await new Promise(res => setTimeout(res, 0));
        const lib = $('#library');
        const pictured = t => { const i = t.firstElementChild.firstElementChild; return i.tagName === 'IMG' && !!i.getAttribute('src'); };
        // Tiles in the library's visible part, as an observer of the bench's own reports them: it
        // watches only the tiles of the day sections that are shown, and forces no layout.
        const visible = new Set(), watched = new WeakSet();
        const io = new IntersectionObserver(es => { for (const e of es) if (e.isIntersecting) visible.add(e.target); else visible.delete(e.target); }, { root: lib });
        const visibleTiles = () => {
          for (const d of gridDays) {
            if (d.far || watched.has(d.sec)) continue;
            watched.add(d.sec);
            for (const c of d.list) if (tileEls[c.id]) io.observe(tileEls[c.id]);
          }
          return Array.from(visible).filter(t => t.isConnected);
        };
        const isReady = c => heldThumbs.has(c) || (typeof c.thumb === 'string' && c.thumb !== '');
        let seenAt = null, readyAt = null;
        await new Promise(resolve => {
          const look = () => {
            const now = performance.now();
            if (seenAt === null) { const v = visibleTiles(); if (v.length && v.every(pictured)) seenAt = now; }
            else visibleTiles();
            if (readyAt === null && state.clips.length === N && state.clips.every(isReady)) readyAt = now;
            if (seenAt !== null && readyAt !== null) resolve(); else requestAnimationFrame(look);
          };
          look();
        });
        const seen = visibleTiles();
        io.disconnect();
        await Promise.all(seen.map(t => t.querySelector('img').decode().catch(() => {})));
        const decodedAt = performance.now();
        await new Promise(res => setTimeout(res, 200));  // long tasks are reported a little late
        const end = Math.max(seenAt, readyAt);
        const after = tasks.filter(([st]) => st >= t0 && st < end).map(([, d]) => d);
        // The peers, in the same page: the visible tiles' records with their object URLs, then every record bare.
        const viewKeys = seen.map(t => cacheKey(state.byId[t.dataset.id]));
        let p0 = performance.now();
        const some = await thumbCache.getMany(viewKeys);
        for (const k of viewKeys) URL.createObjectURL(new Blob([some[k].buf], { type: 'image/jpeg' }));
        const viewBare = performance.now() - p0;
        p0 = performance.now();
        await thumbCache.run('readonly', store => { for (const c of state.clips) store.get(cacheKey(c)); return () => 0; });
        const allBare = performance.now() - p0;
        p0 = performance.now();
        renderLibrary();
        const renderCall = performance.now() - p0;
        return { seen: seenAt - t0, ready: readyAt - t0, decoded: decodedAt - t0, longest: after.length ? Math.max(...after) : 0,
          render: renderCall, viewBare, allBare, tiles: seen.length };
      }, { src: ENTRIES, N });
      inView.push(m.seen); ready.push(m.ready); decoded.push(m.decoded); longest.push(m.longest);
      viewPeer.push(m.viewBare); readyPeer.push(m.allBare); renderTask.push(m.render);
      console.error(`reopen-10k round ${r}: ${m.tiles} tiles in view pictured ${m.seen.toFixed(0)} ms, decoded ${m.decoded.toFixed(0)} ms; ` +
        `every picture ready ${m.ready.toFixed(0)} ms; longest task after the load ${m.longest.toFixed(0)} ms (a render call ${m.render.toFixed(0)} ms); ` +
        `bare: view records ${m.viewBare.toFixed(0)} ms, all records ${m.allBare.toFixed(0)} ms`);
    }
    const v = median(inView), vp = median(viewPeer), a = median(ready), ap = median(readyPeer), l = Math.max(...longest), lp = median(renderTask);
    console.log(`reopen-10k: ${v.toFixed(0)} ms (peer view-records ${vp.toFixed(0)} ms, ratio ${(v / vp).toFixed(2)}, target <= 500 ms)`);
    console.log(`reopen-10k-ready: ${a.toFixed(0)} ms (peer bare-gets ${ap.toFixed(0)} ms, ratio ${(a / ap).toFixed(2)}, target <= 3000 ms)`);
    console.log(`reopen-10k-longest-task: ${l.toFixed(0)} ms (peer render-call ${lp.toFixed(0)} ms, ratio ${(l / Math.max(lp, 1)).toFixed(2)}, target <= 100 ms)`);
  } finally {
    await browser.close();
  }
})().catch(e => { console.error(e); process.exit(1); });
