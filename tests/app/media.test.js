// Local files for video and image elements in the real window, both ways in: the media scheme
// and the loopback listener that the web view's video player needs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

test('media in the window', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-media-'), 'Trip 2026');
  fs.mkdirSync(footage);
  const clip = path.join(footage, 'Clip 1.MP4');
  const photo = path.join(footage, 'Photo #1.jpg');
  fs.copyFileSync(path.join(media, 'clip.mp4'), clip);
  fs.copyFileSync(path.join(media, 'photo.jpg'), photo);
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());

  await t.test('the media URL is the loopback form with the run key and the encoded path', async () => {
    const url = await app.run(`return vantrelHost.mediaUrl(${JSON.stringify(clip)}, 'media')`);
    const m = /^http:\/\/127\.0\.0\.1:(\d+)\/([0-9A-Za-z_-]{16,})\/(.*)$/.exec(url);
    assert.ok(m, url);
    assert.equal(m[3], encodeURIComponent(clip));
    // Other programs on this machine do not know the key: nothing is served to them.
    const good = await fetch(url, { headers: { Range: 'bytes=0-9' } });
    assert.equal(good.status, 206);
    assert.equal((await good.arrayBuffer()).byteLength, 10);
    const wrong = await fetch(`http://127.0.0.1:${m[1]}/not-the-key/${m[3]}`);
    assert.equal(wrong.status, 404);
    const none = await fetch(`http://127.0.0.1:${m[1]}/${m[3]}`);
    assert.equal(none.status, 404);
  });

  await t.test('a video plays and seeks from its media URL', async () => {
    const r = await app.run(`
      const v = document.createElement('video');
      v.muted = true; v.crossOrigin = 'anonymous'; v.preload = 'auto';
      document.body.appendChild(v);
      const once = (name) => new Promise((resolve, reject) => {
        v.addEventListener(name, resolve, { once: true });
        v.addEventListener('error', () => reject('media error ' + (v.error && v.error.code)), { once: true });
      });
      v.src = vantrelHost.mediaUrl(${JSON.stringify(clip)}, 'media');
      await once('loadedmetadata');
      const duration = v.duration;
      v.currentTime = 2.5;
      await once('seeked');
      const c = document.createElement('canvas');
      c.width = v.videoWidth; c.height = v.videoHeight;
      c.getContext('2d').drawImage(v, 0, 0);
      const encoded = c.toDataURL('image/jpeg').startsWith('data:image/jpeg');
      const at = v.currentTime;
      v.remove();
      return { duration, at, width: c.width, height: c.height, encoded };`);
    assert.ok(Math.abs(r.duration - 4) < 0.1, `duration ${r.duration}`);
    assert.ok(Math.abs(r.at - 2.5) < 0.05, `at ${r.at}`);
    assert.deepEqual([r.width, r.height, r.encoded], [320, 240, true]);
  });

  await t.test('the media scheme serves ranges with readable headers and untainted images', async () => {
    const r = await app.run(`
      const url = 'media://localhost/' + encodeURIComponent(${JSON.stringify(photo)});
      const res = await fetch(url, { headers: { Range: 'bytes=0-3' } });
      const head = Array.from(new Uint8Array(await res.arrayBuffer()));
      const img = new Image();
      img.crossOrigin = 'anonymous';
      await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject('image failed'); img.src = url; });
      const c = document.createElement('canvas');
      c.width = img.naturalWidth; c.height = img.naturalHeight;
      c.getContext('2d').drawImage(img, 0, 0);
      const missing = await fetch('media://localhost/' + encodeURIComponent('/no/such/file.jpg'));
      return { status: res.status, range: res.headers.get('Content-Range'), type: res.headers.get('Content-Type'),
               head, size: [img.naturalWidth, img.naturalHeight], pixels: c.toDataURL().length > 100, missing: missing.status };`);
    const size = fs.statSync(photo).size;
    assert.equal(r.status, 206);
    assert.equal(r.range, `bytes 0-3/${size}`);
    assert.equal(r.type, 'image/jpeg');
    assert.deepEqual(r.head.slice(0, 3), [0xff, 0xd8, 0xff]);
    assert.deepEqual(r.size, [64, 48]);
    assert.equal(r.pixels, true);
    assert.equal(r.missing, 404);
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    assert.deepEqual(snapshot(footage), before);
  });
});
