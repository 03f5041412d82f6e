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

// The share of the shown player's middle that is lit in a screenshot of the window: a clip's
// colours rather than the dark stage.
async function litShare(app) {
  const png = await app.driver.takeScreenshot();
  return app.run(`
    const el = rv.vids[rv.active].el;
    const r = el.getBoundingClientRect();
    const bmp = await createImageBitmap(await (await fetch('data:image/png;base64,' + args[0])).blob());
    const cv = document.createElement('canvas');
    cv.width = bmp.width; cv.height = bmp.height;
    const ctx = cv.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    const w = Math.max(1, Math.floor(r.width / 2)), h = Math.max(1, Math.floor(r.height / 2));
    const px = ctx.getImageData(Math.floor(r.left + r.width / 4), Math.floor(r.top + r.height / 4), w, h).data;
    let bright = 0;
    for (let k = 0; k < px.length; k += 4) if (Math.max(px[k], px[k + 1], px[k + 2]) > 60) bright++;
    return bright / (px.length / 4);`, png);
}

// A clip too large for one read: its player's first request, without a range, must get the
// whole file, or the player takes the first part for the whole clip and ends it early.
test('review plays a clip over 64 MiB to its end and seeks in it', async (t) => {
  const footage = path.join(tempDir('vantrel-review-long-'), 'Trip');
  fs.mkdirSync(footage);
  const clip = path.join(footage, 'Long take.mp4');
  // A real 13 s clip at some 48 Mbit/s (noise keeps the encoder from making it small), its
  // index first as cameras write it.
  execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=640x360:rate=30,noise=alls=30:allf=t', '-t', '13', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-qp', '18', '-pix_fmt', 'yuv420p', '-g', '30', '-movflags', '+faststart', clip]);
  const size = fs.statSync(clip).size;
  assert.ok(size > 64 * 1024 * 1024, `the clip is over 64 MiB: ${size}`);
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  await app.run(`await loadFolderPath(${JSON.stringify(footage)}); goStep(3);`);

  await t.test('a request without a range gets the whole file', async () => {
    const url = await app.run('return state.clips[0].file.url');
    assert.ok(url.startsWith('http://127.0.0.1:'), url);
    const stop = new AbortController();
    const res = await fetch(url, { signal: stop.signal });
    stop.abort();  // the headers are enough
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-length'), String(size));
    assert.equal(res.headers.get('accept-ranges'), 'bytes');
    assert.equal(res.headers.get('content-range'), null);
  });

  await t.test('review plays it on, past its first part, without jumping to its end', async () => {
    await app.driver.findElement({ css: '#reviewBtn' }).click();
    await app.run(`
      const el = rv.vids[rv.active].el;
      const end = performance.now() + 20000;
      let last = -1;
      while (performance.now() < end) {
        const now = el.hidden || el.paused ? -1 : el.currentTime;
        // A player that took the first part for the whole clip ends it there, its time at the end.
        if (last >= 0 && now > last + 1) throw new Error('jumped from ' + last + ' to ' + now + ' of ' + el.duration);
        if (now > 3) return;
        if (now >= 0) last = now;
        await new Promise(r => setTimeout(r, 30));
      }
      throw new Error('not played past 3 s: time ' + el.currentTime + ', paused ' + el.paused + ', ready ' + el.readyState +
        ', error ' + (el.error && el.error.code));`);
    const lit = await litShare(app);
    assert.ok(lit > 0.5, `${Math.round(lit * 100)}% of the player's middle is lit`);
  });

  // After a seek the player asks for the rest from there: that reply too must run to the end.
  for (const [label, at, playsTo] of [['the middle', 6.5, 9], ['near the end', 12.6, null]]) {
    await t.test(`a seek to ${label} shows a frame${playsTo ? ' and plays on' : ''}`, async () => {
      const r = await app.run(`
        const el = rv.vids[rv.active].el;
        const seeked = new Promise((resolve, reject) => {
          el.addEventListener('seeked', resolve, { once: true });
          setTimeout(() => reject(new Error('no seeked event: time ' + el.currentTime + ', ready ' + el.readyState +
            ', error ' + (el.error && el.error.code))), 20000);
        });
        el.currentTime = args[0];
        await seeked;
        return { ready: el.readyState, duration: el.duration, error: el.error && el.error.code };`, at);
      assert.ok(r.ready >= 2, `readyState ${r.ready}`);
      assert.equal(r.error, null);
      assert.ok(Math.abs(r.duration - 13) < 0.2, `duration ${r.duration}`);
      const lit = await litShare(app);
      assert.ok(lit > 0.5, `${Math.round(lit * 100)}% of the player's middle is lit`);
      if (playsTo) {
        await waitFor(() => app.run(`const el = rv.vids[rv.active].el; return !el.paused && el.currentTime > ${playsTo};`),
          `playing on from ${at} s past ${playsTo} s`);
      }
    });
  }

  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.deepEqual(snapshot(footage), before);
});

