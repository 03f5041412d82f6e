// An MP4 whose movie box holds millions of empty boxes, in the real window: the walk stops at its
// bound after reading a block, and a real clip beside it keeps its date and length.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

// ftyp, then a 64 MiB moov: `empty` 8-byte free boxes before its movie header.
function boxHeavy(empty) {
  const ftyp = Buffer.from('00000014667479706973736f6d00000000', 'hex');
  const mvhd = Buffer.alloc(108);
  mvhd.writeUInt32BE(108, 0);
  mvhd.write('mvhd', 4, 'latin1');
  mvhd.writeUInt32BE(1, 20);   // timescale
  mvhd.writeUInt32BE(9, 24);   // duration
  const moov = Buffer.alloc(8 + empty * 8 + mvhd.length);
  moov.writeUInt32BE(moov.length, 0);
  moov.write('moov', 4, 'latin1');
  const free = Buffer.from('0000000866726565', 'hex');
  free.copy(moov, 8);
  // Doubling copies of the first empty box fill the run.
  for (let have = 8; have < empty * 8; have *= 2) moov.copy(moov, 8 + have, 8, 8 + Math.min(have, empty * 8 - have));
  mvhd.copy(moov, 8 + empty * 8);
  return Buffer.concat([ftyp, moov]);
}

test('a box-heavy MP4 is walked only as far as the bound', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const footage = path.join(tempDir('vantrel-boxes-'), 'Boxes');
  fs.mkdirSync(footage);
  fs.writeFileSync(path.join(footage, 'crafted.mp4'), boxHeavy(8e6));
  fs.copyFileSync(path.join(media, 'intake', 'dated_fast.mp4'), path.join(footage, 'real.mp4'));
  const before = snapshot(footage);

  const app = await startApp();
  t.after(() => app.stop());
  const r = await app.run(`
    const read = {};
    const call = invoke;
    window.invoke = (cmd, a) => {
      if (cmd === 'read_range') { const n = String(a.path).split('/').pop(); read[n] = (read[n] || 0) + a.len; }
      return call(cmd, a);
    };
    window.queueThumbs = async () => {};  // only the reading of the folder is looked at here
    await loadFolderPath(args[0]);
    window.invoke = call;
    return { status: $('#status').textContent, read,
      clips: state.clips.map(c => [c.name, c.duration, c.dateFromFile]).sort() };`, footage);
  assert.match(r.status, /^Loaded 2 videos and 0 photos/);
  const [crafted, real] = r.clips;
  assert.deepEqual(crafted, ['crafted.mp4', 0, false]);
  assert.equal(real[0], 'real.mp4');
  assert.ok(real[1] > 0 && real[2] === true, JSON.stringify(real));
  assert.ok(r.read['crafted.mp4'] <= 32768, JSON.stringify(r.read));
  assert.deepEqual(snapshot(footage), before);
});
