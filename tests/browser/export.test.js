// Post folders in a browser: the folder picker answers with a real directory of the
// origin-private file system, and the footage is real files on disk, read through a file input.
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { test, expect } = require('@playwright/test');
const { snapshot } = require('../app/footage');

const FOOTAGE = ['Trip/day1/IMG_0420.MOV', 'Trip/day1/DSC_0001.JPG', 'Trip/day2/C0001.MP4', 'Trip/day2/IMG_0421.HEIC'];
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

const made = [];
test.afterAll(() => { for (const dir of made) fs.rmSync(dir, { recursive: true, force: true }); });

// A footage folder on disk; one clip is a few MiB so that copies run through many stream chunks.
function makeFootage() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-export-'));
  made.push(root);
  FOOTAGE.forEach((rel, i) => {
    const file = path.join(root, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, crypto.randomBytes(i === 2 ? 3 * 1024 * 1024 + 17 : 1000 + i));
    fs.utimesSync(file, 1_700_000_000 + i, 1_700_000_000 + i);
  });
  const before = snapshot(path.join(root, 'Trip'));
  return { root, before, bytes: (rel) => fs.readFileSync(path.join(root, rel)) };
}

// The picker answers with the folder "dest" of the origin-private file system unless a test
// replaces window.pickDest.
async function openPage(page) {
  await page.addInitScript(() => {
    window.pickCalls = 0;
    window.pickDest = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('dest', { create: true });
    window.showDirectoryPicker = async (opts) => { pickCalls++; window.pickOpts = opts; return window.pickDest(); };
  });
  await page.goto('/index.html');
  // Every text the status line is given, also those replaced before anything is drawn.
  await page.evaluate(() => {
    window.statusLog = [];
    const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
    Object.defineProperty($('#status'), 'textContent', {
      get() { return text.get.call(this); },
      set(v) { statusLog.push(v); text.set.call(this, v); },
    });
  });
}

// Loads the footage files as the browser's own file objects and puts full clip records into the state.
async function loadFootage(page, footage) {
  await page.evaluate(() => {
    const input = document.createElement('input');
    Object.assign(input, { type: 'file', multiple: true, id: 'footageIn', hidden: true });
    document.body.append(input);
  });
  await page.setInputFiles('#footageIn', FOOTAGE.map((rel) => path.join(footage.root, rel)));
  await page.evaluate((rels) => {
    const files = Array.from($('#footageIn').files);
    $('#footageIn').remove();
    state.clips = files.map((file, id) => ({
      id, key: rels[id] + '|' + file.size, name: file.name, path: rels[id], file,
      kind: /\.(mp4|mov)$/i.test(file.name) ? 'video' : 'photo', raw: false,
      date: new Date(2026, 11, 1, 10, id), dateFromFile: true, duration: 0, jpegs: [], orient: 1,
      camera: 'Other', thumb: null, rating: 0, session: 1,
    }));
    state.byId = Object.fromEntries(state.clips.map((c) => [c.id, c]));
  }, FOOTAGE);
}

async function setPosts(page, posts) {
  await page.evaluate((posts) => { state.posts = posts; state.selected = null; goStep(5); }, posts);
}

// Every file under "dest": relative path -> sha256 of its bytes (folders end in "/").
async function readDest(page) {
  return page.evaluate(async () => {
    const out = {};
    async function walk(dir, prefix) {
      for await (const [name, h] of dir.entries()) {
        if (h.kind === 'directory') { out[prefix + name + '/'] = true; await walk(h, prefix + name + '/'); continue; }
        const buf = await (await h.getFile()).arrayBuffer();
        out[prefix + name] = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buf)))
          .map((b) => b.toString(16).padStart(2, '0')).join('');
      }
    }
    await walk(await (await navigator.storage.getDirectory()).getDirectoryHandle('dest', { create: true }), '');
    return out;
  });
}

