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
    expect(await page.evaluate(() => reads.map(r => r[2]))).toEqual(attempts ? [bytes] : []);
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
