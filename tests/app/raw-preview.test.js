// Raw photos in the real window: a thumbnail found in a large raw file leaves no read bytes on
// the item; review and the preview read the picture again from where it lies.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

test('raw photos keep where their preview lies, not its bytes', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-raw-'), 'Raw');
  fs.mkdirSync(footage);
  // Small raw files with their picture near the start, each padded to 24 MiB as a real one is.
  const names = ['o6.ARW', 'small-pair.ARW', 'o3.ARW'];
  for (const n of names) {
    const p = path.join(footage, n);
    fs.copyFileSync(path.join(media, 'pictures', 'raw', n), p);
    fs.appendFileSync(p, Buffer.alloc(24 * 1024 * 1024, 0x5a));
  }
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  const r = await app.run(`
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
    await loadFolderPath(args[0]);
    await Promise.all(queues);
    const out = {};
    for (const c of state.clips) {
      const held = Object.values(c).filter(v => v instanceof Blob || v instanceof ArrayBuffer || ArrayBuffer.isView(v)).length;
      showInModal(c);
      await new Promise((res, rej) => {
        const t0 = Date.now();
        const t = () => ($('#modal img').naturalWidth > 0 ? res() : Date.now() - t0 > 10000 ? rej(new Error('no preview')) : setTimeout(t, 20));
        t();
      });
      const shown = [$('#modal img').naturalWidth > 0, /^blob:/.test($('#modal img').src)];
      closePreview();
      const bitmap = await getBitmap(c);
      out[c.name] = { thumb: typeof c.thumb === 'string', at: Array.isArray(c.previewAt) && c.previewAt[1] <= 16 * 1024 * 1024,
        held, shown, review: !!bitmap && bitmap.width > 0 };
    }
    return out;`, footage);
  for (const n of names) {
    assert.deepEqual(r[n], { thumb: true, at: true, held: 0, shown: [true, true], review: true }, n);
  }
  assert.deepEqual(snapshot(footage), before);
});