const readDestText = (page, rel) => page.evaluate(async (rel) => {
  let dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('dest');
  const parts = rel.split('/');
  for (const p of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(p);
  return (await dir.getFileHandle(parts.at(-1))).getFile().then((f) => f.text());
}, rel);

// Writes a file under "dest" before an export, to stand in for what an earlier run left.
const putDest = (page, rel, text, asFolder = false) => page.evaluate(async ({ rel, text, asFolder }) => {
  let dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('dest', { create: true });
  const parts = rel.split('/');
  for (const p of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(p, { create: true });
  if (asFolder) { await dir.getDirectoryHandle(parts.at(-1), { create: true }); return; }
  const w = await (await dir.getFileHandle(parts.at(-1), { create: true })).createWritable();
  await w.write(text);
  await w.close();
}, { rel, text, asFolder });

// Runs one export to its end and gives the status line it left.
const exportNow = async (page) => {
  await page.evaluate(() => exportFolders());
  return page.textContent('#status');
};

const DONE_TEXT = " post folders. Open a post's folder when it's due and edit its clips in any app.";

test('names of post folders, files and the dated export folder', async ({ page }) => {
  await page.goto('/index.html');
  await page.clock.setFixedTime(new Date(2026, 11, 24, 9, 5, 59));
  const names = await page.evaluate(() => [
    postFolderName({ date: '2026-12-24' }, 2),
    postFolderName({ date: '2026-12-24', reedit: true }, 0),
    postFolderName({}, 8),
    postFolderName({ reedit: true }, 9),
    postFolderName({ date: '2027-01-02' }, 122),
    exportFolderName(),
  ]);
  expect(names).toEqual([
    'Post 03 - 2026-12-24', 'Post 01 - 2026-12-24 (re-edit)', 'Post 09', 'Post 10 (re-edit)',
    'Post 123 - 2027-01-02', 'Vantrel export 2026-12-24 09.05',
  ]);
});

test('exports each open post with items: numbered folders, streamed copies with the sources\' bytes, the CSV beside them', async ({ page }) => {
  const footage = makeFootage();
  await openPage(page);
  await loadFootage(page, footage);
  await setPosts(page, [
    { id: 1, clipIds: [3], done: true, date: '2026-12-20' },
    { id: 2, clipIds: [0, 1], done: false, date: '2026-12-24' },
    { id: 3, clipIds: [], done: false, date: '2026-12-26' },
    { id: 4, clipIds: [2], done: false, date: '2026-12-28', reedit: true },
  ]);
  // A copy that read a whole clip into memory would go through one of these.
  await page.evaluate(() => {
    window.wholeReads = {};
    for (const m of ['arrayBuffer', 'text', 'bytes']) {
      wholeReads[m] = Blob.prototype[m];
      Blob.prototype[m] = () => Promise.reject(new Error('read whole'));
    }
  });
  await page.click('#exportBtn');
  await page.waitForFunction(() => /^Export/.test($('#status').textContent) && !/^Exporting/.test($('#status').textContent));
  expect(await page.textContent('#status')).toBe('Exported 2' + DONE_TEXT);
  await page.evaluate(() => Object.assign(Blob.prototype, wholeReads));
  expect(await page.evaluate(() => window.pickOpts)).toEqual({ mode: 'readwrite' });

  const csv = [
    '"Post","Date","Posted","Clips"',
    '"1","2026-12-20","yes","Trip/day2/IMG_0421.HEIC"',
    '"2","2026-12-24","no","Trip/day1/IMG_0420.MOV ; Trip/day1/DSC_0001.JPG"',
    '"3","2026-12-26","no",""',
    '"4","2026-12-28","no","Trip/day2/C0001.MP4"',
  ].join('\n');
  expect(await readDest(page)).toEqual({
    'Post 02 - 2026-12-24/': true,
    'Post 02 - 2026-12-24/01_IMG_0420.MOV': sha(footage.bytes(FOOTAGE[0])),
    'Post 02 - 2026-12-24/02_DSC_0001.JPG': sha(footage.bytes(FOOTAGE[1])),
    'Post 04 - 2026-12-28 (re-edit)/': true,
    'Post 04 - 2026-12-28 (re-edit)/01_C0001.MP4': sha(footage.bytes(FOOTAGE[2])),
    'posting-plan.csv': sha(Buffer.from(csv, 'utf8')),
  });

  const log = await page.evaluate(() => statusLog);
  const copying = log.filter((s) => s.startsWith('Copying'));
  expect(copying).toEqual(['Copying files… 1 of 3', 'Copying files… 2 of 3', 'Copying files… 3 of 3']);
  // A browser's folder record has no path, so no post offers to show its folder.
  expect(await page.evaluate(() => state.posts.map((p) => p.folder))).toEqual(
    [undefined, { name: 'Post 02 - 2026-12-24' }, undefined, { name: 'Post 04 - 2026-12-28 (re-edit)' }]);
  expect(await page.locator('#posts [data-act="openfolder"]').count()).toBe(0);
  // The refresh saved the folder records with the plan.
  await page.waitForFunction(() => (localStorage.getItem('corvand-v1') || '').includes('Post 04 - 2026-12-28 (re-edit)'));
  expect(snapshot(path.join(footage.root, 'Trip'))).toEqual(footage.before);
});

test('a second export into the same place goes to a dated folder, a third in the same minute reuses it', async ({ page }) => {
  const footage = makeFootage();
  await openPage(page);
  await page.clock.setFixedTime(new Date(2026, 11, 24, 9, 5, 10));
  await loadFootage(page, footage);
  await setPosts(page, [{ id: 1, clipIds: [1, 0], done: false, date: '2026-12-24' }]);
  const plan = '"Post","Date","Posted","Clips"\n"1","2026-12-24","no","Trip/day1/DSC_0001.JPG ; Trip/day1/IMG_0420.MOV"';

  // No post folder there yet: straight into the chosen folder, replacing an old plan file.
  await putDest(page, 'posting-plan.csv', 'an older plan, longer than the new one '.repeat(20));
  expect(await exportNow(page)).toBe('Exported 1' + DONE_TEXT);
  expect(await readDestText(page, 'posting-plan.csv')).toBe(plan);

  await page.evaluate(() => status(''));
  expect(await exportNow(page)).toBe('Exported 1' + DONE_TEXT);
  const dated = 'Vantrel export 2026-12-24 09.05/';
  const first = {
    'Post 01 - 2026-12-24/': true,
    'Post 01 - 2026-12-24/01_DSC_0001.JPG': sha(footage.bytes(FOOTAGE[1])),
    'Post 01 - 2026-12-24/02_IMG_0420.MOV': sha(footage.bytes(FOOTAGE[0])),
    'posting-plan.csv': sha(Buffer.from(plan)),
  };
  const inDated = Object.fromEntries(Object.entries(first).map(([k, v]) => [dated + k, v]));
  expect(await readDest(page)).toEqual({ ...first, [dated]: true, ...inDated });

  // The third run finds the clash again and writes into that same folder: same-named files
  // are replaced, others stay.
  await putDest(page, dated + 'Post 01 - 2026-12-24/01_DSC_0001.JPG', 'edited by hand');
  await putDest(page, dated + 'Post 01 - 2026-12-24/notes.txt', 'keep me');
  await page.clock.setFixedTime(new Date(2026, 11, 24, 9, 5, 50));
  await page.evaluate(() => status(''));
  expect(await exportNow(page)).toBe('Exported 1' + DONE_TEXT);
  expect(await readDest(page)).toEqual({
    ...first, [dated]: true, ...inDated, [dated + 'Post 01 - 2026-12-24/notes.txt']: sha(Buffer.from('keep me')),
  });
  expect(snapshot(path.join(footage.root, 'Trip'))).toEqual(footage.before);
});

test('a file bearing a post folder\'s name is no clash; creating that folder stops the run', async ({ page }) => {
  const footage = makeFootage();
  await openPage(page);
  await loadFootage(page, footage);
  await setPosts(page, [
    { id: 1, clipIds: [0, 1], done: false, date: '2026-12-24' },
    { id: 2, clipIds: [2], done: false, date: '2026-12-26' },
  ]);
  await putDest(page, 'Post 02 - 2026-12-26', 'a file, not a folder');
  const text = await exportNow(page);
  expect(text).toMatch(/^Export stopped after 2: Post 02 - 2026-12-26: \S/);
  expect(await page.evaluate(() => statusLog.some((s) => s.startsWith('Exported')))).toBe(false);
  const files = await readDest(page);
  // Written so far stays; no dated folder, no plan file.
  expect(Object.keys(files).sort()).toEqual([
    'Post 01 - 2026-12-24/', 'Post 01 - 2026-12-24/01_IMG_0420.MOV', 'Post 01 - 2026-12-24/02_DSC_0001.JPG', 'Post 02 - 2026-12-26',
  ]);
  expect(await page.evaluate(() => state.posts.map((p) => p.folder))).toEqual([{ name: 'Post 01 - 2026-12-24' }, undefined]);
  expect(snapshot(path.join(footage.root, 'Trip'))).toEqual(footage.before);
});

test('the folder picker: cancelled, failing, or missing', async ({ page }) => {
  const footage = makeFootage();
  await openPage(page);
  await loadFootage(page, footage);
  await setPosts(page, [{ id: 1, clipIds: [0], done: false, date: '2026-12-24' }]);
  const cases = [
    { pick: "throw new DOMException('The user aborted a request.', 'AbortError')", status: 'before' },
    { pick: "throw new DOMException('Not allowed to open that.', 'SecurityError')", status: "Couldn't open that folder: Not allowed to open that." },
  ];
  for (const c of cases) {
    await page.evaluate((body) => { window.pickDest = new Function('return (async () => { ' + body + ' })()'); status('before'); }, c.pick);
    expect(await exportNow(page)).toBe(c.status);
  }

  // No picker at all: say so, then hand over the plan as a download.
  await page.evaluate(() => { delete window.showDirectoryPicker; });
  const alerts = [];
  page.on('dialog', (d) => { alerts.push([d.type(), d.message()]); d.accept(); });
  const [download] = await Promise.all([page.waitForEvent('download'), exportNow(page)]);
  expect(alerts).toEqual([['alert', 'Exporting folders needs Chrome or Edge. Downloading the plan as a spreadsheet instead.']]);
  expect(download.suggestedFilename()).toBe('posting-plan.csv');
  expect(await readDest(page)).toEqual({});
  expect(snapshot(path.join(footage.root, 'Trip'))).toEqual(footage.before);
});

test('nothing to export: only posted or empty posts', async ({ page }) => {
  await openPage(page);
  const cases = [
    { posts: [{ id: 1, clipIds: [], done: false, date: '2026-12-24' }], summary: ['All posted', '0 posts done.'] },
    { posts: [{ id: 1, clipIds: [0], done: true, date: '2026-12-20' }, { id: 2, clipIds: [], done: false, date: '2026-12-24' }],
      summary: ['All posted', '1 posts done.'] },
  ];
  await page.evaluate(() => {
    state.clips = [{ id: 0, key: 'T/a.mp4|1', name: 'a.mp4', path: 'T/a.mp4', kind: 'video', raw: false, date: new Date(2026, 11, 1),
      dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'Other', thumb: null, rating: 0, session: 1 }];
    state.byId = { 0: state.clips[0] };
  });
  for (const c of cases) {
    await setPosts(page, c.posts);
    expect(await exportNow(page)).toBe('There are no unfinished posts with items to export.');
    expect(await page.evaluate(() => [$('#exportSummary b').textContent, $('#exportSummary').lastChild.textContent]))
      .toEqual(c.summary);
  }
  expect(await page.evaluate(() => pickCalls)).toBe(0);
});

test('the export summary follows the plan', async ({ page }) => {
  await openPage(page);
  await page.evaluate(() => {
    state.clips = [0, 1, 2].map((id) => ({ id, key: 'T/' + id + '.mp4|1', name: id + '.mp4', path: 'T/' + id + '.mp4', kind: 'video',
      raw: false, date: new Date(2026, 11, 1, id), dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'Other',
      thumb: null, rating: 0, session: 1 }));
    state.byId = Object.fromEntries(state.clips.map((c) => [c.id, c]));
  });
  const cases = [
    { posts: [], want: ['Nothing yet', 'Plan some posts first.'] },
    { posts: [[0], []], want: ['1 to post', "Export them, then edit each one when it's due."] },
    { posts: [[0], [1], [2, 0]], done: [1], want: ['2 to post', '1 posted so far.'] },
    { posts: [[0], [1]], done: [0, 1], want: ['All posted', '2 posts done.'] },
  ];
  const summary = () => page.evaluate(() => [$('#exportSummary b').textContent, $('#exportSummary').lastChild.textContent]);
  for (const c of cases) {
    await setPosts(page, c.posts.map((ids, i) => ({ id: i + 1, clipIds: ids, done: (c.done || []).includes(i), date: '2026-12-2' + i })));
    expect(await summary()).toEqual(c.want);
  }
  // At step 5 every change of the plan redraws it; elsewhere it is left alone.
  await page.evaluate(() => { state.posts[1].done = false; refreshPlan(); });
  expect(await summary()).toEqual(['1 to post', '1 posted so far.']);
  await page.evaluate(() => { goStep(4); state.posts[1].done = true; refreshPlan(); });
  expect(await summary()).toEqual(['1 to post', '1 posted so far.']);
});

test('clearing the whole plan asks first and keeps everything but the posts', async ({ page }) => {
  await openPage(page);
  const questions = [];
  let answer = false;
  page.on('dialog', (d) => { questions.push([d.type(), d.message()]); answer ? d.accept() : d.dismiss(); });
  await page.evaluate(() => {
    state.clips = [0, 1].map((id) => ({ id, key: 'T/' + id + '.mp4|1', name: id + '.mp4', path: 'T/' + id + '.mp4', kind: 'video',
      raw: false, date: new Date(2026, 11, 1, id), dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'Other',
      thumb: null, rating: id ? 1 : -1, session: 1 }));
    state.byId = Object.fromEntries(state.clips.map((c) => [c.id, c]));
    state.posts = [];
    goStep(5);
  });

  // An empty plan asks nothing.
  await page.click('#clearBtn');
  expect(questions).toEqual([]);

  await page.evaluate(() => {
    state.posts = [{ id: 4, clipIds: [0], done: true, date: '2026-12-20', folder: { name: 'Post 01 - 2026-12-20' } },
      { id: 5, clipIds: [1], done: false, date: '2026-12-24' }];
    state.selected = 5;
    nextPostId = 6;
    status('before');
  });
  await page.click('#clearBtn');
  expect(questions).toEqual([['confirm', "Delete every post in the plan? Your footage isn't touched."]]);
  expect(await page.evaluate(() => [state.posts.length, state.selected, $('#status').textContent])).toEqual([2, 5, 'before']);

  answer = true;
  await page.click('#clearBtn');
  await page.waitForFunction(() => state.posts.length === 0);
  expect(await page.evaluate(() => [state.selected, nextPostId, state.clips.map((c) => c.rating)])).toEqual([null, 6, [-1, 1]]);
  expect(await page.evaluate(() => [$('#exportSummary b').textContent])).toEqual(['Nothing yet']);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('corvand-v1') || '{"posts":[1]}').posts.length === 0);
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('corvand-v1')));
  expect(saved.ratings).toEqual({ 'T/0.mp4|1': -1, 'T/1.mp4|1': 1 });
});
