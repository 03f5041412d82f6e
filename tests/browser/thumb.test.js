// Thumbnails: video frames, photos and raw previews, the cache, and the background queue.
const { test, expect } = require('@playwright/test');
const { rawFiles, loadFolder, trackQueues, settleQueues, probe } = require('./thumb-media');

test.use({ timezoneId: 'Europe/Berlin', locale: 'en-GB' });

async function fresh(page) {
  await page.goto('/index.html');
  await page.evaluate(() => new Promise(r => { const q = indexedDB.deleteDatabase('vantrel-thumbs'); q.onsuccess = q.onerror = r; }));
  await page.reload();
  await trackQueues(page);
}

const thumbOf = (page, name) => page.evaluate(name => state.clips.find(c => c.name === name).thumb, name);

test('video thumbnails: 320 wide in proportion, the frame at min(1 s, a third of the length)', async ({ page }) => {
  await fresh(page);
  await loadFolder(page, [
    { src: 'pictures/landscape.mp4', path: 'V/landscape.mp4' },
    { src: 'pictures/portrait.mp4', path: 'V/portrait.mp4' },
    { src: 'pictures/short.mp4', path: 'V/short.mp4' },
    { src: 'pictures/broken.mp4', path: 'V/broken.mp4' },
  ]);
  await settleQueues(page);
  // landscape and portrait: red until 0.8 s, then green; short (1.52 s): red, blue from 0.3 s, green from 0.7 s.
  const mid = [[0.5, 0.5]];
  expect(await probe(page, await thumbOf(page, 'landscape.mp4'), mid)).toEqual({ w: 320, h: 180, at: ['green'] });
  expect(await probe(page, await thumbOf(page, 'portrait.mp4'), mid)).toEqual({ w: 320, h: 569, at: ['green'] });
  expect(await probe(page, await thumbOf(page, 'short.mp4'), mid)).toEqual({ w: 320, h: 180, at: ['blue'] });
  expect(await thumbOf(page, 'broken.mp4')).toBeNull();
  // Tiles show the pictures; the broken one keeps its name.
  await expect(page.locator('.tile img[data-tid]')).toHaveCount(3);
  const broken = await page.evaluate(() => state.clips.find(c => c.name === 'broken.mp4').id);
  await expect(page.locator(`.tile[data-id="${broken}"] .thumb span`)).toHaveText('broken.mp4');
  await expect(page.locator('img.tall[data-tid]')).toHaveCount(1);
});

test('a video without a known length takes it from its thumbnail attempt, and the tile shows it', async ({ page }) => {
  await fresh(page);
  await page.evaluate(() => { window.mp4Meta = async () => ({}); });
  await loadFolder(page, [{ src: 'pictures/landscape.mp4', path: 'V/landscape.mp4' }]);
  expect(await page.evaluate(() => state.clips[0].duration)).toBe(0);
  await settleQueues(page);
  expect(await page.evaluate(() => state.clips[0].duration)).toBeCloseTo(10, 1);
  await expect(page.locator('.tile .dur')).toHaveText('0:10');
});

test('photo thumbnails: the file itself, which review reads again; undecodable photos give none', async ({ page }) => {
  await fresh(page);
  await loadFolder(page, [
    { src: 'pictures/big.jpg', path: 'P/big.jpg' },
    { src: 'pictures/wide.png', path: 'P/wide.png' },
    { src: 'pictures/broken.mp4', path: 'P/broken.jpg' },
  ]);
  await settleQueues(page);
  expect(await probe(page, await thumbOf(page, 'big.jpg'), [[0.25, 0.5], [0.75, 0.5]])).toEqual({ w: 320, h: 240, at: ['red', 'blue'] });
  expect(await probe(page, await thumbOf(page, 'wide.png'), [])).toMatchObject({ w: 320, h: 160 });
  expect(await thumbOf(page, 'broken.jpg')).toBeNull();
  expect(await page.evaluate(() => state.clips.map(c => [c.name, c.previewAt, photoSource(c) === c.file]))).toEqual(
    expect.arrayContaining([['big.jpg', undefined, true], ['wide.png', undefined, true], ['broken.jpg', undefined, true]]));
});

