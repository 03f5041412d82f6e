// Post folders in the real window: the host's dialog, path_exists, export_file and write_text.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { STATUS_LOG, startApp, tempDir, waitFor } = require('./harness');
const { snapshot } = require('./footage');

const DONE_TAIL = ". Open a post's folder when it's due and edit its clips in any app.";

test('export of post folders in the application', async (t) => {
  const root = tempDir('vantrel-export-');
  const card = path.join(root, 'CARD');
  fs.mkdirSync(path.join(card, 'DCIM'), { recursive: true });
  // A second footage folder on another file system, where a hard link cannot reach.
  const shm = fs.mkdtempSync('/dev/shm/vantrel-export-');
  const other = path.join(shm, 'SD');
  fs.mkdirSync(other);
  t.after(() => { fs.rmSync(shm, { recursive: true, force: true }); fs.rmSync(root, { recursive: true, force: true }); });

  const sources = [
    [path.join(card, 'DCIM/IMG_0420.MOV'), 0o640, 'CARD/DCIM/IMG_0420.MOV'],
    [path.join(card, 'DCIM/DSC_0001.JPG'), 0o604, 'CARD/DCIM/DSC_0001.JPG'],
    [path.join(card, 'C0001.MP4'), 0o600, 'CARD/C0001.MP4'],
    [path.join(other, 'C0002.MP4'), 0o644, 'SD/C0002.MP4'],
  ];
  sources.forEach(([file, mode], i) => {
    fs.writeFileSync(file, crypto.randomBytes(4096 * (i + 1) + i));
    fs.chmodSync(file, mode);
    fs.utimesSync(file, 1_600_000_000 + i, 1_600_000_000 + i);
  });
  const before = [snapshot(card), snapshot(other)];

  const app = await startApp();
  t.after(() => app.stop());

  // Clip records as the intake leaves them; the export reads each file's absolute path.
  const setPlan = (posts) => app.run(`
    state.clips = ${JSON.stringify(sources.map(([p, , rel]) => [p, rel]))}.map(([abs, rel], id) => ({
      id, key: rel + '|1', name: abs.split('/').pop(), path: rel,
      file: { path: abs, name: abs.split('/').pop(), size: 1, lastModified: 0 },
      kind: /\\.(mp4|mov)$/i.test(abs) ? 'video' : 'photo', raw: false, date: new Date(2026, 11, 1, 10, id),
      dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'Other', thumb: null, rating: 0, session: 1 }));
    state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
    state.posts = args[0];
    state.selected = null;
    goStep(5);
    ${STATUS_LOG}`, posts);

  // A folder as the chooser gives it: one that exists.
  const chosen = (...parts) => {
    const dir = path.join(root, ...parts);
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  };

  // Answers the folder dialog with dest (or null), runs the export to its end, gives the status line.
  const exportTo = (dest, link) => app.run(`
    $('#linkFiles').checked = args[1];
    await vantrelHost.test.queueDialogAnswer(args[0]);
    await exportFolders();
    return $('#status').textContent;`, dest, link);

  const plan = [
    { id: 1, clipIds: [1], done: true, date: '2026-12-20' },
    { id: 2, clipIds: [0, 1], done: false, date: '2026-12-24' },
    { id: 3, clipIds: [], done: false, date: '2026-12-26' },
    { id: 4, clipIds: [2], done: false, date: '2026-12-28', reedit: true },
  ];
  const csv = [
    '"Post","Date","Posted","Clips"',
    '"1","2026-12-20","yes","CARD/DCIM/DSC_0001.JPG"',
    '"2","2026-12-24","no","CARD/DCIM/IMG_0420.MOV ; CARD/DCIM/DSC_0001.JPG"',
    '"3","2026-12-26","no",""',
    '"4","2026-12-28","no","CARD/C0001.MP4"',
  ].join('\n');
  const placed = (dest) => [
    [path.join(dest, 'Post 02 - 2026-12-24/01_IMG_0420.MOV'), sources[0][0]],
    [path.join(dest, 'Post 02 - 2026-12-24/02_DSC_0001.JPG'), sources[1][0]],
    [path.join(dest, 'Post 04 - 2026-12-28 (re-edit)/01_C0001.MP4'), sources[2][0]],
  ];

  await t.test('ticked: hard links of the sources, counted as linked; every exported post offers its folder', async () => {
    const dest = chosen('out-link');
    const links = sources.map(([p]) => fs.statSync(p).nlink);
    await setPlan(plan);
    assert.equal(await exportTo(dest, true), 'Exported 2 post folders (3 linked)' + DONE_TAIL);
    for (const [target, src] of placed(dest)) {
      assert.equal(fs.statSync(target).ino, fs.statSync(src).ino, target);
    }
    // IMG_0420 and C0001 once each, DSC_0001 once (its posted post is not exported).
    assert.deepEqual(sources.map(([p]) => fs.statSync(p).nlink), [links[0] + 1, links[1] + 1, links[2] + 1, links[3]]);
    assert.deepEqual(fs.readdirSync(dest).sort(), ['Post 02 - 2026-12-24', 'Post 04 - 2026-12-28 (re-edit)', 'posting-plan.csv']);
    assert.equal(fs.readFileSync(path.join(dest, 'posting-plan.csv'), 'utf8'), csv);
    const r = await app.run(`return { folders: state.posts.map(p => p.folder || null),
      buttons: Array.from(document.querySelectorAll('#posts [data-act="openfolder"]')).map(b => b.closest('[data-pid]').dataset.pid),
      root: localStorage.getItem('kx-export-root') };`);
    assert.deepEqual(r.folders, [null,
      { name: 'Post 02 - 2026-12-24', dir: dest + '/Post 02 - 2026-12-24' }, null,
      { name: 'Post 04 - 2026-12-28 (re-edit)', dir: dest + '/Post 04 - 2026-12-28 (re-edit)' }]);
    assert.deepEqual(r.buttons, ['2', '4']);
    assert.equal(r.root, dest);
  });

  await t.test('the count is shown once a frame while files come back, and never after the result', async () => {
    // Each answer (and the plan file's) held for two frames, or given as it comes.
    const exportHeld = (dest, held) => app.run(`
      const invoke = vantrelHost.invoke;
      const frame = () => new Promise((go) => requestAnimationFrame(go));
      vantrelHost.invoke = async (cmd, a) => {
        const r = await invoke.call(vantrelHost, cmd, a);
        if (args[1] && cmd !== 'path_exists') { await frame(); await frame(); }
        return r;
      };
      try {
        $('#linkFiles').checked = true;
        await vantrelHost.test.queueDialogAnswer(args[0]);
        await exportFolders();
      } finally {
        vantrelHost.invoke = invoke;
      }
      await frame(); await frame(); await frame();
      return statusLog.slice();`, dest, held);
    await setPlan(plan);
    const slow = await exportHeld(chosen('out-slow'), true);
    assert.deepEqual(slow, ['Exporting… 1 of 3', 'Exporting… 2 of 3', 'Exporting… 3 of 3',
      'Exported 2 post folders (3 linked)' + DONE_TAIL]);
    await setPlan(plan);
    const fast = await exportHeld(chosen('out-fast'), false);
    assert.equal(fast[fast.length - 1], 'Exported 2 post folders (3 linked)' + DONE_TAIL);
    for (const text of fast.slice(0, -1)) assert.match(text, /^Exporting… [123] of 3$/);
  });

  await t.test('unticked: copies with the sources\' bytes and permission bits, counted as copied', async () => {
    const dest = chosen('out-copy');
    const links = sources.map(([p]) => fs.statSync(p).nlink);
    await setPlan(plan);
    assert.equal(await exportTo(dest, false), 'Exported 2 post folders (3 copied)' + DONE_TAIL);
    for (const [target, src] of placed(dest)) {
      const a = fs.statSync(target), b = fs.statSync(src);
      assert.notEqual(a.ino, b.ino, target);
      assert.equal(a.mode & 0o7777, b.mode & 0o7777, target);
      assert.deepEqual(fs.readFileSync(target), fs.readFileSync(src), target);
    }
    assert.deepEqual(sources.map(([p]) => fs.statSync(p).nlink), links);
    assert.equal(fs.readFileSync(path.join(dest, 'posting-plan.csv'), 'utf8'), csv);

    // Again into the same place: the first export's folders are there, so this one is dated.
    assert.equal(await exportTo(dest, false), 'Exported 2 post folders (3 copied)' + DONE_TAIL);
    const dated = fs.readdirSync(dest).filter((n) => n.startsWith('Vantrel export '));
    assert.equal(dated.length, 1);
    assert.match(dated[0], /^Vantrel export \d{4}-\d\d-\d\d \d\d\.\d\d$/);
    const inner = path.join(dest, dated[0]);
    assert.deepEqual(fs.readdirSync(inner).sort(), ['Post 02 - 2026-12-24', 'Post 04 - 2026-12-28 (re-edit)', 'posting-plan.csv']);
    for (const [target, src] of placed(inner)) assert.deepEqual(fs.readFileSync(target), fs.readFileSync(src));
    assert.equal(await app.run(`return state.posts[1].folder.dir;`), inner + '/Post 02 - 2026-12-24');
  });

  await t.test('links across file systems: both counts, linked first', async () => {
    const dest = chosen('out-mixed');
    await setPlan([{ id: 1, clipIds: [3, 0], done: false, date: '2027-01-05' }]);
    assert.equal(await exportTo(dest, true), 'Exported 1 post folders (1 linked, 1 copied)' + DONE_TAIL);
    const folder = path.join(dest, 'Post 01 - 2027-01-05');
    assert.notEqual(fs.statSync(path.join(folder, '01_C0002.MP4')).ino, fs.statSync(sources[3][0]).ino);
    assert.deepEqual(fs.readFileSync(path.join(folder, '01_C0002.MP4')), fs.readFileSync(sources[3][0]));
    assert.equal(fs.statSync(path.join(folder, '02_IMG_0420.MOV')).ino, fs.statSync(sources[0][0]).ino);
  });

  await t.test('a destination whose name holds a backslash gets the post folders inside it', async () => {
    const dest = chosen('out\\with\\backslashes');
    await setPlan([{ id: 1, clipIds: [0], done: false, date: '2027-01-05' }]);
    assert.equal(await exportTo(dest, true), 'Exported 1 post folders (1 linked)' + DONE_TAIL);
    assert.deepEqual(fs.readdirSync(dest).sort(), ['Post 01 - 2027-01-05', 'posting-plan.csv']);
    assert.equal(fs.statSync(path.join(dest, 'Post 01 - 2027-01-05/01_IMG_0420.MOV')).ino, fs.statSync(sources[0][0]).ino);
    assert.equal(await app.run(`return state.posts[0].folder.dir;`), dest + '/Post 01 - 2027-01-05');
    assert.deepEqual(fs.readdirSync(root).filter((n) => n.startsWith('out\\')), ['out\\with\\backslashes']);
  });

  await t.test('a cancelled dialog writes nothing and says nothing', async () => {
    await setPlan(plan);
    const r = await app.run(`
      status('before');
      await vantrelHost.test.queueDialogAnswer(null);
      await exportFolders();
      return [$('#status').textContent, state.posts.map(p => p.folder || null)];`);
    assert.deepEqual(r, ['before', [null, null, null, null]]);
  });

  await t.test('a destination that cannot be written stops the run with the host\'s error text, naming the item', async () => {
    const dest = path.join(root, 'out-blocked');
    fs.mkdirSync(dest);
    // A file where the second post's folder must go: no clash, but no folder can be made there.
    fs.writeFileSync(path.join(dest, 'Post 04 - 2026-12-28 (re-edit)'), 'in the way');
    await setPlan(plan);
    assert.equal(await exportTo(dest, false),
      'Export stopped after 2: Post 04 - 2026-12-28 (re-edit)/01_C0001.MP4: File exists (os error 17)');
    assert.deepEqual(fs.readdirSync(dest).sort(), ['Post 02 - 2026-12-24', 'Post 04 - 2026-12-28 (re-edit)']);
    const r = await app.run(`return [statusLog.some(s => s.startsWith('Exported')), state.posts.map(p => p.folder ? p.folder.name : null)];`);
    assert.deepEqual(r, [false, [null, 'Post 02 - 2026-12-24', null, 'Post 04 - 2026-12-28 (re-edit)']]);

    // A destination that is a file: nothing can be written at all.
    const file = path.join(root, 'not-a-folder');
    fs.writeFileSync(file, 'x');
    await setPlan(plan);
    assert.equal(await exportTo(file, true),
      'Export stopped after 0: Post 02 - 2026-12-24/01_IMG_0420.MOV: Not a directory (os error 20)');

    // A chosen folder that is gone by the time the export begins is never made.
    const gone = path.join(root, 'out-gone', 'inner');
    await setPlan(plan);
    assert.equal(await exportTo(gone, true), 'Export stopped after 0: Post 02 - 2026-12-24/01_IMG_0420.MOV: ' +
      `the folder you chose (${gone}) is no longer there: it was moved, removed or its drive went away`);
    assert.equal(fs.existsSync(path.join(root, 'out-gone')), false);
  });

  await t.test('a date that would lead out of the destination is refused before anything is written', async () => {
    const dest = path.join(root, 'out-guard', 'inner');
    await setPlan([{ id: 1, clipIds: [0], done: false, date: '../../escaped' }]);
    assert.equal(await exportTo(dest, false), 'Export stopped after 0: Unsafe name for an export: Post 01 - ../../escaped');
    assert.equal(fs.existsSync(path.join(root, 'escaped')), false);
    assert.equal(fs.existsSync(path.join(root, 'out-guard')), false);
  });

  await t.test('clearing the plan waits for the host\'s message box', async () => {
    await setPlan(plan);
    const r = await app.run(`
      await vantrelHost.test.queueDialogAnswer('cancel');
      await clearPlan();
      const kept = state.posts.length;
      await vantrelHost.test.queueDialogAnswer('ok');
      await clearPlan();
      return [kept, state.posts.length, state.selected, $('#exportSummary b').textContent];`);
    assert.deepEqual(r, [4, 0, null, 'Nothing yet']);
  });

  // Links planted in and around the chosen folder: none is written through or followed out of it.
  const outside = path.join(root, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'keep.txt'), 'not the export\'s');
  const footageState = () => sources.map(([p]) => {
    const st = fs.lstatSync(p, { bigint: true });
    return { p, size: st.size, mtimeNs: st.mtimeNs, nlink: st.nlink, sha: crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex') };
  });
  // The dated folder the export will pick: this minute's name, or the next one's if the minute turns.
  const datedNames = () => [0, 60_000].map((ms) => {
    const d = new Date(Date.now() + ms), pad = (n) => String(n).padStart(2, '0');
    return `Vantrel export ${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}.${pad(d.getMinutes())}`;
  });
  const LINK_TAIL = ' is a link; the export writes only into real folders inside the folder you chose';

  await t.test('links at the names the export writes are replaced, never written through', async () => {
    for (const link of [false, true]) {
      const dest = path.join(root, link ? 'out-names-link' : 'out-names-copy');
      fs.mkdirSync(dest);
      // The plan's name linked to a footage file; a real post folder makes the export use a dated
      // folder, whose file name is a dangling link out of the chosen folder.
      fs.symlinkSync(sources[2][0], path.join(dest, 'posting-plan.csv'));
      fs.mkdirSync(path.join(dest, 'Post 02 - 2026-12-24'));
      for (const dated of datedNames()) {
        fs.mkdirSync(path.join(dest, dated, 'Post 02 - 2026-12-24'), { recursive: true });
        fs.symlinkSync(path.join(outside, 'ghost.MOV'), path.join(dest, dated, 'Post 02 - 2026-12-24/01_IMG_0420.MOV'));
        fs.symlinkSync(path.join(outside, 'ghost.csv'), path.join(dest, dated, 'posting-plan.csv'));
      }
      const footage = footageState(), around = snapshot(outside);
      await setPlan(plan);
      assert.equal(await exportTo(dest, link), `Exported 2 post folders (3 ${link ? 'linked' : 'copied'})` + DONE_TAIL);
      const inner = await app.run('return state.posts[1].folder.dir;');
      assert.equal(path.dirname(path.dirname(inner)), dest);
      const target = path.join(inner, '01_IMG_0420.MOV');
      assert.ok(fs.lstatSync(target).isFile());
      assert.deepEqual(fs.readFileSync(target), fs.readFileSync(sources[0][0]));
      assert.equal(fs.readFileSync(path.join(path.dirname(inner), 'posting-plan.csv'), 'utf8'), csv);
      // The link at the first name is still there; the dated folder's plan replaced its link.
      assert.equal(fs.readlinkSync(path.join(dest, 'posting-plan.csv')), sources[2][0]);
      assert.ok(fs.lstatSync(path.join(path.dirname(inner), 'posting-plan.csv')).isFile());
      assert.deepEqual(snapshot(outside), around);
      // Linked: the three placed files are new links to the footage, and nothing else changed.
      const linksMade = link ? [1, 1, 1, 0] : [0, 0, 0, 0];
      assert.deepEqual(footageState(), footage.map((f, i) => ({ ...f, nlink: f.nlink + BigInt(linksMade[i]) })));
    }

    // The plan's name linked to a footage file, written straight into the chosen folder.
    const dest = path.join(root, 'out-plan-link');
    fs.mkdirSync(dest);
    fs.symlinkSync(sources[0][0], path.join(dest, 'posting-plan.csv'));
    const footage = footageState();
    await setPlan(plan);
    assert.equal(await exportTo(dest, false), 'Exported 2 post folders (3 copied)' + DONE_TAIL);
    assert.ok(fs.lstatSync(path.join(dest, 'posting-plan.csv')).isFile());
    assert.equal(fs.readFileSync(path.join(dest, 'posting-plan.csv'), 'utf8'), csv);
    assert.deepEqual(footageState(), footage);
  });

  await t.test('a dated or post folder that is a link stops the run there, writing nothing outside', async () => {
    // The dated folder is a link to a folder outside.
    let dest = path.join(root, 'out-dated-link');
    fs.mkdirSync(path.join(dest, 'Post 02 - 2026-12-24'), { recursive: true });
    for (const dated of datedNames()) fs.symlinkSync(outside, path.join(dest, dated));
    let footage = footageState(), around = snapshot(outside);
    await setPlan(plan);
    let status = await exportTo(dest, true);
    assert.match(status, /^Export stopped after 0: /);
    assert.ok(datedNames().some((d) =>
      status === `Export stopped after 0: ${d}/Post 02 - 2026-12-24/01_IMG_0420.MOV: ${path.join(dest, d)}${LINK_TAIL}`), status);
    assert.deepEqual(snapshot(outside), around);
    assert.deepEqual(footageState(), footage);

    // A post folder in the dated folder is a link: the post before it is exported, then the run stops.
    dest = path.join(root, 'out-post-link');
    fs.mkdirSync(path.join(dest, 'Post 02 - 2026-12-24'), { recursive: true });
    for (const dated of datedNames()) {
      fs.mkdirSync(path.join(dest, dated));
      fs.symlinkSync(outside, path.join(dest, dated, 'Post 04 - 2026-12-28 (re-edit)'));
    }
    footage = footageState();
    around = snapshot(outside);
    await setPlan(plan);
    status = await exportTo(dest, false);
    const inner = path.dirname(await app.run('return state.posts[1].folder.dir;'));
    assert.equal(status, `Export stopped after 2: ${path.basename(inner)}/Post 04 - 2026-12-28 (re-edit)/01_C0001.MP4: ` +
      `${path.join(inner, 'Post 04 - 2026-12-28 (re-edit)')}${LINK_TAIL}`);
    assert.deepEqual(fs.readdirSync(path.join(inner, 'Post 02 - 2026-12-24')).sort(), ['01_IMG_0420.MOV', '02_DSC_0001.JPG']);
    assert.equal(fs.existsSync(path.join(inner, 'posting-plan.csv')), false);
    assert.deepEqual(snapshot(outside), around);
    assert.deepEqual(footageState(), footage);
    assert.equal(await app.run(`return statusLog.some(s => s.startsWith('Exported'));`), false);
  });

  await t.test('the chosen folder may itself be a link', async () => {
    const real = path.join(root, 'disk', 'exports');
    fs.mkdirSync(real, { recursive: true });
    const dest = path.join(root, 'out-chosen-link');
    fs.symlinkSync(real, dest);
    await setPlan(plan);
    assert.equal(await exportTo(dest, true), 'Exported 2 post folders (3 linked)' + DONE_TAIL);
    for (const [target, src] of placed(real)) assert.equal(fs.statSync(target).ino, fs.statSync(src).ino, target);
    assert.equal(fs.readFileSync(path.join(real, 'posting-plan.csv'), 'utf8'), csv);
    assert.equal(await app.run('return state.posts[1].folder.dir;'), dest + '/Post 02 - 2026-12-24');
  });

  await t.test('after the page loads again, links are still answered and counted as linked', async () => {
    await setPlan(plan);
    assert.equal(await exportTo(chosen('out-before-reload'), true), 'Exported 2 post folders (3 linked)' + DONE_TAIL);
    await app.run('location.reload();').catch(() => {});
    await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && typeof exportFolders === "function"'),
      'the page again');
    await setPlan(plan);
    assert.equal(await exportTo(chosen('out-after-reload'), true), 'Exported 2 post folders (3 linked)' + DONE_TAIL);
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    assert.deepEqual([snapshot(card), snapshot(other)], before);
  });
});
