// Application-mode paths with a stand-in host bridge: files the player cannot load from their
// media URL are read whole into memory, up to the size limit.
const { test, expect } = require('@playwright/test');

test.beforeEach(async ({ page }) => {
  await page.addInitScript(() => {
    // media URLs of "missing/..." paths fail like a server that cannot serve them; reads come from the test media.
    window.reads = [];
    window.vantrelHost = {
      mediaUrl: p => '/media/' + p,
      invoke: async (cmd, a) => {
        if (cmd !== 'read_range') return false;
        window.reads.push([a.path, a.start, a.len]);
        const buf = await (await fetch('/media/' + a.path.replace(/^missing\//, ''))).arrayBuffer();
        return buf.slice(a.start, a.start + a.len);
      },
      event: { listen() {} },
    };
  });
  await page.goto('/index.html');
});

const nativeClip = (path, size) => page => page.evaluate(([path, size]) => {
  window.clip = { id: 0, key: path, name: path, kind: 'video', duration: 0,
    file: new NativeFile({ path, name: path.split('/').pop(), size, mtime: 1 }) };
}, [path, size]);

test('a host video that fails from its media URL gets one in-memory attempt, up to 300 MiB', async ({ page }) => {
  const size = await page.evaluate(async () => (await (await fetch('/media/pictures/landscape.mp4')).blob()).size);
  await nativeClip('missing/pictures/landscape.mp4', size)(page);
  const url = await page.evaluate(() => makeThumb(clip));
  expect(url).toMatch(/^blob:/);
  expect(await page.evaluate(() => reads)).toEqual([['missing/pictures/landscape.mp4', 0, size]]);
  expect(await page.evaluate(() => Math.round(clip.duration))).toBe(10);

  const cases = [[300 * 1024 * 1024, 1], [300 * 1024 * 1024 + 1, 0]];
  for (const [bytes, attempts] of cases) {
    await page.evaluate(() => { reads.length = 0; });
    await nativeClip('missing/pictures/broken.mp4', bytes)(page);
    expect(await page.evaluate(() => makeThumb(clip))).toBeNull();
    // The whole file, in parts of 8 MiB.
    const got = await page.evaluate(() => reads.map(r => r[2]));
    expect([got.length, got.reduce((x, y) => x + y, 0)]).toEqual(attempts ? [38, bytes] : [0, 0]);
  }
});

test('review and preview players fall back to the file in memory while they still show it', async ({ page }) => {
  const size = await page.evaluate(async () => (await (await fetch('/media/pictures/landscape.mp4')).blob()).size);
  const r = await page.evaluate(async size => {
    const file = new NativeFile({ path: 'missing/pictures/landscape.mp4', name: 'a.mp4', size, mtime: 1 });
    const v = document.createElement('video');
    v.muted = true;
    let current = true;
    directFallback(v, file, () => current);
    v.src = file.url;
    await new Promise(res => v.addEventListener('loadeddata', res, { once: true }));
    const direct = v.getAttribute('data-direct');
    const playing = v.src === direct;
    freeDirect(v);
    const revoked = await fetch(direct).then(() => false, () => true);

    // No longer showing that file when the error comes: nothing is read.
    reads.length = 0;
    const w = document.createElement('video');
    directFallback(w, file, () => false);
    w.src = file.url;
    await new Promise(res => w.addEventListener('error', res, { once: true }));
    await new Promise(res => setTimeout(res, 200));
    // Browser files are never read whole.
    const x = document.createElement('video');
    directFallback(x, new File(['x'], 'x.mp4'), () => true);
    x.src = '/media/none.mp4';
    await new Promise(res => x.addEventListener('error', res, { once: true }));
    await new Promise(res => setTimeout(res, 200));
    return { direct: /^blob:/.test(direct), playing, revoked, attr: v.getAttribute('data-direct'), reads: reads.length,
      others: [w.getAttribute('data-direct'), x.getAttribute('data-direct')] };
  }, size);
  expect(r).toEqual({ direct: true, playing: true, revoked: true, attr: null, reads: 0, others: [null, null] });
});

// The "error" listeners an element holds, as the browser's own tools list them.
async function errorListeners(page, expr) {
  const cdp = await page.context().newCDPSession(page);
  const { result } = await cdp.send('Runtime.evaluate', { expression: expr });
  const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
  await cdp.detach();
  return listeners.filter(l => l.type === 'error').length;
}

test('a player armed for many files holds one error listener; one error makes one whole-file read', async ({ page }) => {
  // Videos that never finish loading: nothing fails while the listeners are counted.
  await page.route('**/media/stall/**', () => {});
  const size = await page.evaluate(async () => (await (await fetch('/media/pictures/landscape.mp4')).blob()).size);
  await page.evaluate(size => {
    window.clip = (k, dir = 'stall') => ({ id: k, kind: 'video', path: 'x', date: new Date(), camera: 'Other',
      file: new NativeFile({ path: `${dir}/pictures/landscape.mp4`, name: `v${k}.mp4`, size, mtime: 1 }) });
    for (let k = 0; k < 25; k++) loadInto(rv.vids[0], clip(k));
    for (let k = 0; k < 5; k++) showInModal(clip(40 + k));
  }, size);
  expect(await errorListeners(page, 'rv.vids[0].el')).toBe(1);
  expect(await errorListeners(page, "$('#modal video')")).toBe(1);
  await page.evaluate(() => { releaseSlot(rv.vids[0]); closePreview(); });
  expect(await errorListeners(page, 'rv.vids[0].el')).toBe(0);
  expect(await errorListeners(page, "$('#modal video')")).toBe(0);

  // After 25 loads, a failing file is read whole once.
  const r = await page.evaluate(async () => {
    const slot = rv.vids[1];
    for (let k = 0; k < 24; k++) loadInto(slot, clip(k));
    reads.length = 0;
    loadInto(slot, clip(99, 'missing'));
    await new Promise(res => slot.el.addEventListener('loadeddata', res, { once: true }));
    await new Promise(res => setTimeout(res, 300));
    return { reads: reads.length, direct: /^blob:/.test(slot.el.getAttribute('data-direct')) };
  });
  expect(r).toEqual({ reads: 1, direct: true });
});

test('host photos keep no copy of the whole file; review and preview read the file again', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const size = (await (await fetch('/media/pictures/big.jpg')).blob()).size;
    const c = { id: 0, name: 'big.jpg', path: 'T/big.jpg', kind: 'photo', raw: false, jpegs: [], orient: 1, date: new Date(), camera: 'Other',
      file: new NativeFile({ path: 'pictures/big.jpg', name: 'big.jpg', size, mtime: 1 }) };
    const url = await makePhotoThumb(c);
    const out = { thumb: /^blob:/.test(url), kept: 'previewAt' in c, source: photoSource(c) === c.file };
    showInModal(c);
    out.preview = $('#modal img').getAttribute('src');
    closePreview();
    return out;
  });
  expect(r).toEqual({ thumb: true, kept: false, source: true, preview: '/media/pictures/big.jpg' });
});