test('raw photos: embedded previews turned by orientation, and the scan for a JPEG start', async ({ page }) => {
  const names = rawFiles();
  await fresh(page);
  await loadFolder(page, names.map(n => ({ src: 'pictures/raw/' + n, path: 'R/' + n })));
  await settleQueues(page);
  const pts = [[0.5, 0.05], [0.5, 0.95], [0.05, 0.5], [0.95, 0.5]];  // top, bottom, left, right
  const cases = [
    // name, width, height, top, bottom, left, right
    ['o6.ARW', 213, 320, 'red', 'blue'],
    ['o8.ARW', 213, 320, 'blue', 'red'],
    ['o3.ARW', 320, 213, null, null, 'blue', 'red'],
    ['o8-upright.ARW', 320, 481, null, null, 'red', 'blue'],   // already upright: left alone (and enlarged to 320)
    ['o5.ARW', 320, 213, null, null, 'red', 'blue'],
    ['small-pair.ARW', 320, 213, null, null, 'red', 'blue'],   // found by the scan, not the 1,500-byte pair
    ['tries5.ARW', 320, 213, null, null, 'red', 'blue'],       // the sixth start is still tried
  ];
  for (const [name, w, h, top, bottom, left, right] of cases) {
    const p = await probe(page, await thumbOf(page, name), pts);
    const want = { w, h, at: [top || p.at[0], bottom || p.at[1], left || p.at[2], right || p.at[3]] };
    expect(p, name).toEqual(want);
  }
  for (const name of ['at10.ARW', 'tries6.ARW', 'skipped.ARW']) expect(await thumbOf(page, name), name).toBeNull();
  // Where the picture that made a raw thumbnail lies is kept for review and preview, not its bytes.
  const kept = await page.evaluate(() => state.clips.filter(c => c.previewAt).map(c => [c.name, c.previewAt[1], photoSource(c).size,
    Object.values(c).some(v => v instanceof Blob && v !== c.file)]));
  expect(kept).toEqual(expect.arrayContaining([['o6.ARW', 4000, 4000, false]]));
});

test('the raw scan makes at most six tries and skips 64 KiB after each', async ({ page }) => {
  rawFiles();
  await page.goto('/index.html');
  const r = await page.evaluate(async () => {
    const tried = [];
    const orig = photoCanvas;
    window.photoCanvas = (blob, w, o) => { tried.push(blob.size); return orig(blob, w, o); };
    const clipOf = async n => {
      const b = await (await fetch('/media/pictures/raw/' + n)).blob();
      return { id: 0, key: n, name: n, kind: 'photo', raw: true, jpegs: [], orient: 1, file: new File([b], n) };
    };
    const out = {};
    for (const n of ['tries6.ARW', 'skipped.ARW']) {
      tried.length = 0;
      const url = await makePhotoThumb(await clipOf(n));
      out[n] = { url, tries: tried.length, size: (await clipOf(n)).file.size, first: tried[0] };
    }
    return out;
  });
  expect(r['tries6.ARW']).toMatchObject({ url: null, tries: 6 });
  expect(r['tries6.ARW'].first).toBe(r['tries6.ARW'].size - 16);  // from the start marker to the end of the file
  expect(r['skipped.ARW']).toMatchObject({ url: null, tries: 1 });
});

test('thumbnails go to every image of the item, and tall images get the tall class', async ({ page }) => {
  await fresh(page);
  await loadFolder(page, [{ src: 'pictures/wide.png', path: 'P/wide.png' }]);
  await settleQueues(page);
  const r = await page.evaluate(async () => {
    const c = state.clips[0];
    const extra = document.createElement('img');
    extra.setAttribute('data-tid', c.id);
    document.body.append(extra);
    const pic = (w, h) => new Promise(res => {
      const cv = document.createElement('canvas'); cv.width = w; cv.height = h; cv.toBlob(b => res(URL.createObjectURL(b)));
    });
    c.thumb = await pic(300, 400);
    showThumb(c);
    const tileImg = document.querySelector(`.tile[data-id="${c.id}"] .thumb img`);
    await Promise.all([extra, tileImg].map(i => i.decode()));
    await new Promise(r => setTimeout(r, 50));
    const tall = [extra.className, tileImg.className];
    c.thumb = await pic(200, 200);
    showThumb(c);
    const sq = document.querySelector(`.tile[data-id="${c.id}"] .thumb img`);
    await Promise.all([extra.decode(), sq.decode()]);
    await new Promise(r => setTimeout(r, 50));
    return { tall, square: [extra.className, sq.className], src: extra.src === c.thumb,
      boxes: document.querySelectorAll(`.tile[data-id="${c.id}"] .thumb > *`).length };
  });
  expect(r).toEqual({ tall: ['tall', 'tall'], square: ['', ''], src: true, boxes: 1 });
});