// Short clips that loop several times while shown, a photo between them, and the way back to
// each: every time a clip is on the stage its player must play on past its end and draw it.
test('review shows every clip playing, also each time it comes back to one', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-review-clips-'), 'Trip');
  fs.mkdirSync(footage);
  // Order by file time (none of these carries a shot date), old times as on real cards.
  const items = [['intake/nodate_end.mp4', 'a.mp4', '1969-12-31T23:00:00Z'], ['pictures/big.jpg', 'b.jpg', '1995-06-01T10:00:00Z'],
    ['pictures/short.mp4', 'c.mp4', '2026-03-14T09:00:00Z'], ['intake/nodate.m4v', 'd.m4v', '2026-03-14T09:01:00Z']];
  for (const [src, name, when] of items) {
    const p = path.join(footage, name);
    fs.copyFileSync(path.join(media, src), p);
    fs.utimesSync(p, new Date(when), new Date(when));
  }
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  await app.run(`await loadFolderPath(${JSON.stringify(footage)}); goStep(3);`);
  assert.deepEqual(await app.run('return filtered(true).map(c => c.name)'), ['a.mp4', 'b.jpg', 'c.mp4', 'd.m4v']);

  // Waits until the shown clip has come round to its start at least once and played on from
  // there, then looks at the window: the player's middle must hold the clip's colours, not the
  // dark stage.
  const playsAndShows = async (name) => {
    await app.run(`
      const c = rv.list[rv.i];
      if (c.name !== args[0]) throw new Error('showing ' + c.name);
      const el = rv.vids[rv.active].el;
      const end = performance.now() + 20000;
      let last = -1, wrapped = false;
      while (performance.now() < end) {
        const now = el.hidden || el.paused ? -1 : el.currentTime;
        if (last >= 0 && now >= 0 && now < last - 0.2) wrapped = true;
        if (wrapped && now > 0.3) return;
        if (now >= 0) last = now;
        await new Promise(r => setTimeout(r, 30));
      }
      throw new Error(args[0] + ' did not play past its end: time ' + el.currentTime + ', hidden ' + el.hidden +
        ', paused ' + el.paused + ', ready ' + el.readyState);`, name);
    const lit = await litShare(app);
    assert.ok(lit > 0.5, `${name}: ${Math.round(lit * 100)}% of the player's middle is lit`);
  };
  const key = (k) => app.driver.actions().sendKeys(k).perform();

  await app.driver.findElement({ css: '#reviewBtn' }).click();
  await playsAndShows('a.mp4');
  await key('s');  // starred, on to the photo
  await key(Key.ARROW_RIGHT);
  await playsAndShows('c.mp4');
  await key(Key.ARROW_LEFT);
  await key(Key.ARROW_LEFT);
  await playsAndShows('a.mp4');  // shown again
  await key(Key.ARROW_RIGHT);
  await key(Key.ARROW_RIGHT);
  await playsAndShows('c.mp4');  // shown again
  await key(Key.ARROW_RIGHT);
  await playsAndShows('d.m4v');  // the clip loaded ahead
  await key(Key.ARROW_LEFT);
  await playsAndShows('c.mp4');  // back to the clip the other player still holds
  await key(Key.ESCAPE);

  assert.deepEqual(snapshot(footage), before);
});
