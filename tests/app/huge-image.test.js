// A picture far larger than any camera's in the real window: refused from its header, so it
// gets the tile's empty look while the other photos get their thumbnails, and no decode worker
// is stuck on it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

// A valid black PNG of w x h, one bit a pixel: tiny on disk, 1.6 GB once decoded at 20000 x 20000.
function blackPng(w, h) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 1;  // bit depth
  ihdr[9] = 0;  // greyscale
  const rows = Buffer.alloc(h * (1 + Math.ceil(w / 8)));  // filter byte 0 and black pixels on every row
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

test('a huge picture is refused from its header', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-huge-'), 'Huge');
  fs.mkdirSync(footage);
  fs.writeFileSync(path.join(footage, 'huge.png'), blackPng(20000, 20000));
  fs.copyFileSync(path.join(media, 'pictures', 'wide.png'), path.join(footage, 'wide.png'));
  fs.copyFileSync(path.join(media, 'pictures', 'turned6.jpg'), path.join(footage, 'turned6.jpg'));
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  const r = await app.run(`
    const workers = decodeWorkers.slice();
    let pageDecodes = 0;
    const own = decodeImage;
    window.decodeImage = b => { pageDecodes++; return own(b); };
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };
    await loadFolderPath(args[0]);
    await Promise.all(queues);
    const huge = state.clips.find(c => c.name === 'huge.png');
    const review = await getBitmap(huge);
    return {
      thumbs: Object.fromEntries(state.clips.map(c => [c.name, typeof c.thumb === 'string'])),
      review, pageDecodes, sameWorkers: decodeWorkers.every((w, k) => w === workers[k]) };`, footage);
  assert.deepEqual(r, { thumbs: { 'huge.png': false, 'wide.png': true, 'turned6.jpg': true }, review: null, pageDecodes: 0, sameWorkers: true });
  assert.deepEqual(snapshot(footage), before);
});