test('the cache: a second load shows every stored thumbnail before making any; changed files get new ones', async ({ page }) => {
  await fresh(page);
  const files = [
    { src: 'pictures/big.jpg', path: 'T/a.jpg' },
    { src: 'pictures/wide.png', path: 'T/b.png' },
    { src: 'pictures/landscape.mp4', path: 'T/c.mp4' },
    { src: 'pictures/portrait.mp4', path: 'T/d.mp4' },
  ];
  await page.evaluate(() => { window.mp4Meta = async () => ({}); });  // lengths come from the thumbnails
  await loadFolder(page, files);
  await settleQueues(page);
  const keys = await page.evaluate(() => state.clips.map(cacheKey).sort());
  expect(keys[0]).toBe(`2|T/a.jpg|143443|${Date.UTC(2026, 2, 14, 9, 0)}`);
  // Stored records are there once the writes land.
  await expect.poll(() => page.evaluate(async k => Object.keys(await thumbCache.getMany(k) || {}).length, keys)).toBe(4);

  const again = async changed => {
    await page.reload();
    await trackQueues(page);
    await page.evaluate(() => {
      window.mp4Meta = async () => ({});
      window.made = [];
      for (const f of ['makeThumb', 'makePhotoThumb']) {
        const orig = window[f];
        window[f] = c => { made.push([c.name, document.querySelectorAll('.tile img[data-tid]').length]); return orig(c); };
      }
    });
    await loadFolder(page, changed);
    await settleQueues(page);
    return page.evaluate(() => ({ made, thumbs: state.clips.filter(c => c.thumb).length,
      durations: state.clips.filter(c => c.kind === 'video').map(c => Math.round(c.duration)) }));
  };
  // Unchanged: nothing is made; video lengths come back from the cache.
  expect(await again(files)).toEqual({ made: [], thumbs: 4, durations: [10, 3] });
  // A touched file and a file of another size: only those two are made, after the other two are shown.
  const changed = files.map(f => ({ ...f }));
  changed[0].lastModified = Date.UTC(2026, 2, 15);
  changed[3].src = 'pictures/landscape.mp4';
  const r = await again(changed);
  expect(r.made.map(m => m[0]).sort()).toEqual(['a.jpg', 'd.mp4']);
  expect(r.made[0][1]).toBe(2);
  expect(r.thumbs).toBe(4);
});

// A first visit of 400 photos whose thumbnails went straight into the cache, then a reload: the
// files to load again.
async function visitedFolder(page) {
  await fresh(page);
  const files = Array.from({ length: 400 }, (_, k) => ({ src: 'pictures/wide.png', path: `Far/p${String(k).padStart(3, '0')}.png`,
    lastModified: Date.UTC(2026, 2, 14, 9, k) }));
  await page.evaluate(() => { window.queueThumbs = async () => {}; });
  await loadFolder(page, files);
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 320; c.height = 160;
    c.getContext('2d').fillStyle = 'green';
    c.getContext('2d').fillRect(0, 0, 320, 160);
    const buf = await new Promise(r => c.toBlob(b => r(b.arrayBuffer()), 'image/jpeg'));
    for (const clip of state.clips) await thumbCache.put(cacheKey(clip), { buf, duration: 0 });
  });
  await page.reload();
  return files;
}

test('cached thumbnails far from the view are made into pictures only when they come near or are asked for', async ({ page }) => {
  const files = await visitedFolder(page);
  await trackQueues(page);
  await page.evaluate(() => {
    window.made = 0;
    window.makePhotoThumb = async () => { made++; return null; };
  });
  await loadFolder(page, files);
  await settleQueues(page);
  const pictured = () => page.evaluate(() => state.clips.map(c => {
    const img = tileEls[c.id].querySelector('.thumb img');
    return !!(img && img.getAttribute('src'));
  }));
  await expect.poll(async () => (await pictured())[0]).toBe(true);
  const first = await pictured();
  expect(first[first.length - 1]).toBe(false);
  // Anything that reads a held thumbnail gets a picture: the last item's, far below the view.
  const read = await page.evaluate(() => {
    const c = state.clips[state.clips.length - 1];
    const url = c.thumb;
    return [typeof url === 'string' && url.startsWith('blob:'), c.thumb === url, made];
  });
  expect(read).toEqual([true, true, 0]);
  // Scrolled to the end, the last tiles show theirs; nothing was made afresh.
  // (The library is scrolled, as a person would: a tile of a run far from the view has no box to scroll to.)
  await page.evaluate(() => { $('#library').scrollTop = $('#library').scrollHeight; });
  await expect.poll(async () => (await pictured()).slice(-2)).toEqual([true, true]);
  expect(await page.evaluate(() => made)).toBe(0);
});

