// The thumbnail database in the real window: a first load whose page stalls longer than the
// database's wait still stores every thumbnail it makes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, waitFor, tempDir, BUILD, ROOT } = require('./harness');

test('a stalled first load still uses the thumbnail cache', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-thumbcache-'), 'Card');
  fs.mkdirSync(footage);
  for (const n of ['turned3.jpg', 'turned6.jpg', 'wide.png']) fs.copyFileSync(path.join(media, 'pictures', n), path.join(footage, n));

  const app = await startApp({ home: tempDir('vantrel-thumbcache-home-') });
  t.after(() => app.stop());
  await app.run(`
    // The database's answer reaches the page 200 ms after the page is free, and the page's first
    // ask for it is followed by a stall longer than the wait, as after a large load.
    const real = indexedDB.open.bind(indexedDB);
    indexedDB.open = (...a) => {
      const rq = real(...a);
      const fake = { get result() { return rq.result; } };
      rq.onupgradeneeded = () => fake.onupgradeneeded && fake.onupgradeneeded();
      rq.onsuccess = () => setTimeout(() => fake.onsuccess(), 200);
      rq.onerror = () => fake.onerror();
      return fake;
    };
    const open = thumbCache.open.bind(thumbCache);
    let stalled = false;
    thumbCache.open = () => {
      const p = open();
      if (!stalled) {
        stalled = true;
        const t = performance.now();
        while (performance.now() - t < DB_WAIT_MS + 1500) { /* the page's own work */ }
      }
      return p;
    };
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
    await loadFolderPath(args[0]);
    await Promise.all(queues);`, footage);

  const stored = await waitFor(async () => {
    const n = await app.run(`return Object.keys(await thumbCache.getMany(state.clips.map(cacheKey)) || {}).length;`);
    return n === 3 && n;
  }, 'three stored thumbnails');
  assert.equal(stored, 3);
});