test('in-memory video thumbnail attempts hold at most 300 MiB between them, read a part at a time', async ({ page }) => {
  const r = await page.evaluate(async () => {
    // Reads take a while here, so that attempts would overlap if nothing held them back.
    const orig = vantrelHost.invoke;
    let most = 0;
    vantrelHost.invoke = async (cmd, a) => {
      most = Math.max(most, directHeld);
      await new Promise(res => setTimeout(res, 20));
      return orig(cmd, a);
    };
    const clip = (k, size) => ({ id: k, key: 'k' + k, name: `v${k}.mp4`, kind: 'video', duration: 0,
      file: new NativeFile({ path: 'missing/pictures/broken.mp4', name: `v${k}.mp4`, size, mtime: 1 }) });
    const MiB = 1024 * 1024;
    const big = await Promise.all([0, 1, 2].map(k => makeThumb(clip(k, 200 * MiB))));
    const bigMost = most;
    most = 0;
    const small = await Promise.all([3, 4, 5].map(k => makeThumb(clip(k, 100 * MiB))));
    const parts = reads.map(([, start, len]) => [start / MiB, len / MiB]);
    return { big, bigMost: bigMost / MiB, small, smallMost: most / MiB, parts, left: directHeld };
  });
  // One 200 MiB file at a time; three of 100 MiB fit together.
  expect(r).toMatchObject({ big: [null, null, null], bigMost: 200, small: [null, null, null], smallMost: 300, left: 0 });
  // Each file in parts of 8 MiB: 25 for each of 200 MiB, 13 for each of 100 MiB (the last of 4).
  expect(r.parts.length).toBe(3 * 25 + 3 * 13);
  expect(r.parts.filter(([, len]) => len !== 8)).toEqual([[96, 4], [96, 4], [96, 4]]);
});