test('at reopen the cache is asked for the tiles on screen first, and shows them before it has read the rest', async ({ page }) => {
  const files = await visitedFolder(page);
  await trackQueues(page);
  await page.evaluate(() => {
    window.log = [];
    const get = thumbCache.getMany.bind(thumbCache);
    thumbCache.getMany = (keys, onChunk) => {
      log.push(['asked', keys.slice(0, onScreen.size), [...onScreen].map(id => cacheKey(state.byId[id]))]);
      return get(keys, onChunk).then(r => { log.push(['read']); return r; });
    };
    const show = showThumb;
    window.showThumb = (c, shown) => { log.push(['shown', c.id, onScreen.has(c.id)]); return show(c, shown); };
    window.makePhotoThumb = async () => null;
  });
  await loadFolder(page, files);
  await settleQueues(page);
  const log = await page.evaluate(() => log);
  const [asked, first, onScreenKeys] = log[0];
  expect(asked).toBe('asked');
  expect(onScreenKeys.length).toBeGreaterThan(10);
  expect(first.slice().sort()).toEqual(onScreenKeys.slice().sort());
  // Every tile on screen has its picture before the last record is read; only those were shown.
  const read = log.findIndex(e => e[0] === 'read');
  const shownOnScreen = log.slice(0, read).filter(e => e[0] === 'shown' && e[2]).map(e => e[1]);
  expect(shownOnScreen.length).toBe(onScreenKeys.length);
  expect(log.filter(e => e[0] === 'shown' && !e[2])).toEqual([]);
  expect(await page.evaluate(() => state.clips.every(c => heldThumbs.has(c) || c.thumb))).toBe(true);
});

test('no thumbnail of an earlier folder reaches the tiles of the next one', async ({ page }) => {
  await fresh(page);
  const first = Array.from({ length: 12 }, (_, k) => ({ src: 'pictures/big.jpg', path: `One/p${k}.jpg` }));
  // The second folder's items cannot be decoded, so any picture in its grid would be a stray.
  const second = Array.from({ length: 12 }, (_, k) => ({ src: 'pictures/broken.mp4', path: `Two/p${k}.jpg` }));
  await page.evaluate(() => {
    window.shownFor = [];
    const orig = showThumb;
    window.showThumb = c => { shownFor.push(c.path.split('/')[0]); return orig(c); };
  });
  await loadFolder(page, first);
  await page.waitForFunction(() => shownFor.length >= 1);
  await loadFolder(page, second);
  await page.evaluate(() => Promise.all(window.queues));
  const r = await page.evaluate(() => ({
    imgs: document.querySelectorAll('#library img').length,
    current: state.clips.every(c => c.path.startsWith('Two/')),
    firstShown: shownFor.filter(f => f === 'One').length,
    strays: shownFor.slice(shownFor.lastIndexOf('One') + 1).every(f => f === 'Two'),
    pending: thumbBlobs.size,
  }));
  expect(r.imgs).toBe(0);
  expect(r.current).toBe(true);
  expect(r.firstShown).toBeLessThan(12);  // the first folder's work stopped part way
  expect(r.pending).toBe(0);              // dropped thumbnails are not left behind
});

test('background work waits while review is open and just after input, and serves tiles on screen first', async ({ page }) => {
  await fresh(page);
  const files = Array.from({ length: 60 }, (_, k) => ({ src: 'pictures/wide.png', path: `Q/p${String(k).padStart(2, '0')}.png`,
    lastModified: Date.UTC(2026, 2, 14, 9, k) }));
  await page.evaluate(() => {
    window.made = [];
    const orig = makePhotoThumb;
    window.makePhotoThumb = c => { made.push(c.id); return orig(c); };
  });
  await page.evaluate(() => { lastInput = performance.now() + 1e9; });  // hold the queue
  await loadFolder(page, files);
  await page.evaluate(() => { goStep(3); openReview(null); lastInput = 0; });
  await page.waitForTimeout(600);
  expect(await page.evaluate(() => made.length)).toBe(0);
  await page.evaluate(() => { closeReview(); lastInput = performance.now() + 1e9; });
  // Scroll to the end of the grid: those tiles come first once work resumes.
  await page.evaluate(() => { $('#library').scrollTop = 1e9; });
  await page.waitForFunction(() => onScreen.size > 0 && !onScreen.has(state.clips[0].id));
  const visible = await page.evaluate(() => [...onScreen]);
  await page.keyboard.press('Shift');  // an input just now: work waits 250 ms more
  await page.evaluate(() => { lastInput = performance.now(); });
  await page.waitForTimeout(100);
  expect(await page.evaluate(() => made.length)).toBe(0);
  await settleQueues(page);
  const made = await page.evaluate(() => made);
  expect(made.length).toBe(60);
  expect(visible).toContain(made[0]);
  expect(visible).toContain(made[2]);
});

