// Photo and clip decoding in the real window: the host's scaled decode against the engine's own,
// for turned photos; decode workers that stop answering; clip frames from the host against the
// page's own player.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

// Size and the colour names of the four corners (top left, top right, bottom left, bottom right)
// of a canvas or bitmap; page code.
const CORNERS = `
  window.corners = (src) => {
    const c = document.createElement('canvas');
    c.width = src.width; c.height = src.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(src, 0, 0);
    const name = (x, y) => {
      const [r, g, b] = ctx.getImageData(x, y, 1, 1).data;
      if (r > 200 && g > 200 && b > 200) return 'white';
      return r > 150 ? 'red' : g > 150 ? 'green' : b > 150 ? 'blue' : r + ',' + g + ',' + b;
    };
    const m = 8;
    return { size: [c.width, c.height], corners: [name(m, m), name(c.width - m, m), name(m, c.height - m), name(c.width - m, c.height - m)] };
  };`;

// A folder of the named test pictures, a minute apart.
function footageOf(prefix, folder, names) {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir(prefix), folder);
  fs.mkdirSync(footage);
  names.forEach((n, k) => {
    const p = path.join(footage, n);
    fs.copyFileSync(path.join(media, 'pictures', n), p);
    const when = new Date(Date.UTC(2026, 2, 14, 9, k));
    fs.utimesSync(p, when, when);
  });
  return footage;
}

test('photo decoding in the window', async (t) => {
  const names = ['turned3.jpg', 'turned6.jpg', 'turned8.jpg', 'wide.png'];
  const footage = footageOf('vantrel-decode-', 'Turned', names);
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  await app.run(`
    ${CORNERS}
    window.calls = [];
    const call = invoke;
    window.testRead = false;  // set around the test's own reads
    window.invoke = (cmd, a) => { calls.push({ cmd, name: String(a.path).split('/').pop(), len: a.len, test: testRead }); return call(cmd, a); };
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
    await loadFolderPath(args[0]);
    calls.length = 0;  // what intake read; thumbnails start after it
    await Promise.all(queues);`, footage);

  await t.test('turned photos: thumbnails and review pictures from the host match the engine\'s own decode', async () => {
    const r = await app.run(`
      const out = {};
      const width = Math.min(2560, Math.round(innerWidth * (devicePixelRatio || 1)));
      for (const c of state.clips) {
        testRead = true;
        const bytes = c.file.blob();  // for the engine's own decoder, on the same bytes
        testRead = false;
        const blob = await bytes;
        const thumb = corners(await createImageBitmap(await (await fetch(c.thumb)).blob()));
        const plainThumb = corners(await createImageBitmap(blob, { resizeWidth: 320, resizeQuality: 'medium' }));
        const shown = corners(await getBitmap(c));
        const plainShown = corners(await createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' }));
        out[c.name] = { thumb, plainThumb, shown, plainShown };
      }
      const mine = calls.filter(k => !k.test);
      return { out, width, decoded: mine.filter(k => k.cmd === 'decode_photo').map(k => k.name).sort(),
        // Reads of a whole file; intake's small reads of the headers are not counted.
        read: mine.filter(k => k.cmd === 'read_range' && k.len >= state.clips.find(c => c.name === k.name).file.size)
          .map(k => k.name).sort() };`);
    const want = {
      'turned3.jpg': ['white', 'blue', 'green', 'red'],
      'turned6.jpg': ['blue', 'red', 'white', 'green'],
      'turned8.jpg': ['green', 'white', 'red', 'blue'],
    };
    for (const [name, corners] of Object.entries(want)) {
      const o = r.out[name];
      assert.deepEqual(o.thumb.corners, corners, `${name} thumbnail`);
      assert.deepEqual(o.thumb.size, o.plainThumb.size, `${name} thumbnail size`);
      assert.deepEqual(o.plainThumb.corners, corners, `${name} engine's thumbnail`);
      assert.deepEqual(o.shown, o.plainShown, `${name} in review`);
      assert.equal(o.shown.size[0], r.width);
    }
    // The PNG is the page's own to decode: 320 wide, enlarged as the workers do.
    assert.deepEqual(r.out['wide.png'].thumb.size, [320, 160]);
    // Every photo went to the host for its thumbnail and its review picture; only the PNG, which
    // the host declines, was read by the page (twice: thumbnail, then review).
    const twice = (n) => [n, n];
    assert.deepEqual(r.decoded, [...twice('turned3.jpg'), ...twice('turned6.jpg'), ...twice('turned8.jpg'), ...twice('wide.png')]);
    assert.deepEqual(r.read, twice('wide.png'));
  });

  await t.test('a decode worker that stops answering is replaced, its picture is not decoded on the page; later photos decode off the page', async () => {
    const r = await app.run(`
      const png = await state.clips.find(c => c.name === 'wide.png').file.blob();
      // A worker that takes jobs and never answers, in both places.
      const stuck = new Worker(URL.createObjectURL(new Blob(['onmessage = () => {};'], { type: 'text/javascript' })));
      let ended = false;
      const end = stuck.terminate.bind(stuck);
      stuck.terminate = () => { ended = true; end(); };
      decodeWorkers.forEach((w, k) => { w.terminate(); decodeWorkers[k] = stuck; });
      let onPage = 0;
      const own = decodeImage;
      window.decodeImage = (b) => { onPage++; return own(b); };
      const t0 = performance.now();
      const first = await photoCanvas(png, 320).then(() => 'decoded', e => e.message);  // waits out the bound, then gives up
      const waited = performance.now() - t0;
      const afterStuck = onPage;
      const fresh = decodeWorkers.map(w => w !== stuck && w instanceof Worker);
      const later = [];
      for (let k = 0; k < 4; k++) { const c = await photoCanvas(png, 320); later.push([c.width, c.height]); }
      window.decodeImage = own;
      return { first, waited: waited >= DECODE_WAIT_MS - 100, afterStuck, ended, fresh, later,
        onPageLater: onPage - afterStuck, pending: decodeJobs.size };`);
    // What stopped the worker would stop the page as long: the stuck job is given up; the rest went to fresh workers.
    assert.deepEqual(r, { first: 'the decode took too long', waited: true, afterStuck: 0, ended: true, fresh: [true, true],
      later: [[320, 160], [320, 160], [320, 160], [320, 160]], onPageLater: 0, pending: 0 });
  });

  await t.test('the footage is unchanged', () => {
    assert.deepEqual(snapshot(footage), before);
  });
});

