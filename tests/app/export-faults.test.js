// Post folders in the real window when things go wrong: a destination that fills up, a chosen
// folder that goes away in the middle of a run, the page's process killed during a copy, and
// footage names as long as a name may be. After each, no file under a final name differs from its
// source, and the status line names the file and the post that failed.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { STATUS_LOG, startApp, pageRunner, waitFor, tempDir } = require('./harness');
const { windowProcesses, attach } = require('./web_process');
const { snapshot } = require('./footage');

const DONE_TAIL = ". Open a post's folder when it's due and edit its clips in any app.";
const TEMP = /^\.vantrel-[0-9a-f]{16}\.tmp$/;
const goneText = (dir) => `the folder you chose (${dir}) is no longer there: it was moved, removed or its drive went away`;

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// Every entry below dir, by its path below dir: a file's size and hash, or "folder".
function contents(dir) {
  const out = {};
  (function walk(d, rel) {
    for (const name of fs.readdirSync(d)) {
      const p = path.join(d, name), r = rel ? rel + '/' + name : name;
      if (fs.lstatSync(p).isDirectory()) { out[r] = 'folder'; walk(p, r); } else out[r] = { size: fs.statSync(p).size, sha: sha(p) };
    }
  })(dir, '');
  return out;
}

// The footage as files of the given sizes (bytes) and names, with a known pattern each.
function makeFootage(dir, files) {
  fs.mkdirSync(dir, { recursive: true });
  return files.map(([name, size], i) => {
    const file = path.join(dir, name);
    const chunk = Buffer.alloc(Math.min(size, 1 << 20), i + 1);
    const fd = fs.openSync(file, 'w');
    for (let done = 0; done < size; done += chunk.length) fs.writeSync(fd, chunk, 0, Math.min(chunk.length, size - done));
    fs.closeSync(fd);
    return file;
  });
}

// Clip records as the intake leaves them for files, a plan of posts, and the Export step shown;
// statusLog keeps every text the status line is given.
const PLAN = `
  state.clips = args[0].map((abs, id) => ({
    id, key: 'CARD/' + abs.split('/').pop() + '|1', name: abs.split('/').pop(), path: 'CARD/' + abs.split('/').pop(),
    file: { path: abs, name: abs.split('/').pop(), size: 1, lastModified: 0 }, kind: 'video', raw: false,
    date: new Date(2026, 11, 1, 10, id), dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'Other',
    thumb: null, rating: 0, session: 1 }));
  state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
  state.posts = args[1];
  state.selected = null;
  goStep(5);
  ${STATUS_LOG}`;

// Answers the folder dialog with dest, runs the export to its end, gives the status line.
const EXPORT = `
  $('#linkFiles').checked = args[1];
  await vantrelHost.test.queueDialogAnswer(args[0]);
  await exportFolders();
  return $('#status').textContent;`;

// The sources each file under dest stands for, by its name in its post folder ("01_C0001.MP4").
function assertWholeCopies(dest, sources) {
  const byName = Object.fromEntries(sources.map((s) => [path.basename(s), { size: fs.statSync(s).size, sha: sha(s) }]));
  for (const [rel, what] of Object.entries(contents(dest))) {
    const name = path.basename(rel);
    assert.doesNotMatch(name, TEMP, `${rel} was left behind`);
    if (what === 'folder' || name === 'posting-plan.csv') continue;
    assert.deepEqual(what, byName[name.replace(/^\d\d_/, '')], `${rel} is not a whole copy of its source`);
  }
}