test('a thumbnail database that never answers is given up after a bound; thumbnails are still made', async ({ page, context }) => {
  await fresh(page);
  // Another tab holds the database open while a deletion of it waits: every open after that
  // waits behind the deletion, as it would for ever.
  const other = await context.newPage();
  await other.goto('/index.html');
  await other.evaluate(() => new Promise(res => {
    const rq = indexedDB.open('vantrel-thumbs', 1);
    rq.onupgradeneeded = () => rq.result.createObjectStore('t');
    rq.onsuccess = () => { window.held = rq.result; indexedDB.deleteDatabase('vantrel-thumbs'); res(); };
  }));
  await page.reload();
  await trackQueues(page);
  const t0 = Date.now();
  await loadFolder(page, [{ src: 'pictures/wide.png', path: 'B/a.png' }, { src: 'pictures/big.jpg', path: 'B/b.jpg' }]);
  await settleQueues(page);
  const waited = Date.now() - t0;
  const r = await page.evaluate(async () => ({ thumbs: state.clips.map(c => /^blob:/.test(c.thumb)),
    cache: await thumbCache.getMany(['x']), stored: await thumbCache.put('x', { buf: new ArrayBuffer(1), duration: 0 }) }));
  expect(r).toEqual({ thumbs: [true, true], cache: null, stored: null });
  expect(waited).toBeLessThan(20000);
  await other.close();
});

// Page code: indexedDB.open whose answer reaches the page `delay` ms after the engine gives it,
// so a test can put the page's own work between the ask and the answer.
const SLOW_OPEN = `
  window.slowOpen = delay => {
    const real = indexedDB.open.bind(indexedDB);
    indexedDB.open = (...a) => {
      const rq = real(...a);
      const fake = { get result() { return rq.result; } };
      rq.onupgradeneeded = () => fake.onupgradeneeded && fake.onupgradeneeded();
      rq.onsuccess = () => setTimeout(() => fake.onsuccess(), delay);
      rq.onerror = () => fake.onerror();
      return fake;
    };
  };`;

test('thumbnail database: a stall of the page does not count against the wait; a late answer is taken up', async ({ page }) => {
  await fresh(page);
  const r = await page.evaluate(async code => {
    eval(code);
    // The answer comes 200 ms after the page is free again; the page is busy for longer than the wait.
    slowOpen(200);
    const asked = thumbCache.open();
    const t = performance.now();
    while (performance.now() - t < DB_WAIT_MS + 1000) { /* the page's own long task */ }
    const stalled = await asked;
    // An answer later than the wait: the first reads go without, the later ones use it.
    thumbCache.db = undefined;
    slowOpen(DB_WAIT_MS + 1500);
    const first = await thumbCache.open();
    const missed = await thumbCache.put('k1', { buf: new ArrayBuffer(1), duration: 0 });
    await new Promise(res => setTimeout(res, 2500));
    const stored = await thumbCache.put('k2', { buf: new ArrayBuffer(2), duration: 0 });
    const got = await thumbCache.getMany(['k1', 'k2']);
    return { stalled: stalled instanceof IDBDatabase, first, missed, stored, got: Object.keys(got) };
  }, SLOW_OPEN);
  expect(r).toEqual({ stalled: true, first: null, missed: null, stored: 'k2', got: ['k2'] });
});

test('thumbnail database: a failed open is tried again after a while, not at every read', async ({ page }) => {
  await fresh(page);
  const r = await page.evaluate(async () => {
    const real = indexedDB.open;
    let opens = 0;
    indexedDB.open = () => { opens++; throw new DOMException('refused', 'UnknownError'); };
    const first = await thumbCache.open();
    const soon = await thumbCache.put('k', { buf: new ArrayBuffer(1), duration: 0 });
    indexedDB.open = real;
    const stillWaiting = await thumbCache.getMany(['k']);
    const tries = opens;
    // As if the retry interval had passed.
    thumbCache.failedAt -= DB_RETRY_MS;
    const stored = await thumbCache.put('k', { buf: new ArrayBuffer(1), duration: 0 });
    return { first, soon, stillWaiting, tries, stored, got: Object.keys(await thumbCache.getMany(['k'])) };
  });
  expect(r).toEqual({ first: null, soon: null, stillWaiting: null, tries: 1, stored: 'k', got: ['k'] });
});