test('clip frames in the window', async (t) => {
  const names = ['turned.mp4', 'short.mp4', 'landscape.mp4', 'broken.mp4'];
  const footage = footageOf('vantrel-frames-', 'Clips', names);
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());

  await t.test('thumbnails are the host\'s frames: the player\'s moment, size and turn; a clip it declines goes to the player', async () => {
    const r = await app.run(`
      ${CORNERS}
      const call = invoke;
      window.hostAsked = [];
      window.invoke = (cmd, a) => { if (cmd === 'decode_clip') hostAsked.push(String(a.path).split('/').pop()); return call(cmd, a); };
      const attempt = thumbAttempt;
      window.playerAsked = [];
      window.thumbAttempt = (c, direct) => { playerAsked.push(c.name); return attempt(c, direct); };
      const q = queueThumbs;
      const queues = [];
      window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
      await loadFolderPath(args[0]);
      await Promise.all(queues);
      const asked = { host: hostAsked.slice().sort(), player: playerAsked.slice().sort() };
      const out = {};
      for (const c of state.clips) {
        const own = await attempt(c, false);
        out[c.name] = {
          thumb: c.thumb ? corners(await createImageBitmap(await (await fetch(c.thumb)).blob())) : null,
          player: own ? corners(await createImageBitmap(await (await fetch(own)).blob())) : null,
        };
      }
      return { asked, out };`, footage);
    // The player tries the declined clip from its address, then from memory.
    assert.deepEqual(r.asked, { host: [...names].sort(), player: ['broken.mp4', 'broken.mp4'] });
    const want = {
      'turned.mp4': { size: [320, 427], corners: ['green', 'white', 'red', 'blue'] },
      'short.mp4': { size: [320, 180], corners: ['blue', 'blue', 'blue', 'blue'] },  // a third of its 1.5 s
    };
    for (const [name, w] of Object.entries(want)) {
      assert.deepEqual(r.out[name].thumb, w, `${name} thumbnail`);
      assert.deepEqual(r.out[name].player, w, `${name} from the player`);
    }
    // 1 s in: past the red start. Its dark green differs between the two colour conversions by a
    // few levels.
    for (const from of ['thumb', 'player']) {
      const o = r.out['landscape.mp4'][from];
      assert.deepEqual(o.size, [320, 180], from);
      for (const c of o.corners) assert.match(c, /^0,1[0-2]\d,0$/, from);
    }
    assert.deepEqual(r.out['broken.mp4'], { thumb: null, player: null });
  });

  await t.test('the footage is unchanged', () => {
    assert.deepEqual(snapshot(footage), before);
  });
});