test('host raw photos keep where their picture lies, not its bytes; review and preview read it again', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const out = {};
    for (const name of ['o6.ARW', 'small-pair.ARW']) {
      const path = 'pictures/raw/' + name;
      const size = (await (await fetch('/media/' + path)).blob()).size;
      const file = new NativeFile({ path, name, size, mtime: 1 });
      const meta = await photoMeta(file);
      const c = { id: 0, key: name, name, path: 'R/' + name, kind: 'photo', raw: true, jpegs: meta.jpegs, orient: meta.orientation || 1,
        date: new Date(), camera: 'Other', file };
      const thumb = /^blob:/.test(await makePhotoThumb(c));
      // Nothing read is left on the clip.
      const held = Object.values(c).filter(v => v instanceof Blob || v instanceof ArrayBuffer || ArrayBuffer.isView(v)).length;
      reads.length = 0;
      const again = new Uint8Array(await photoSource(c).arrayBuffer());
      const reread = reads.map(([p, start, len]) => [p === path, start, len]);
      reads.length = 0;
      showInModal(c);
      await new Promise(res => { const t = () => ($('#modal img').naturalWidth > 0 ? res() : setTimeout(t, 20)); t(); });
      const shown = $('#modal img').getAttribute('src');
      const previewReads = reads.length;
      closePreview();
      const freed = await fetch(shown).then(() => false, () => true);
      out[name] = { thumb, at: c.previewAt, held, jpeg: [again[0], again[1], again.length === c.previewAt[1]], reread,
        preview: /^blob:/.test(shown), previewReads, freed };
    }
    return out;
  });
  for (const [name, got] of Object.entries(r)) {
    const [off, len] = got.at;
    expect(got, name).toEqual({ thumb: true, at: [off, len], held: 0, jpeg: [0xFF, 0xD8, true], reread: [[true, off, len]],
      preview: true, previewReads: 1, freed: true });
  }
});

test('review players and the preview share the budget of in-memory copies with thumbnails; each gives its share back', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const MiB = 1024 * 1024;
    const clip = (k, size) => ({ id: k, key: 'k' + k, name: `v${k}.mp4`, kind: 'video', duration: 0, date: new Date(), camera: 'Other',
      file: new NativeFile({ path: 'missing/pictures/landscape.mp4', name: `v${k}.mp4`, size, mtime: 1 }) });
    const direct = el => el.getAttribute('data-direct');
    const until = f => new Promise(res => { const t = () => (f() ? res() : setTimeout(t, 20)); t(); });
    const [a, b] = rv.vids;
    const out = {};
    loadInto(a, clip(1, 200 * MiB));
    await until(() => direct(a.el));
    out.first = directHeld / MiB;
    // A second 200 MiB copy would pass the budget: the other player waits, with nothing read.
    reads.length = 0;
    loadInto(b, clip(2, 200 * MiB));
    await new Promise(res => setTimeout(res, 500));
    out.waiting = [direct(b.el), reads.length, directHeld / MiB];
    // The first player moves on to a file it can play: its copy goes, the waiting one is read.
    loadInto(a, { ...clip(3, 1000), file: new NativeFile({ path: 'pictures/landscape.mp4', name: 'v3.mp4', size: 1000, mtime: 1 }) });
    await until(() => direct(b.el));
    out.second = [directHeld / MiB, direct(a.el)];
    // The preview's copy waits for review's in the same way, and closing each gives its share back.
    showInModal(clip(4, 200 * MiB));
    await new Promise(res => setTimeout(res, 500));
    out.previewWaiting = direct($('#modal video'));
    releaseSlot(b);
    await until(() => direct($('#modal video')));
    out.preview = directHeld / MiB;
    closePreview();
    releaseSlot(a);
    out.left = directHeld;
    return out;
  });
  expect(r).toEqual({ first: 200, waiting: [null, 0, 200], second: [200, null], previewWaiting: null, preview: 200, left: 0 });
});
