// Photo decoding: the two workers, sizes, orientation turns, file URLs.
const { test, expect } = require('@playwright/test');

async function blobOf(page, src) {
  // Keeps the blob on the page under window.blobs[src].
  await page.evaluate(async src => {
    window.blobs = window.blobs || {};
    window.blobs[src] = await (await fetch('/media/' + src)).blob();
  }, src);
}

test('photoCanvas sizes: never wider than asked; workers enlarge small photos for thumbnails only', async ({ page }) => {
  await page.goto('/index.html');
  await blobOf(page, 'pictures/big.jpg');
  await blobOf(page, 'pictures/wide.png');
  const cases = [
    ['pictures/big.jpg', 320, [320, 240]],
    ['pictures/big.jpg', 2560, [2560, 1920]],
    ['pictures/wide.png', 320, [320, 160]],   // a thumbnail-sized request is decoded straight at that width
    ['pictures/wide.png', 2560, [200, 100]],
  ];
  const got = await page.evaluate(async cases => {
    const out = [];
    for (const [src, w] of cases) {
      const c = await photoCanvas(blobs[src], w);
      out.push([c.width, c.height]);
    }
    return out;
  }, cases);
  expect(got).toEqual(cases.map(c => c[2]));

  // Photos scaled while decoding (wider targets than a thumbnail, smaller than the photo) take
  // the height of the photo's own proportions to the nearest pixel, also when its EXIF turns it
  // upright; the decoder alone rounds up (1440 rows for 1919 across).
  const sizes = await page.evaluate(async () => {
    const bytes = new Uint8Array(await blobs['pictures/big.jpg'].arrayBuffer());
    // Big-endian TIFF with one entry: orientation (0x0112), a short, 6.
    const tiff = [0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
    const body = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
    const app1 = [0xFF, 0xE1, (body.length + 2) >> 8, (body.length + 2) & 255, ...body];
    const turned = new Blob([bytes.slice(0, 2), new Uint8Array(app1), bytes.slice(2)], { type: 'image/jpeg' });
    const out = [];
    for (const [blob, w] of [[blobs['pictures/big.jpg'], 1919], [blobs['pictures/big.jpg'], 1441], [turned, 1918], [turned, 2560]]) {
      const c = await photoCanvas(blob, w);
      out.push([c.width, c.height]);
    }
    return out;
  });
  // 3000 × 1919 / 4000 = 1439.25; 3000 × 1441 / 4000 = 1080.75; 4000 × 1918 / 3000 = 2557.33.
  expect(sizes).toEqual([[1919, 1439], [1441, 1081], [1918, 2557], [2560, 3413]]);

  // Without workers the page's own decoder never enlarges.
  const noWorkers = await page.evaluate(async () => {
    decodeWorkers.splice(0);
    const none = await decodeOffThread(blobs['pictures/wide.png'], 320);
    const c = await photoCanvas(blobs['pictures/wide.png'], 320);
    const big = await photoCanvas(blobs['pictures/big.jpg'], 320);
    return { none, small: [c.width, c.height], big: [big.width, big.height] };
  });
  expect(noWorkers).toEqual({ none: null, small: [200, 100], big: [320, 240] });
});

test('the decoder that scales while decoding meets turned photos: the size and orientation of the plain decode', async ({ page }) => {
  await page.goto('/index.html');
  for (const o of [3, 6, 8]) await blobOf(page, `pictures/turned${o}.jpg`);
  const r = await page.evaluate(async () => {
    // Workers of the page's own script that count the scaled decodes they make.
    const prelude = `let made = 0;
      if (self.ImageDecoder) { const Real = ImageDecoder; self.ImageDecoder = class extends Real { constructor(o) { super(o); made++; } }; }
      const post = self.postMessage.bind(self);
      self.postMessage = (m, t) => post(Object.assign(m, { made }), t);`;
    const url = URL.createObjectURL(new Blob([prelude + '(' + decodeWorkerMain + ')()'], { type: 'text/javascript' }));
    const made = [0, 0];
    decodeWorkers.forEach((w, k) => {
      w.terminate();
      const c = new Worker(url);
      c.onmessage = e => { made[k] = e.data.made; settleDecode(e.data); };
      decodeWorkers[k] = c;
    });
    const corners = src => {
      const c = document.createElement('canvas');
      c.width = src.width; c.height = src.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(src, 0, 0);
      const name = (x, y) => {
        const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
        if (r > 200 && g > 200 && b > 200) return 'white';
        return r > 150 ? 'red' : g > 150 ? 'green' : b > 150 ? 'blue' : `${r},${g},${b}`;
      };
      const m = 8;
      return { size: [c.width, c.height], corners: [name(m, m), name(c.width - m, m), name(m, c.height - m), name(c.width - m, c.height - m)] };
    };
    const out = {};
    for (const o of [3, 6, 8]) {
      for (const width of [320, 1440]) {
        const blob = blobs[`pictures/turned${o}.jpg`];
        const scaled = corners(await photoCanvas(blob, width));
        const plain = corners(await createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' }));
        out[`${o}@${width}`] = { scaled, plain };
      }
    }
    return { out, made: made[0] + made[1] };
  });
  // Stored red, green over blue, white; 3 is a half turn, 6 a quarter clockwise, 8 anticlockwise.
  const want = {
    3: ['white', 'blue', 'green', 'red'],
    6: ['blue', 'red', 'white', 'green'],
    8: ['green', 'white', 'red', 'blue'],
  };
  for (const o of [3, 6, 8]) {
    for (const width of [320, 1440]) {
      const { scaled, plain } = r.out[`${o}@${width}`];
      // The plain decode's picture. A thumbnail has its size too (its rounding is the engine's);
      // larger ones round to the nearest pixel of the turned proportions, where the engine's own
      // single-precision rounding may give one more.
      expect(scaled.corners, `${o} at ${width}`).toEqual(want[o]);
      expect(plain.corners, `${o} at ${width}`).toEqual(want[o]);
      const exact = Math.round(width * (o === 3 ? 2 / 3 : 3 / 2));
      if (width <= 640) expect(plain.size, `${o} at ${width}`).toEqual(scaled.size);
      else expect(scaled.size, `${o} at ${width}`).toEqual([width, exact]);
      expect(Math.abs(scaled.size[1] - exact)).toBeLessThanOrEqual(1);
    }
  }
  expect(r.made).toBe(6);
});

test('decode jobs alternate between the workers, match answers by number and drop strays', async ({ page }) => {
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  const r = await page.evaluate(async () => {
    const sent = [];
    decodeWorkers.forEach((w, k) => {
      const post = w.postMessage.bind(w);
      w.postMessage = (msg, t) => { sent.push([msg.id, k]); post(msg, t); };
    });
    const blob = blobs['pictures/wide.png'];
    const bmps = await Promise.all([decodeOffThread(blob, 100), decodeOffThread(blob, 50), decodeOffThread(blob, 20)]);
    const bad = await decodeOffThread(new Blob(['not a picture']), 100);
    // An answer nobody waits for is dropped without harm.
    settleDecode({ id: 9999, error: 'late' });
    return { sent, widths: bmps.map(b => b.width), bad, pending: decodeJobs.size };
  });
  expect(r.sent).toEqual([[1, 1], [2, 0], [3, 1], [4, 0]]);
  expect(r.widths).toEqual([100, 50, 20]);
  expect(r.bad).toBeNull();
  expect(r.pending).toBe(0);
});

test('a worker that never answers gives false after the bound, the photo is not decoded on the page, and a fresh worker takes its place', async ({ page }) => {
  await page.clock.install();
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  await page.evaluate(() => {
    // Workers that swallow every job, as one whose script never ran.
    decodeWorkers[0] = decodeWorkers[1] = { postMessage() {} };
    window.result = 'waiting';
    decodeOffThread(blobs['pictures/wide.png'], 320).then(v => { window.result = v; });
    window.canvas = 'waiting';
    window.pageDecodes = 0;
    const own = decodeImage;
    window.decodeImage = b => { pageDecodes++; return own(b); };
    photoCanvas(blobs['pictures/wide.png'], 320).then(c => { window.canvas = [c.width, c.height]; }, e => { window.canvas = e.message; });
  });
  await page.clock.runFor(14000);
  expect(await page.evaluate(() => [window.result, window.canvas, decodeJobs.size])).toEqual(['waiting', 'waiting', 2]);
  await page.clock.runFor(1500);
  await page.waitForFunction(() => window.canvas !== 'waiting');
  // What stopped a worker would stop the page as long: the picture is given up.
  expect(await page.evaluate(() => [window.result, window.canvas, decodeJobs.size, pageDecodes]))
    .toEqual([false, 'the decode took too long', 0, 0]);
  // The stuck worker is replaced in both places: later jobs are decoded by real workers again.
  expect(await page.evaluate(async () => {
    const fresh = decodeWorkers.map(w => w instanceof Worker);
    const later = await Promise.all([1, 2].map(() => decodeOffThread(blobs['pictures/wide.png'], 320)));
    return { fresh, later: later.map(b => b && [b.width, b.height]), pending: decodeJobs.size };
  })).toEqual({ fresh: [true, true], later: [[320, 160], [320, 160]], pending: 0 });
});

test('a worker makes way for a fresh one after its share of decodes and ends once it owes nothing', async ({ page }) => {
  await page.addInitScript(() => {
    const Real = Worker;
    window.made = [];
    window.Worker = class extends Real {
      constructor(url) { super(url); this.jobs = 0; this.ended = false; made.push(this); }
      postMessage(m, t) { this.jobs++; return super.postMessage(m, t); }
      terminate() { this.ended = true; return super.terminate(); }
    };
  });
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  const r = await page.evaluate(async () => {
    const blob = blobs['pictures/wide.png'];
    const widths = [];
    // Three at a time, as the thumbnail loops ask.
    for (let k = 0; k < 12; k++) {
      const got = await Promise.all([1, 2, 3].map(() => decodeOffThread(blob, 320)));
      widths.push(...got.map(b => b && b.width));
    }
    return { widths, jobs: made.map(w => w.jobs), ended: made.map(w => w.ended), current: decodeWorkers.map(w => made.indexOf(w)),
      pending: decodeJobs.size };
  });
  expect(r.widths).toEqual(Array(36).fill(320));
  expect(r.pending).toBe(0);
  // 36 jobs over two places: fresh workers took over, and every one that gave up its place has ended.
  expect(r.jobs.reduce((a, b) => a + b, 0)).toBe(36);
  expect(r.jobs.length).toBeGreaterThanOrEqual(4);
  for (const n of r.jobs) expect(n).toBeLessThanOrEqual(8 + 2);
  r.ended.forEach((ended, k) => expect(ended, `worker ${k}`).toBe(!r.current.includes(k)));
});

test('a worker whose script fails gets no more jobs: what it owes and every later job give null at once', async ({ page }) => {
  // Both workers are made from a script that cannot run.
  await page.addInitScript(() => {
    const Real = Worker;
    window.posted = 0;
    window.Worker = class extends Real {
      constructor() { super(URL.createObjectURL(new Blob(['this is not a script ('], { type: 'text/javascript' }))); }
      postMessage(m, t) { posted++; return super.postMessage(m, t); }
    };
  });
  await page.clock.install();  // no 15-second bound can pass here: only the error event ends the wait
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  // Jobs sent before the failure is known give null once it is; none is sent after.
  const r = await page.evaluate(async () => {
    const first = await Promise.all([1, 2].map(() => decodeOffThread(blobs['pictures/wide.png'], 320)));
    const before = posted;
    const later = await Promise.all([1, 2, 3, 4].map(() => decodeOffThread(blobs['pictures/wide.png'], 320)));
    const c = await photoCanvas(blobs['pictures/wide.png'], 320);
    return { first, later, sentLater: posted - before, canvas: [c.width, c.height], pending: decodeJobs.size };
  });
  // The page decodes instead, at the photo's own size.
  expect(r).toEqual({ first: [null, null], later: [null, null, null, null], sentLater: 0, canvas: [200, 100], pending: 0 });
});

test('a job waiting on a worker that then fails gives null at once; the other worker goes on', async ({ page }) => {
  await page.clock.install();
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  const r = await page.evaluate(async () => {
    const [a] = decodeWorkers;
    const post = a.postMessage.bind(a);
    let toA = 0;
    a.postMessage = () => { toA++; };  // swallows its job
    const waiting = decodeOffThread(blobs['pictures/wide.png'], 320);  // job 1: the second worker
    const owed = decodeOffThread(blobs['pictures/wide.png'], 320);     // job 2: the first, never answered
    a.dispatchEvent(new Event('error'));
    const out = { owed: await owed, toA };
    const bmp = await waiting;
    out.other = [bmp.width, bmp.height];
    // Job 3 to the second worker is decoded there; job 4 to the failed one is not sent.
    const next = await Promise.all([decodeOffThread(blobs['pictures/wide.png'], 320), decodeOffThread(blobs['pictures/wide.png'], 320)]);
    out.next = next.map(v => (v ? v.width : v));
    out.toA = toA;
    a.postMessage = post;
    return out;
  });
  expect(r).toEqual({ owed: null, toA: 1, other: [320, 160], next: [320, null] });
});

test('photoCanvas rejects data that nothing can decode', async ({ page }) => {
  await page.goto('/index.html');
  const err = await page.evaluate(() => photoCanvas(new Blob(['nope']), 320).then(() => 'resolved', () => 'rejected'));
  expect(err).toBe('rejected');
});

// Colours at the middle of the top, bottom, left and right edges of a canvas.
async function edges(page, expr) {
  return page.evaluate(expr => {
    const c = eval(expr);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.canvas.width = c.width; ctx.canvas.height = c.height;
    ctx.drawImage(c, 0, 0);
    const at = (x, y) => {
      const [r, g, b] = ctx.getImageData(Math.floor(x), Math.floor(y), 1, 1).data;
      return r > 150 ? 'red' : b > 150 ? 'blue' : `${r},${g},${b}`;
    };
    return { size: [c.width, c.height],
      top: at(c.width / 2, 2), bottom: at(c.width / 2, c.height - 3), left: at(2, c.height / 2), right: at(c.width - 3, c.height / 2) };
  }, expr);
}

test('turn: 6 clockwise, 8 anticlockwise, 3 half; upright previews and other values left alone', async ({ page }) => {
  await page.goto('/index.html');
  // Red on the left, blue on the right.
  await page.evaluate(() => {
    window.lr = (w, h) => {
      const c = document.createElement('canvas');
      c.width = w; c.height = h;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#f00'; ctx.fillRect(0, 0, w / 2, h);
      ctx.fillStyle = '#00f'; ctx.fillRect(w / 2, 0, w / 2, h);
      return c;
    };
  });
  const six = await edges(page, 'turn(lr(320, 213), 6)');
  expect([six.size, six.top, six.bottom]).toEqual([[213, 320], 'red', 'blue']);
  const eight = await edges(page, 'turn(lr(320, 213), 8)');
  expect([eight.size, eight.top, eight.bottom]).toEqual([[213, 320], 'blue', 'red']);
  const three = await edges(page, 'turn(lr(213, 320), 3)');
  expect([three.size, three.left, three.right]).toEqual([[213, 320], 'blue', 'red']);
  const square = await edges(page, 'turn(lr(100, 100), 6)');
  expect([square.size, square.top, square.bottom]).toEqual([[100, 100], 'red', 'blue']);

  const same = await page.evaluate(() => {
    const out = {};
    const tall = lr(213, 320);
    out.upright8 = turn(tall, 8) === tall && tall.width === 213;
    out.upright6 = turn(tall, 6) === tall;
    for (const o of [1, 2, 4, 5, 7, 0, undefined]) { const c = lr(320, 213); out['o' + o] = turn(c, o) === c && c.width === 320; }
    // The turned canvas's predecessor is emptied.
    const old = lr(320, 213);
    turn(old, 3);
    out.emptied = [old.width, old.height];
    return out;
  });
  expect(same).toEqual({ upright8: true, upright6: true, o1: true, o2: true, o4: true, o5: true, o7: true, o0: true,
    oundefined: true, emptied: [0, 0] });
});

test('toCanvas hands an unscaled bitmap over without drawing and scales everything else', async ({ page }) => {
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  const r = await page.evaluate(async () => {
    const b1 = await createImageBitmap(blobs['pictures/wide.png']);
    const c1 = toCanvas(b1, 320);
    const b2 = await createImageBitmap(blobs['pictures/wide.png']);
    const c2 = toCanvas(b2, 50);
    const img = new Image();
    img.src = URL.createObjectURL(blobs['pictures/wide.png']);
    await img.decode();
    const c3 = toCanvas(img, 320);
    return {
      c1: [c1.width, c1.height, b1.width],  // a used-up bitmap reports width 0
      c1ctx: c1.getContext('2d') === null,  // it holds a bitmap-rendering context
      c2: [c2.width, c2.height, b2.width],  // released after drawing
      c3: [c3.width, c3.height],
    };
  });
  expect(r).toEqual({ c1: [200, 100, 0], c1ctx: true, c2: [50, 25, 0], c3: [200, 100] });
});

test('decodeImage and release: bitmaps are closed, elements left alone', async ({ page }) => {
  await page.goto('/index.html');
  await blobOf(page, 'pictures/wide.png');
  const r = await page.evaluate(async () => {
    const bmp = await decodeImage(blobs['pictures/wide.png']);
    const w = bmp.width;
    release(bmp);
    release(null);
    release(document.createElement('canvas'));
    const failed = await decodeImage(new Blob(['x'])).then(() => 'resolved', () => 'rejected');
    return [w, bmp.width, failed];
  });
  expect(r).toEqual([200, 0, 'rejected']);
});

test('asBlob and mediaUrl for browser files and host files', async ({ page }) => {
  await page.goto('/index.html');
  const r = await page.evaluate(async () => {
    const f = new File(['abc'], 'a.jpg');
    const [u1, rel1] = mediaUrl(f);
    const [u2] = mediaUrl(f);
    const before = (await fetch(u1)).ok;
    rel1();
    const after = await fetch(u1).then(() => 'ok', () => 'revoked');
    // A host file, made as intake makes it; reads go through the bridge.
    const reads = [];
    window.vantrelHost = {
      mediaUrl: p => 'http://127.0.0.1:1/KEY/' + encodeURIComponent(p),
      invoke: async (cmd, a) => { reads.push([cmd, a.start, a.len]); return new TextEncoder().encode('0123456789').buffer.slice(a.start, a.start + a.len); },
    };
    const nf = new NativeFile({ path: '/f/Clip 1.MP4', name: 'Clip 1.MP4', size: 10, mtime: 5 });
    const [n1, nrel] = mediaUrl(nf);
    const [n2] = mediaUrl(nf);
    nrel();
    const whole = await (await asBlob(nf)).text();
    const part = await (await asBlob(nf.slice(2, 5))).text();
    const blob = new Blob(['x']);
    return { distinct: u1 !== u2, before, after, n1, same: n1 === n2, whole, part, reads,
      asIs: asBlob(f) === f && asBlob(blob) === blob, none: [asBlob(null), asBlob(undefined)] };
  });
  expect(r.distinct).toBe(true);
  expect([r.before, r.after]).toEqual([true, 'revoked']);
  expect(r.n1).toBe('http://127.0.0.1:1/KEY/%2Ff%2FClip%201.MP4');
  expect(r.same).toBe(true);
  expect([r.whole, r.part]).toEqual(['0123456789', '234']);
  expect(r.reads).toEqual([['read_range', 0, 10], ['read_range', 2, 3]]);
  expect(r.asIs).toBe(true);
  expect(r.none).toEqual([null, null]);
});

test('pictures past the pixel budget are refused from their header alone; camera-sized ones are decoded', async ({ page }) => {
  await page.goto('/index.html');
  await blobOf(page, 'pictures/big.jpg');
  const r = await page.evaluate(async () => {
    const be16 = n => [n >> 8, n & 255];
    const be32 = n => [n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255];
    const png = (w, h) => new Blob([new Uint8Array([0x89, 0x50, 0x4E, 0x47, 13, 10, 26, 10, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52,
      ...be32(w), ...be32(h), 8, 2, 0, 0, 0, 0, 0, 0, 0, 0])]);
    // A JPEG whose frame header follows `pad` bytes of APP segments (EXIF and colour profiles run long).
    const jpeg = (w, h, pad) => {
      const parts = [new Uint8Array([0xFF, 0xD8])];
      for (let left = pad; left > 0; left -= 65000) {
        const n = Math.min(65000, left);
        const seg = new Uint8Array(n + 4);
        seg.set([0xFF, 0xE1, ...be16(n + 2)]);
        parts.push(seg);
      }
      parts.push(new Uint8Array([0xFF, 0xC0, 0, 17, 8, ...be16(h), ...be16(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1, 0xFF, 0xD9]));
      return new Blob(parts);
    };
    const cases = {
      'png 20000x20000': png(20000, 20000),
      'png 11000x11000': png(11000, 11000),
      'jpeg 16000x16000 after 300 KB of segments': jpeg(16000, 16000, 300000),
      'jpeg 11648x8736': jpeg(11648, 8736, 70000),
      'jpeg 8736x11648 after 300 KB of segments': jpeg(8736, 11648, 300000),
      'real photo': blobs['pictures/big.jpg'],
      'not a picture': new Blob(['nope']),
    };
    const out = {};
    const own = decodeOffThread;
    for (const [name, blob] of Object.entries(cases)) {
      let asked = 0;
      window.decodeOffThread = (b, w) => { asked++; return own(b, w); };
      const size = await imageSize(blob);
      const got = await photoCanvas(blob, 320).then(c => [c.width, c.height], e => e.message);
      out[name] = { size, asked, refused: got === 'too many pixels to decode' };
    }
    window.decodeOffThread = own;
    return out;
  });
  expect(r).toEqual({
    'png 20000x20000': { size: [20000, 20000], asked: 0, refused: true },
    'png 11000x11000': { size: [11000, 11000], asked: 0, refused: true },
    'jpeg 16000x16000 after 300 KB of segments': { size: [16000, 16000], asked: 0, refused: true },
    'jpeg 11648x8736': { size: [11648, 8736], asked: 1, refused: false },
    'jpeg 8736x11648 after 300 KB of segments': { size: [8736, 11648], asked: 1, refused: false },
    'real photo': { size: [4000, 3000], asked: 1, refused: false },
    'not a picture': { size: null, asked: 1, refused: false },
  });
});