test('export faults in the application', async (t) => {
  const root = tempDir('vantrel-export-faults-');
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const app = await startApp();
  t.after(() => app.stop());

  await t.test('a destination that fills up: the failure names the file and the post, and no file is cut short', async (s) => {
    if (process.getuid() !== 0) return s.skip('mounting a small tmpfs as the destination needs root');
    const sources = makeFootage(path.join(root, 'fill', 'CARD'), [['A001.MP4', 300_000], ['big.mp4', 5 << 20], ['A003.MP4', 1000]]);
    const small = path.join(root, 'fill', 'small');
    fs.mkdirSync(small);
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2m', 'tmpfs', small]);
    try {
      // Linked, the footage on another file system: each link falls back to a copy.
      for (const link of [false, true]) {
        const dest = path.join(small, link ? 'linked' : 'copied');
        fs.mkdirSync(dest);
        await app.run(PLAN, sources, [{ id: 1, clipIds: [0, 1, 2], done: false, date: '2026-12-24' },
          { id: 2, clipIds: [2], done: false, date: '2026-12-26' }]);
        assert.equal(await app.run(EXPORT, dest, link),
          'Export stopped after 1: Post 01 - 2026-12-24/02_big.mp4: No space left on device (os error 28)');
        assert.deepEqual(Object.keys(contents(dest)).sort(), ['Post 01 - 2026-12-24', 'Post 01 - 2026-12-24/01_A001.MP4']);
        assertWholeCopies(dest, sources);
        assert.equal(await app.run('return statusLog.some(s => s.startsWith("Exported"));'), false);
        fs.rmSync(dest, { recursive: true });
      }
    } finally {
      execFileSync('umount', ['-l', small]);
    }
  });

  await t.test('the chosen folder renamed away mid-run: nothing is made at its path and no success is reported', async () => {
    const sources = makeFootage(path.join(root, 'moving', 'CARD'),
      Array.from({ length: 40 }, (_, i) => [`C${String(i).padStart(4, '0')}.MP4`, 64 * 1024 + i]));
    const posts = [0, 1, 2, 3].map((p) => ({ id: p + 1, clipIds: Array.from({ length: 10 }, (_, k) => 10 * p + k),
      done: false, date: `2026-12-2${p}` }));
    for (const remade of [false, true]) {
      const dest = path.join(root, 'moving', remade ? 'chosen-remade' : 'chosen');
      const moved = dest + '-moved';
      fs.mkdirSync(dest);
      await app.run(PLAN, sources, posts);
      // The page waits after the fifth file until the folder has been moved.
      await app.run(`
        const invoke = vantrelHost.invoke;
        let n = 0;
        window.paused = false;
        vantrelHost.invoke = async (cmd, a) => {
          const r = await invoke.call(vantrelHost, cmd, a);
          if (cmd === 'export_file' && ++n === 5) await new Promise((go) => { window.paused = go; });
          return r;
        };
        window.restoreInvoke = () => { vantrelHost.invoke = invoke; };
        $('#linkFiles').checked = false;
        await vantrelHost.test.queueDialogAnswer(args[0]);
        window.exported = exportFolders();`, dest);
      await waitFor(() => app.run('return !!window.paused;'), 'the export to reach its fifth file');
      fs.renameSync(dest, moved);
      if (remade) fs.mkdirSync(dest);
      const status = await app.run('window.paused(); await window.exported; restoreInvoke(); return $("#status").textContent;');
      assert.equal(status, `Export stopped after 5: Post 01 - 2026-12-20/06_C0005.MP4: ${goneText(dest)}`);
      if (remade) assert.deepEqual(fs.readdirSync(dest), []);
      else assert.equal(fs.existsSync(dest), false);
      assert.deepEqual(Object.keys(contents(moved)).sort(), ['Post 01 - 2026-12-20',
        ...[0, 1, 2, 3, 4].map((k) => `Post 01 - 2026-12-20/0${k + 1}_C000${k}.MP4`)]);
      assertWholeCopies(moved, sources);
      assert.equal(await app.run('return statusLog.some(s => s.startsWith("Exported"));'), false);
    }
  });

  await t.test('footage names as long as a name may be: one that fits once numbered, one cut to fit', async () => {
    const fits = 'F'.repeat(247) + '.MP4';    // 251 bytes: "01_" makes 254
    const longest = 'É'.repeat(125) + 'x.MOV';  // 255 bytes: cut on a character boundary
    const sources = makeFootage(path.join(root, 'long', 'CARD'), [[fits, 2000], [longest, 3000]]);
    const before = snapshot(path.join(root, 'long', 'CARD'));
    for (const link of [true, false]) {
      const dest = path.join(root, 'long', link ? 'linked' : 'copied');
      fs.mkdirSync(dest);
      await app.run(PLAN, sources, [{ id: 1, clipIds: [0, 1], done: false, date: '2026-12-24' }]);
      assert.equal(await app.run(EXPORT, dest, link), `Exported 1 post folders (2 ${link ? 'linked' : 'copied'})` + DONE_TAIL);
      const post = path.join(dest, 'Post 01 - 2026-12-24');
      const cut = '02_' + 'É'.repeat(124) + '.MOV';  // 3 + 248 + 4 bytes
      assert.deepEqual(fs.readdirSync(post).sort(), ['01_' + fits, cut].sort());
      assert.equal(Buffer.byteLength(cut), 255);
      assert.deepEqual(fs.readFileSync(path.join(post, '01_' + fits)), fs.readFileSync(sources[0]));
      assert.deepEqual(fs.readFileSync(path.join(post, cut)), fs.readFileSync(sources[1]));
      assert.equal(fs.statSync(path.join(post, cut)).ino === fs.statSync(sources[1]).ino, link);
      // The plan names the footage itself.
      assert.ok(fs.readFileSync(path.join(dest, 'posting-plan.csv'), 'utf8').includes(`"CARD/${fits} ; CARD/${longest}"`));
    }
    fs.rmSync(path.join(root, 'long', 'linked'), { recursive: true });  // its links count on the footage
    assert.deepEqual(snapshot(path.join(root, 'long', 'CARD')), before);
  });

  // Last: it ends the page's process, and the window loads the page again.
  await t.test('the page\'s process killed during a copy: the next export into that folder leaves no part of a file', async () => {
    const size = 512 << 20;
    const sources = makeFootage(path.join(root, 'killed', 'CARD'), [['BIG.MP4', size]]);
    const dest = path.join(root, 'killed', 'chosen');
    fs.mkdirSync(dest);
    const plan = [{ id: 1, clipIds: [0], done: false, date: '2026-12-24' }];
    await app.run(PLAN, sources, plan);
    const { web } = windowProcesses(app.home);
    // Killed as soon as the copy's file appears.
    let temp = null;
    const watcher = fs.watch(dest, (event, name) => {
      if (temp || !name || !TEMP.test(name)) return;
      temp = name;
      process.kill(web[0].pid, 'SIGKILL');
    });
    await app.run(`
      $('#linkFiles').checked = false;
      await vantrelHost.test.queueDialogAnswer(args[0]);
      exportFolders();`, dest);
    await waitFor(() => temp, 'the copy to begin');
    watcher.close();
    await waitFor(() => !windowProcesses(app.home).web.some((p) => p.pid === web[0].pid), 'the page\'s process to end');
    const left = fs.statSync(path.join(dest, temp)).size;
    assert.ok(left < size, `the copy ended before the process was killed (${left} bytes)`);
    assert.deepEqual(fs.readdirSync(path.join(dest, 'Post 01 - 2026-12-24')), [], 'nothing under a final name');

    const again = await waitFor(async () => {
      const s = await attach(app.home);
      const ready = await s.driver.executeScript('return document.readyState === "complete" && typeof exportFolders === "function"')
        .catch(() => false);
      if (ready) return s;
      await s.stop();
      return false;
    }, 'a session on the reloaded page', 30000);
    t.after(() => again.stop());
    const run = pageRunner(again.driver);
    await again.driver.manage().setTimeouts({ script: 60000 });
    await run(PLAN, sources, plan);
    assert.equal(await run(EXPORT, dest, false), 'Exported 1 post folders (1 copied)' + DONE_TAIL);
    // The first export's post folder is there, so this one went into a dated folder.
    const dated = fs.readdirSync(dest).filter((n) => n.startsWith('Vantrel export '));
    assert.equal(dated.length, 1);
    assert.deepEqual(Object.keys(contents(dest)).sort(), ['Post 01 - 2026-12-24', dated[0], `${dated[0]}/Post 01 - 2026-12-24`,
      `${dated[0]}/Post 01 - 2026-12-24/01_BIG.MP4`, `${dated[0]}/posting-plan.csv`]);
    assertWholeCopies(dest, sources);
  });
});
