// Pictures in the real window: video thumbnails drawn from media URLs, review playing and
// swapping its two players, and the preview overlay.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Key, Origin } = require('selenium-webdriver');
const { startApp, waitFor, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

test('pictures in the window', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-pictures-'), 'Trip');
  fs.mkdirSync(footage);
  // Shot order comes from the files' times: two videos, then a photo.
  const items = [['landscape.mp4', 'A wide.mp4'], ['portrait.mp4', 'B tall.mp4'], ['big.jpg', 'C photo.jpg']];
  items.forEach(([src, name], k) => {
    const p = path.join(footage, name);
    fs.copyFileSync(path.join(media, 'pictures', src), p);
    const when = new Date(Date.UTC(2026, 2, 14, 9, k));
    fs.utimesSync(p, when, when);
  });
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());

  await app.run(`
    window.directTries = 0;
    const make = makeThumb;
    window.makeThumb = (c, direct) => { if (direct) directTries++; return make(c, direct); };
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
    await loadFolderPath(${JSON.stringify(footage)});
    await Promise.all(queues);`);

  await t.test('video thumbnails are frames of the media URL, drawn and encoded', async () => {
    const r = await app.run(`
      const out = {};
      for (const c of state.clips) {
        if (!c.thumb) { out[c.name] = null; continue; }
        const bmp = await createImageBitmap(await (await fetch(c.thumb)).blob());
        const cv = document.createElement('canvas');
        cv.width = bmp.width; cv.height = bmp.height;
        const ctx = cv.getContext('2d');
        ctx.drawImage(bmp, 0, 0);
        const [r, g, b] = ctx.getImageData(bmp.width >> 1, bmp.height >> 1, 1, 1).data;
        out[c.name] = [bmp.width, bmp.height, g > 100 && r < 100 ? 'green' : r + ',' + g + ',' + b];
      }
      return { out, directTries, tiles: document.querySelectorAll('.tile img[data-tid]').length,
        urls: state.clips.map(c => c.file.url.startsWith('http://127.0.0.1:')) };`);
    assert.deepEqual(r.out['A wide.mp4'], [320, 180, 'green']);
    assert.deepEqual(r.out['B tall.mp4'], [320, 569, 'green']);
    assert.deepEqual(r.out['C photo.jpg'].slice(0, 2), [320, 240]);
    assert.equal(r.directTries, 0, 'no video needed the in-memory attempt');
    assert.equal(r.tiles, 3);
    assert.deepEqual(r.urls, [true, true, true]);
  });

  await t.test('review plays a video from its media URL and swaps to the preloaded next one', async () => {
    await app.run('goStep(3); openReview(null);');
    await waitFor(() => app.run(`
      const el = rv.vids[0].el;
      return !el.hidden && !el.paused && el.currentTime > 0.2;`), 'the first video playing');
    const first = await app.run(`return { src: rv.vids[0].el.src, idle: rv.vids[1].id, next: state.clips[1].id,
      idleSrc: rv.vids[1].el.src, ready: rv.vids[1].el.readyState };`);
    assert.ok(first.src.startsWith('http://127.0.0.1:'), first.src);
    assert.equal(first.idle, first.next);
    assert.ok(first.idleSrc.startsWith('http://127.0.0.1:'), first.idleSrc);
    await waitFor(() => app.run('return rv.vids[1].el.readyState >= 2'), 'the next video loaded ahead');

    await app.driver.actions().sendKeys(Key.ARROW_RIGHT).perform();
    const swapped = await app.run('return { i: rv.i, active: rv.active, timer: rv.timer, shown: !rv.vids[1].el.hidden };');
    // Already loaded: shown at once, without the delayed start.
    assert.deepEqual(swapped, { i: 1, active: 1, timer: null, shown: true });
    await waitFor(() => app.run(`
      const el = rv.vids[1].el;
      return !el.paused && el.currentTime > 0.2 && el.videoHeight === 1920;`), 'the second video playing');
    assert.equal(await app.run('return rv.vids[0].el.paused && rv.vids[0].el.hidden'), true);

    await app.driver.actions().sendKeys('s').perform();
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    const closed = await app.run(`return { hidden: $('#review').hidden, srcs: rv.vids.map(s => s.el.getAttribute('src')),
      summary: $('#pickSummary b').textContent };`);
    assert.deepEqual(closed, { hidden: true, srcs: [null, null], summary: '1 starred' });
  });

  await t.test('the preview overlay plays a video and closes on a click outside it', async () => {
    await app.run(`preview(state.clips[0].id);`);
    await waitFor(() => app.run(`const v = $('#modal video'); return !v.paused && v.currentTime > 0.2;`), 'the preview playing');
    const video = await app.driver.findElement({ css: '#modal video' });
    await video.click();
    assert.equal(await app.run(`return !$('#modal').hidden`), true);
    await app.driver.actions().move({ origin: Origin.VIEWPORT, x: 12, y: 12 }).click().perform();
    await waitFor(() => app.run(`return $('#modal').hidden`), 'the overlay closed');
    assert.equal(await app.run(`return $('#modal video').getAttribute('src')`), null);
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    assert.deepEqual(snapshot(footage), before);
  });
});
