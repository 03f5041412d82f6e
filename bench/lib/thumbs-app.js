// thumbs-photo-app: 320-px thumbnails of 24-megapixel JPEGs made by the page in the real app
// (the automation build, under Xvfb) from the files on disk, three at a time as the page's queue
// makes them, against vipsthumbnail on the same files in the same run. Per thumbnail, median of
// the rounds; the rounds alternate between the two sides.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, BUILD } = require('../../tests/app/harness');
const { makePhoto24 } = require('./camera-media');
const { median } = require('./stats');

const N = 8;
const ROUNDS = 5;

function makePhotos() {
  const dir = path.join(BUILD, 'bench-thumbs-photos');
  fs.mkdirSync(dir, { recursive: true });
  for (let k = 0; k < N; k++) {
    const f = path.join(dir, `IMG_${1000 + k}.jpg`);
    if (!fs.existsSync(f)) { makePhoto24(f + '.tmp.jpg', k); fs.renameSync(f + '.tmp.jpg', f); }
  }
  return dir;
}

(async () => {
  const dir = makePhotos();
  const photos = fs.readdirSync(dir).filter((n) => /^IMG_\d+\.jpg$/.test(n)).sort().map((n) => path.join(dir, n));
  const out = fs.mkdtempSync(path.join(BUILD, 'bench-vips-'));
  const app = await startApp();
  try {
    await app.run(`
      const entries = await invoke('scan_folder', { path: args[0] });
      window.benchClips = entries.filter(e => /^IMG_\\d+\\.jpg$/.test(e.name)).sort((a, b) => (a.name < b.name ? -1 : 1))
        .map((e, k) => ({ id: k, key: e.path, name: e.name, kind: 'photo', raw: false, jpegs: [], orient: 1, file: new NativeFile(e) }));`, dir);
    const ours = [];
    const peer = [];
    for (let round = 0; round < ROUNDS; round++) {
      ours.push(await app.run(`
        const clips = benchClips;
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
        return (performance.now() - t0) / clips.length;`));
      const t0 = process.hrtime.bigint();
      execFileSync('vipsthumbnail', [...photos, '--size', '320x', '-o', path.join(out, '%s.jpg[Q=75]')]);
      peer.push(Number(process.hrtime.bigint() - t0) / 1e6 / photos.length);
    }
    console.error(`thumbs-photo-app: ours ${ours.map((v) => v.toFixed(0)).join(' ')} ms, vipsthumbnail ${peer.map((v) => v.toFixed(0)).join(' ')} ms`);
    const o = median(ours), p = median(peer);
    console.log(`thumbs-photo-app: ${o.toFixed(1)} ms (peer vipsthumbnail ${p.toFixed(1)} ms, ratio ${(o / p).toFixed(2)}, target <= 1.5) ` +
      `(per thumbnail, three at a time; ${N} photos of 24 MP, median of ${ROUNDS} rounds)`);
  } finally {
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
    fs.rmSync(out, { recursive: true, force: true });
  }
})().catch((e) => { console.error('thumbs-photo-app: not measured:', e && e.stack || e); process.exitCode = 0; });
