// Local files for video and image elements in the real window, both ways in: the media scheme
// and the loopback listener that the web view's video player needs.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

test('media in the window', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-media-'), 'Trip 2026');
  fs.mkdirSync(footage);
  const clip = path.join(footage, 'Clip 1.MP4');
  const photo = path.join(footage, 'Photo #1.jpg');
  const withSound = path.join(footage, 'C0002.MP4');
  const moovLast = path.join(footage, 'IMG_0003.MOV');
  fs.copyFileSync(path.join(media, 'clip.mp4'), clip);
  fs.copyFileSync(path.join(media, 'photo.jpg'), photo);
  // A camera-like clip: H.264 and AAC, index up front; and a MOV whose index comes last.
  const sources = ['-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=30', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-t', '6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '30', '-c:a', 'aac', '-shortest'];
  ffmpeg(...sources, '-movflags', '+faststart', withSound);
  ffmpeg(...sources, '-f', 'mov', moovLast);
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

  const videos = [
    ['a short H.264 MP4', clip, 4, [320, 240]],
    ['an H.264 + AAC MP4', withSound, 6, [640, 360]],
    ['a MOV with its index at the end', moovLast, 6, [640, 360]],
  ];
  for (const [label, file, seconds, size] of videos) {
    await t.test(`${label} plays, seeks to the middle and draws onto a canvas that still encodes`, async () => {
      const r = await app.run(`
        const v = document.createElement('video');
        v.muted = true; v.crossOrigin = 'anonymous'; v.preload = 'auto'; v.playsInline = true;
        document.body.appendChild(v);
        const when = (name) => new Promise((resolve, reject) => {
          v.addEventListener(name, resolve, { once: true });
          v.addEventListener('error', () => reject('media error ' + (v.error && v.error.code)), { once: true });
        });
        v.src = vantrelHost.mediaUrl(${JSON.stringify(file)}, 'media');
        await when('loadeddata');
        const ready = v.readyState;
        v.currentTime = v.duration / 2;
        await when('seeked');
        const c = document.createElement('canvas');
        c.width = v.videoWidth; c.height = v.videoHeight;
        c.getContext('2d').drawImage(v, 0, 0);
        const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg'));
        const out = { ready, duration: v.duration, at: v.currentTime, size: [c.width, c.height],
                      blobType: blob && blob.type, blobSize: blob ? blob.size : 0 };
        v.remove();
        return out;`);
      assert.ok(r.ready >= 2, `readyState ${r.ready}`);
      assert.ok(Math.abs(r.duration - seconds) < 0.2, `duration ${r.duration}`);
      assert.deepEqual(r.size, size);
      assert.ok(Math.abs(r.at - r.duration / 2) < 0.1, `at ${r.at}`);
      assert.equal(r.blobType, 'image/jpeg');
      assert.ok(r.blobSize > 1000);
    });
  }

  await t.test('200 concurrent range requests from the page all get their own bytes', async () => {
    const r = await app.run(`
      const url = vantrelHost.mediaUrl(${JSON.stringify(withSound)}, 'media');
      const whole = new Uint8Array(await (await fetch(url)).arrayBuffer());
      const jobs = Array.from({ length: 200 }, (_, i) => {
        const start = (i * 7919) % (whole.length - 64);
        return fetch(url, { headers: { Range: 'bytes=' + start + '-' + (start + 63) } })
          .then((res) => res.arrayBuffer().then((b) => ({ status: res.status, start, bytes: new Uint8Array(b) })));
      });
      let wrong = 0;
      for (const j of await Promise.all(jobs))
        if (j.status !== 206 || j.bytes.length !== 64 || j.bytes.some((b, k) => b !== whole[j.start + k])) wrong++;
      return { size: whole.length, wrong };`);
    assert.equal(r.size, fs.statSync(withSound).size);
    assert.equal(r.wrong, 0);
  });

  await t.test('an image element loads a JPEG from its media URL', async () => {
    const size = await app.run(`
      const img = new Image();
      await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = () => reject('image failed');
        img.src = vantrelHost.mediaUrl(${JSON.stringify(photo)}, 'media'); });
      return [img.naturalWidth, img.naturalHeight];`);
    assert.deepEqual(size, [64, 48]);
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

  await t.test('the media scheme sends a file over 64 MiB whole, and a range that runs to its end', async () => {
    const long = path.join(tempDir('vantrel-media-long-'), 'Long.mp4');
    fs.writeFileSync(long, crypto.randomBytes(66 * 1024 * 1024 + 5));
    const size = fs.statSync(long).size;
    const r = await app.run(`
      const url = 'media://localhost/' + encodeURIComponent(${JSON.stringify(long)});
      const hex = async (buf) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buf)))
        .map(b => b.toString(16).padStart(2, '0')).join('');
      const whole = await fetch(url);
      const wholeBody = await whole.arrayBuffer();
      const rest = await fetch(url, { headers: { Range: 'bytes=1000000-' } });
      const restBody = await rest.arrayBuffer();
      return { status: whole.status, length: whole.headers.get('Content-Length'), got: wholeBody.byteLength,
               sha: await hex(wholeBody), restStatus: rest.status, restRange: rest.headers.get('Content-Range'),
               restGot: restBody.byteLength, restSha: await hex(restBody) };`);
    const bytes = fs.readFileSync(long);
    const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
    assert.equal(r.status, 200);
    assert.equal(r.length, String(size));
    assert.equal(r.got, size);
    assert.equal(r.sha, sha(bytes));
    assert.equal(r.restStatus, 206);
    assert.equal(r.restRange, `bytes 1000000-${size - 1}/${size}`);
    assert.equal(r.restGot, size - 1000000);
    assert.equal(r.restSha, sha(bytes.subarray(1000000)));
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    assert.deepEqual(snapshot(footage), before);
  });
});
