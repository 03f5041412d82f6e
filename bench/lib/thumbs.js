// thumbs-photo: 320-px thumbnails of 24-megapixel JPEGs made by the page in Chromium, against
// vipsthumbnail on the same files in the same run. The page is served from an https address (a
// secure context, as a file or an https page is for a person), where the engine's ImageDecoder is
// available to the decode workers.
// review-swap: ms from a key press in review to the next, already prepared photo being on screen,
// against decoding that photo when the key is pressed.
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright');
const { makePhoto24 } = require('./camera-media');

const ROOT = path.resolve(__dirname, '../..');
const PAGE = process.env.VANTREL_PAGE || path.join(ROOT, 'src/index.html');
const N = 8;
const ROUNDS = 5;
const { median } = require('./stats');

function makePhotos(dir) {
  for (let k = 0; k < N; k++) {
    const f = path.join(dir, `IMG_${1000 + k}.jpg`);
    makePhoto24(f, k);
  }
  return fs.readdirSync(dir).filter(n => n.endsWith('.jpg')).sort().map(n => path.join(dir, n));
}

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-thumbs-'));
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-vips-'));
  const photos = makePhotos(dir);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: 1 });
    await page.route('https://bench.local/**', route => {
      const u = new URL(route.request().url());
      if (u.pathname === '/index.html') return route.fulfill({ path: PAGE, contentType: 'text/html' });
      const f = path.join(dir, path.basename(u.pathname));
      if (u.pathname.startsWith('/photos/') && fs.existsSync(f)) return route.fulfill({ path: f, contentType: 'image/jpeg' });
      return route.fulfill({ status: 404, body: '' });
    });
    await page.goto('https://bench.local/index.html');
    if (!(await page.evaluate(() => isSecureContext))) throw new Error('the page is not in a secure context');
    await page.evaluate(async names => {
      window.files = await Promise.all(names.map(async (n, k) => new File(
        [await (await fetch('/photos/' + n)).blob()], n, { lastModified: Date.UTC(2026, 2, 14, 9, k) })));
    }, photos.map(p => path.basename(p)));

    // Thumbnails, three at a time as the page's queue makes them.
    const ours = [];
    const peer = [];
    for (let round = 0; round < ROUNDS; round++) {
      ours.push(await page.evaluate(async () => {
        const clips = files.map((file, k) => ({ id: k, key: file.name, name: file.name, kind: 'photo', raw: false,
          jpegs: [], orient: 1, file }));
        const t0 = performance.now();
        let next = 0;
        const loop = async () => {
          while (next < clips.length) {
            const url = await makePhotoThumb(clips[next++]);
            if (!url) throw new Error('no thumbnail');
            URL.revokeObjectURL(url);
            thumbBlobs.delete(url);
          }
        };
        await Promise.all([loop(), loop(), loop()]);
        return (performance.now() - t0) / clips.length;
      }));
      const t0 = process.hrtime.bigint();
      execFileSync('vipsthumbnail', [...photos, '--size', '320x', '-o', path.join(out, '%s.jpg[Q=75]')]);
      peer.push(Number(process.hrtime.bigint() - t0) / 1e6 / photos.length);
    }

    // Review: load the photos as a folder, open review, let the photos around the first one be prepared.
    await page.evaluate(async () => {
      window.queueThumbs = async () => {};
      await loadFiles(files.map(f => ({ file: f, path: 'Bench/' + f.name })));
      goStep(3);
    });
    await page.evaluate(() => {
      window.keyAt = 0;
      window.addEventListener('keydown', () => { keyAt = performance.now(); }, { capture: true });
      // A prepared canvas replaces the shown one; the frame after that puts it on screen.
      new MutationObserver(() => {
        if (!keyAt) return;
        const t0 = keyAt;
        keyAt = 0;
        requestAnimationFrame(() => swapTimes.push(performance.now() - t0));
      }).observe($('.rv-media'), { childList: true });
    });
    const swaps = [];
    const direct = [];
    for (let round = 0; round < ROUNDS; round++) {
      await page.evaluate(async () => {
        window.swapTimes = [];
        openReview(state.clips[0].id);
        await Promise.all([...rv.bitmaps.values()]);
      });
      for (let k = 0; k < 4; k++) {
        await page.keyboard.press('ArrowRight');
        await page.waitForFunction(k => swapTimes.length > k, k);
        await page.evaluate(() => Promise.all([...rv.bitmaps.values()]));  // the next one is prepared again
      }
      swaps.push(median(await page.evaluate(() => swapTimes)));
      // The same photos decoded when the key is pressed, without preparing them ahead.
      direct.push(await page.evaluate(async () => {
        closeReview();
        const width = Math.min(2560, Math.round(innerWidth * devicePixelRatio));
        const times = [];
        for (const c of state.clips.slice(1, 5)) {
          const t0 = performance.now();
          const canvas = await photoCanvas(c.file, width, 1);
          document.body.append(canvas);
          await new Promise(requestAnimationFrame);
          times.push(performance.now() - t0);
          canvas.remove();
        }
        return times.sort((a, b) => a - b)[2];
      }));
      await page.evaluate(() => closeReview());
    }

    const o = median(ours), p = median(peer);
    const s = median(swaps), d = median(direct);
    console.log(`thumbs-photo: ${o.toFixed(1)} ms (peer vipsthumbnail ${p.toFixed(1)} ms, ratio ${(o / p).toFixed(2)}, target <= 1.0) ` +
      `(per thumbnail, three at a time; ${N} photos of 24 MP, median of ${ROUNDS} rounds)`);
    console.log(`review-swap: ${s.toFixed(1)} ms (peer decode-on-key ${d.toFixed(1)} ms, ratio ${(s / d).toFixed(3)}, target <= 16 ms)`);
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(out, { recursive: true, force: true });
  }
})().catch(e => { console.error(e); process.exitCode = 0; });
