// Files that never answer, at paths the scan listed: one whose open is held (as a stalled
// network mount or an on-access scanner holds it) and a pipe that no one writes to. Their reads
// fail rather than wait, the page answers meanwhile, and the rest of the folder loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');

// Holds every open of the files until released, or for 20 s at most, so that a page stuck in the
// open goes on and fails the test rather than hang it. Gives the reason where the system does not
// allow it.
async function holdOpens(...files) {
  const gate = spawn(path.join(BUILD, 'host/tests/vantrel_open_gate'), ['20', ...files], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve) => {
    let out = '';
    gate.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.trim()); });
    gate.on('error', (e) => resolve('unavailable: ' + e.message));
    gate.on('exit', () => resolve(out.trim() || 'unavailable: the gate ended'));
  });
  const release = () => new Promise((resolve) => {
    if (gate.exitCode !== null || gate.signalCode !== null) return resolve();
    gate.on('exit', resolve);
    gate.stdin.end();
  });
  if (first !== 'held') {
    await release();
    return { why: first };
  }
  return { release };
}

test('files that never answer', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const card = path.join(tempDir('vantrel-stalled-'), 'CARD');
  const put = (src, name) => {
    fs.mkdirSync(card, { recursive: true });
    fs.copyFileSync(path.join(media, 'intake', src), path.join(card, name));
  };
  put('sony.jpg', 'DSC00001.JPG');
  put('dated_fast.mp4', 'C0001.MP4');
  put('apple.jpg', 'IMG_0001.JPG');
  put('nodate.m4v', 'C0002.MP4');
  const held = path.join(card, 'IMG_0001.JPG');
  const pipe = path.join(card, 'C0002.MP4');
  const before = snapshot(card);

  const app = await startApp();
  t.after(() => app.stop());
  const list = await app.run(`return await vantrelHost.invoke('scan_folder', { path: args[0] });`, card);
  assert.equal(list.length, 4);

  // Run first, while no read has met this file system yet: such a read opens on a worker, as
  // every read from a network mount does.
  await t.test('a file whose open never ends fails its read while the page answers', async (t) => {
    const gate = await holdOpens(held);
    if (!gate.release) {
      t.skip(gate.why);
      return;
    }
    try {
      await app.run(`window.heldRead = vantrelHost.invoke('read_range', { path: args[0], start: 0, len: 65536 })
        .then((b) => 'read ' + b.byteLength, (e) => e);`, held);
      // Both of these would wait for the gate if the open held up the page's thread.
      assert.equal(await app.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return document.querySelector('#status') !== null;`), true);
      assert.equal(await app.run('return await heldRead;'), 'the file did not open within a second');
    } finally {
      await gate.release();
    }
    // Once the gate lets go, the file reads as ever.
    assert.equal(await app.run(`return (await vantrelHost.invoke('read_range', { path: args[0], start: 0, len: 3 })).byteLength;`, held), 3);
  });

  await t.test('a clip and a photo whose opens never end: the host\'s decodes are given up while the page answers', async (t) => {
    const clip = path.join(card, 'C0001.MP4'), photo = path.join(card, 'DSC00001.JPG');
    const gate = await holdOpens(clip, photo);
    if (!gate.release) {
      t.skip(gate.why);
      return;
    }
    const DECODE = `
      const file = p => new NativeFile(args[0].find(e => e.path === p));
      const [clip, photo] = await Promise.all([hostClipThumb({ file: file(args[1]), duration: 0 }), hostPhotoPixels(file(args[2]), 320)]);
      return { clip: clip && typeof clip, photo: photo && photo.width };`;
    try {
      // The gate holds for 20 s: an answer well before then was given up on, not waited for.
      const r = await app.run(`hostWaitMs = 1500; const t0 = performance.now();
        try { return { ...await (async () => { ${DECODE} })(), soon: performance.now() - t0 < 10000 }; } finally { hostWaitMs = DECODE_WAIT_MS; }`,
      list, clip, photo);
      assert.deepEqual(r, { clip: null, photo: null, soon: true });
    } finally {
      await gate.release();
    }
    // Once the gate lets go, both are answered as ever (the photo is smaller than a thumbnail: the
    // host leaves it to the page).
    assert.deepEqual(await app.run(DECODE, list, clip, photo), { clip: 'string', photo: null });
    assert.equal(await app.run(`return await invoke('decode_photo', { path: args[0], width: 320 }).then(() => 'decoded', e => String(e.message || e));`, photo),
      'the photo is smaller than the size asked for');
  });

  await t.test('a pipe where the scan listed a file fails its read at once; the folder loads', async (t) => {
    fs.rmSync(pipe);
    execFileSync('mkfifo', [pipe]);
    // A writer comes only after 20 s, so that a page stuck in the pipe's open goes on and fails
    // the test rather than hang it.
    const came = path.join(path.dirname(card), 'writer came');
    const late = spawn('sh', ['-c', 'sleep 20; : > "$1"; while :; do : > "$0"; done', pipe, came], { stdio: 'ignore' });
    t.after(() => late.kill('SIGKILL'));
    const r = await app.run(`
      const read = await vantrelHost.invoke('read_range', { path: args[1], start: 0, len: 16 }).then((b) => 'read ' + b.byteLength, (e) => e);
      await loadFiles(args[0].map((e) => ({ file: new NativeFile(e), path: e.rel })));
      return { read, status: $('#status').textContent, undated: state.clips.filter((c) => !c.dateFromFile).map((c) => c.name) };`,
    list, pipe);
    assert.equal(fs.existsSync(came), false, 'the read waited for a writer');
    assert.equal(r.read, 'Illegal seek (os error 29)');
    assert.equal(r.status, 'Loaded 2 videos and 2 photos · 1 had no shot date, so the file date was used (marked *)');
    assert.deepEqual(r.undated, ['C0002.MP4']);
  });

  await t.test('the footage is unchanged', () => {
    fs.rmSync(pipe);
    const rest = { ...before };
    delete rest['C0002.MP4'];
    assert.deepEqual(snapshot(card), rest);
  });
});
