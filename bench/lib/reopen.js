// reopen-10k: a folder of 10,000 items loaded again, every thumbnail in the page's cache. Times
// from the end of the load (loadFiles resolved, the grid drawn) until every tile shows its cached
// thumbnail, and the longest task of the page meanwhile. "Shows" means what a person can see:
// every tile in or within 300 px of the library's visible part has its picture, and every other
// tile's picture is found in the cache and ready for the moment it comes near (the page makes
// its object URL then); the figure after it adds decoding the pictures in view. The peer, in the same page and run: the
// bare cost of what no way of showing them can skip, one object URL made of each of the same
// records' bytes (the browser registers each with its main process).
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

    const ours = [], longest = [], complete = [], peer = [];
    for (let r = 0; r < ROUNDS; r++) {
      await page.reload();
      const m = await page.evaluate(async ({ src, N }) => {
        eval(src);
        const tasks = [];
        new PerformanceObserver(list => { for (const e of list.getEntries()) tasks.push([e.startTime, e.duration]); })
          .observe({ type: 'longtask' });
        await loadFiles(entries);
        const t0 = performance.now();
        // Looked at once a frame, as a person would see it.
        const tiles = () => Object.values(tileEls);
        const lib = $('#library').getBoundingClientRect();
        // Tiles are measured only in day sections near the view: measuring one in a section the
        // engine skips would make it lay that section out, which the page never needs.
        const within = b => b.bottom > Math.max(0, lib.top) - 300 && b.top < Math.min(innerHeight, lib.bottom) + 300;
        const near = t => within(t.closest('.dayblock').getBoundingClientRect()) && within(t.getBoundingClientRect());
        const pictured = t => { const i = t.firstElementChild.firstElementChild; return i.tagName === 'IMG' && !!i.getAttribute('src'); };
        const ready = id => { const c = state.byId[id]; return (typeof heldThumbs !== 'undefined' && heldThumbs.has(c)) || pictured(tileEls[id]); };
        await new Promise(resolve => {
          const look = () => {
            const ids = Object.keys(tileEls);
            if (ids.length === N && ids.every(id => ready(id) && (!near(tileEls[id]) || pictured(tileEls[id])))) resolve();
            else requestAnimationFrame(look);
          };
          look();
        });
        const shown = performance.now() - t0;
        // Tiles in view have their pictures decoded: the ones a person sees.
        const seen = tiles().filter(t => { const b = t.getBoundingClientRect(); return b.bottom > 0 && b.top < innerHeight; }).map(t => t.querySelector('img'));
        await Promise.all(seen.map(i => i.decode().catch(() => {})));
        const loaded = performance.now() - t0;
        await new Promise(r => setTimeout(r, 200));  // long tasks are reported a little late
        const during = tasks.filter(([s, d]) => s + d > t0 && s < t0 + shown).map(([, d]) => d);
        // The peer: an object URL of each of the same records' bytes, read from the cache the same way.
        const found = await thumbCache.getMany(state.clips.map(cacheKey));
        const p0 = performance.now();
        for (const c of state.clips) URL.createObjectURL(new Blob([found[cacheKey(c)].buf], { type: 'image/jpeg' }));
        const drawn = performance.now() - p0;
        return { shown, loaded, longest: during.length ? Math.max(...during) : 0, drawn };
      }, { src: ENTRIES, N });
      ours.push(m.shown); longest.push(m.longest); complete.push(m.loaded); peer.push(m.drawn);
    }
    const o = median(ours), p = median(peer), l = Math.max(...longest);
    console.error(`reopen-10k: shown ${ours.map(v => v.toFixed(0)).join(', ')} ms; pictures in view decoded ${complete.map(v => v.toFixed(0)).join(', ')} ms; longest tasks ${longest.map(v => v.toFixed(0)).join(', ')} ms`);
    console.log(`reopen-10k: ${o.toFixed(0)} ms (peer object-urls ${p.toFixed(0)} ms, ratio ${(o / p).toFixed(2)}, target <= 1000 ms)`);
    console.log(`reopen-10k-longest-task: ${l.toFixed(0)} ms (peer object-urls ${p.toFixed(0)} ms, ratio ${(l / p).toFixed(3)}, target <= 100 ms)`);
  } finally {
    await browser.close();
  }
})().catch(e => { console.error(e); process.exit(1); });
