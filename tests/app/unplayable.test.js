// Large clips the engine cannot play, in the real window: the in-memory copies that thumbnails,
// review and the preview make of them share one budget, and are read a part at a time.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startApp, waitFor, tempDir } = require('./harness');
const { snapshot } = require('./footage');

test('unplayable large clips share one in-memory budget', async (t) => {
  const footage = path.join(tempDir('vantrel-unplayable-'), 'Bad');
  fs.mkdirSync(footage);
  const MiB = 1024 * 1024;
  // Not a movie at all: every player fails on its URL and falls back to the bytes.
  for (const n of ['a.mp4', 'b.mp4']) {
    const fd = fs.openSync(path.join(footage, n), 'w');
    const block = crypto.randomBytes(MiB);
    for (let k = 0; k < 200; k++) fs.writeSync(fd, block);
    fs.closeSync(fd);
  }
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  await app.run(`
    window.most = 0;
    window.parts = [];
    const call = invoke;
    window.invoke = (cmd, a) => {
      if (cmd === 'read_range' && a.len > 65536) parts.push(a.len);
      most = Math.max(most, directHeld);
      return call(cmd, a);
    };
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
    window.settled = false;
    await loadFolderPath(args[0]);
    Promise.all(queues).then(() => { settled = true; });`, footage);
  await waitFor(() => app.run('return settled;'), 'the thumbnail pass', 120000);

  await t.test('thumbnails: one in-memory attempt each, in parts, within the budget', async () => {
    const r = await app.run(`return { thumbs: state.clips.map(c => c.thumb), most: most / ${MiB}, held: directHeld,
      parts: [parts.length, Math.max(...parts) / ${MiB}, parts.reduce((a, b) => a + b, 0) / ${MiB}] };`);
    assert.deepEqual(r, { thumbs: [null, null], most: 200, held: 0, parts: [50, 8, 400] });
  });

  await t.test('review and the preview: one copy at a time, each given back', async () => {
    await app.run(`parts.length = 0; most = 0; goStep(3); openReview(null);`);
    // The shown clip's copy is made; the preloaded neighbour's waits for its share.
    await waitFor(() => app.run(`return rv.vids.some(s => s.el.getAttribute('data-direct'));`), 'a copy in review', 60000);
    await new Promise(res => setTimeout(res, 1000));
    const inReview = await app.run(`const s = rv.vids.filter(s => s.el.getAttribute('data-direct'));
      window.shown = s[0].id;
      return { copies: s.length, held: directHeld / ${MiB} };`);
    assert.deepEqual(inReview, { copies: 1, held: 200 });
    // The same clip in the preview, whose player fails on it the same way.
    await app.run(`closeReview(); preview(shown);`);
    await waitFor(() => app.run(`return !!$('#modal video').getAttribute('data-direct');`), "the preview's copy", 60000);
    const r = await app.run(`const h = directHeld / ${MiB}; closePreview(); return { h, after: directHeld, most: most / ${MiB},
      biggest: Math.max(...parts) / ${MiB} };`);
    assert.deepEqual(r, { h: 200, after: 0, most: 200, biggest: 8 });
  });

  await t.test('the footage is unchanged', () => {
    assert.deepEqual(snapshot(footage), before);
  });
});
