// Bringing footage in in browser mode: the folder picker with a real directory handle
// from the origin-private file system, #dirInput with a real directory, records, shoots, messages.
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { snapshot } = require('../app/footage');

const MEDIA = path.resolve(__dirname, '../../build/test-media');
test.beforeAll(() => {
  execFileSync('bash', [path.resolve(__dirname, '../fixtures/make-media.sh'), MEDIA]);
});

// The picker hands out whatever folder the test put in window.__pickDir; no dialog is shown.
const fakePicker = () => {
  window.showDirectoryPicker = async opts => {
    window.__pickerOptions = opts;
    if (window.__pickError) throw window.__pickError;
    return window.__pickDir;
  };
};

// Builds a folder tree in the origin-private file system from test media URLs or texts.
async function opfsFolder(page, name, files) {
  await page.evaluate(async ({ name, files }) => {
    const root = await navigator.storage.getDirectory();
    for await (const key of root.keys()) await root.removeEntry(key, { recursive: true });
    const top = await root.getDirectoryHandle(name, { create: true });
    for (const [rel, src] of files) {
      const parts = rel.split('/');
      let dir = top;
      for (const p of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(p, { create: true });
      const fh = await dir.getFileHandle(parts[parts.length - 1], { create: true });
      const w = await fh.createWritable();
      await w.write(src.startsWith('/media/') ? await (await fetch(src)).blob() : src);
      await w.close();
    }
    window.__pickDir = top;
  }, { name, files });
}

// Every text the status line shows from now on, in order.
async function watchStatus(page) {
  await page.evaluate(() => {
    window.statusLog = [];
    new MutationObserver(recs => {
      for (const r of recs) for (const n of r.addedNodes) statusLog.push(n.textContent);
    }).observe($('#status'), { childList: true });
  });
}

const recordsOf = page => page.evaluate(() => state.clips.map(c => ({
  id: c.id, key: c.key, name: c.name, path: c.path, kind: c.kind, raw: c.raw, dateFromFile: c.dateFromFile,
  date: c.date.toISOString(), duration: Math.round(c.duration * 1000) / 1000, jpegs: c.jpegs, orient: c.orient,
  camera: c.camera, thumb: c.thumb, rating: c.rating, session: c.session, fileIsFile: c.file instanceof File,
})));

test.describe('the folder picker with a real folder handle', () => {
  test.use({ timezoneId: 'UTC', locale: 'en-US' });
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(fakePicker);
    await page.goto('/index.html');
  });

  test('walks depth first, skips hidden entries and non-media, reads, sorts, numbers shoots and shows step 2', async ({ page }) => {
    await opfsFolder(page, 'Trip', [
      ['day1/dated_fast.mp4', '/media/intake/dated_fast.mp4'],
      ['day1/dated_end.mov', '/media/intake/dated_end.mov'],
      ['day1/DSC01234.JPG', '/media/intake/sony.jpg'],
      ['nodate.m4v', '/media/intake/nodate.m4v'],
      ['IMG_0001.jpg', '/media/intake/apple.jpg'],
      ['plain.png', '/media/intake/plain.png'],
      ['raw/_DSC0001.ARW', '/media/intake/raw.arw'],
      ['notes.txt', 'not media'],
      ['.hidden.mp4', '/media/intake/dated_fast.mp4'],
      ['.cache/x.jpg', '/media/intake/apple.jpg'],
    ]);
    await page.evaluate(() => { window.thumbCalls = 0; window.queueThumbs = () => { thumbCalls++; }; });
    await watchStatus(page);
    // The order the browser lists entries in decides the ids: walk it the same way to know it.
    const order = await page.evaluate(async () => { const out = []; await walk(__pickDir, 'Trip/', out); return out.map(e => e.path); });
    expect(order.slice().sort()).toEqual(['Trip/IMG_0001.jpg', 'Trip/day1/DSC01234.JPG', 'Trip/day1/dated_end.mov',
      'Trip/day1/dated_fast.mp4', 'Trip/nodate.m4v', 'Trip/plain.png', 'Trip/raw/_DSC0001.ARW']);
    // Depth first: the entries of a folder stay together.
    const firstDay1 = order.findIndex(p => p.startsWith('Trip/day1/'));
    expect(order.slice(firstDay1, firstDay1 + 3).every(p => p.startsWith('Trip/day1/'))).toBe(true);

    await page.click('#openBtn');
    await expect(page.locator('#status')).toHaveText(/^Loaded /);
    expect(await page.evaluate(() => window.__pickerOptions)).toEqual({ mode: 'read' });
    const log = await page.evaluate(() => statusLog);
    expect(log[0]).toBe('Finding clips…');
    expect(log[log.length - 1]).toBe('Loaded 3 videos and 4 photos · 2 had no shot date, so the file date was used (marked *)');

    const recs = await recordsOf(page);
    const by = Object.fromEntries(recs.map(r => [r.name, r]));
    expect(recs.map(r => r.name).slice(0, 5)).toEqual(['dated_fast.mp4', 'DSC01234.JPG', 'dated_end.mov', 'IMG_0001.jpg', '_DSC0001.ARW']);
    expect(recs.map(r => r.session)).toEqual([1, 1, 1, 2, 3, 4, 4]);
    for (const r of recs) {
      expect(r.id).toBe(order.indexOf(r.path));
      expect(r.key).toBe(r.path + '|' + fs.statSync(path.join(MEDIA, 'intake', {
        'dated_fast.mp4': 'dated_fast.mp4', 'dated_end.mov': 'dated_end.mov', 'DSC01234.JPG': 'sony.jpg', 'nodate.m4v': 'nodate.m4v',
        'IMG_0001.jpg': 'apple.jpg', 'plain.png': 'plain.png', '_DSC0001.ARW': 'raw.arw' }[r.name])).size);
      expect([r.thumb, r.rating, r.fileIsFile]).toEqual([null, 0, true]);
    }
    expect(by['dated_fast.mp4']).toMatchObject({ kind: 'video', raw: false, dateFromFile: true, date: '2026-03-14T09:00:00.000Z', duration: 2, jpegs: [], orient: 1, camera: 'Other', path: 'Trip/day1/dated_fast.mp4' });
    expect(by['dated_end.mov']).toMatchObject({ kind: 'video', dateFromFile: true, date: '2026-03-14T09:20:00.000Z', duration: 3 });
    expect(by['nodate.m4v']).toMatchObject({ kind: 'video', dateFromFile: false, duration: 1, camera: 'Other' });
    expect(by['DSC01234.JPG']).toMatchObject({ kind: 'photo', raw: false, dateFromFile: true, date: '2026-03-14T09:10:00.000Z', camera: 'SONY ILCE-7M4' });
    expect(by['IMG_0001.jpg']).toMatchObject({ date: '2026-03-14T18:05:09.000Z', orient: 6, camera: 'Apple iPhone 15' });
    expect(by['plain.png']).toMatchObject({ kind: 'photo', dateFromFile: false, camera: 'Other', orient: 1, jpegs: [] });
    expect(by['_DSC0001.ARW']).toMatchObject({ kind: 'photo', raw: true, date: '2026-03-15T07:30:00.000Z', camera: 'SONY ILCE-7M4' });
    expect(by['_DSC0001.ARW'].jpegs.map(p => p[1])).toEqual([460800, 115200]);

    const today = await page.evaluate(() => dayKey(new Date()));
    expect(await page.evaluate(() => [$('#from').value, $('#to').value, state.step, $('.pane.active').dataset.pane,
      state.posts.length, state.selected, thumbCalls, Object.keys(state.byId).length,
      state.clips.every(c => state.byId[c.id] === c)]))
      .toEqual(['2026-03-14', today, 2, '2', 0, null, 1, 7, true]);

    // The grid: three days, file-date marks on the two undated items, lengths and photo kinds.
    await expect(page.locator('#library .tile')).toHaveCount(7);
    await expect(page.locator('#library h3.day')).toHaveCount(3);
    const metas = await page.locator('#library .tile .meta').allInnerTexts();
    expect(metas.filter(t => /\*/.test(t))).toHaveLength(2);
    expect(await page.locator('#library .tile .dur').allInnerTexts()).toEqual(['0:02', 'Photo', '0:03', 'Photo', 'RAW photo',
      ...(await page.evaluate(() => state.clips.slice(5).map(c => c.kind === 'video' ? '0:01' : 'Photo')))]);
  });

  test('a cancelled picker shows nothing; another failure is reported', async ({ page }) => {
    const errors = [];
    page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
    await page.evaluate(() => { status('before'); window.__pickError = new DOMException('The user aborted a request.', 'AbortError'); });
    await page.click('#openBtn');
    await page.waitForTimeout(100);
    await expect(page.locator('#status')).toHaveText('before');
    await page.evaluate(() => { window.__pickError = new Error('boom'); });
    await page.click('#openBtn');
    await expect(page.locator('#status')).toHaveText("That folder couldn't be opened: boom");
    expect(errors.length).toBe(1);
  });

  test('a failure while loading the picked folder keeps the prefix', async ({ page }) => {
    await opfsFolder(page, 'Trip', [['a.jpg', '/media/intake/apple.jpg']]);
    await page.evaluate(() => { window.restore = () => { throw new Error('restore broke'); }; });
    await page.click('#openBtn');
    await expect(page.locator('#status')).toHaveText("That folder couldn't be opened: restore broke");
  });

  test('without a folder picker the folder input is clicked instead', async ({ page }) => {
    await page.evaluate(() => { delete window.showDirectoryPicker; });
    const chooser = page.waitForEvent('filechooser');
    await page.click('#openBtn');
    expect((await chooser).element ? true : false).toBe(true);
  });
});

// Local-time shoots and the ordering rules, in two zones.
for (const tz of ['America/Los_Angeles', 'Asia/Kolkata']) {
  test.describe(`shoots in ${tz}`, () => {
    test.use({ timezoneId: tz });
    test.beforeEach(async ({ page }) => { await page.goto('/index.html'); });

    // Entries of undated photos whose file times are the given local times.
    const load = (page, times) => page.evaluate(async times => {
      const entries = times.map((t, i) => {
        const [y, mo, d, h, mi, s, ms] = t;
        const f = new File(['x'], `p${i}.png`, { lastModified: new Date(y, mo - 1, d, h, mi, s || 0, ms || 0).getTime() });
        return { file: f, path: `T/p${i}.png` };
      });
      await loadFiles(entries);
      return state.clips.map(c => [c.id, c.session]);
    }, times);

    test('30 minutes exactly stays, one millisecond more splits; midnight splits; runs chain', async ({ page }) => {
      expect(await load(page, [[2026, 3, 14, 10, 0, 0, 0], [2026, 3, 14, 10, 30, 0, 0]])).toEqual([[0, 1], [1, 1]]);
      expect(await load(page, [[2026, 3, 14, 10, 0, 0, 0], [2026, 3, 14, 10, 30, 0, 1]])).toEqual([[0, 1], [1, 2]]);
      expect(await load(page, [[2026, 3, 14, 23, 50], [2026, 3, 15, 0, 5]])).toEqual([[0, 1], [1, 2]]);
      expect(await load(page, [[2026, 3, 14, 10, 15], [2026, 3, 14, 9, 50], [2026, 3, 14, 9, 25], [2026, 3, 14, 9, 0]]))
        .toEqual([[3, 1], [2, 1], [1, 1], [0, 1]]);
      // Shoots count on across days in date order.
      expect(await load(page, [[2026, 3, 16, 8, 0], [2026, 3, 14, 8, 0], [2026, 3, 14, 12, 0], [2026, 3, 15, 8, 0]]))
        .toEqual([[1, 1], [2, 2], [3, 3], [0, 4]]);
      // From and To are the local days of the first and last item.
      expect(await page.evaluate(() => [$('#from').value, $('#to').value])).toEqual(['2026-03-14', '2026-03-16']);
    });

    test('equal dates keep intake order and ids stay intake indices', async ({ page }) => {
      expect(await load(page, [[2026, 5, 1, 12, 0], [2026, 5, 1, 11, 45], [2026, 5, 1, 12, 0], [2026, 5, 1, 12, 0]]))
        .toEqual([[1, 1], [0, 1], [2, 1], [3, 1]]);
    });
  });
}

test.describe('messages and state', () => {
  test.use({ timezoneId: 'Europe/Berlin' });
  test.beforeEach(async ({ page }) => { await page.goto('/index.html'); });

  const synth = (page, n) => page.evaluate(async n => {
    const entries = Array.from({ length: n }, (_, i) => ({ file: new File(['x'], `p${i}.jpg`, { lastModified: 1.7e12 + i * 1000 }), path: `T/p${i}.jpg` }));
    statusLog.length = 0;
    await loadFiles(entries);
    return statusLog.filter(t => t.startsWith('Reading'));
  }, n);

  test('progress every 20 files', async ({ page }) => {
    await watchStatus(page);
    expect(await synth(page, 19)).toEqual([]);
    expect(await synth(page, 20)).toEqual(['Reading files… 20 of 20']);
    expect(await synth(page, 45)).toEqual(['Reading files… 20 of 45', 'Reading files… 40 of 45']);
  });

  test('load message counts; the words stay plural', async ({ page }) => {
    const msg = await page.evaluate(async () => {
      const get = async (src, name, lastModified = 1.7e12) =>
        ({ file: new File([await (await fetch('/media/intake/' + src)).blob()], name, { lastModified }), path: 'T/' + name });
      await loadFiles([await get('dated_fast.mp4', 'a.mp4'), await get('dated_end.mov', 'b.mov'), await get('dated_fast.mp4', 'c.MP4'),
        await get('apple.jpg', 'd.jpg'), await get('plain.png', 'e.png')]);
      const first = $('#status').textContent;
      await loadFiles([await get('dated_fast.mp4', 'a.mp4')]);
      return [first, $('#status').textContent];
    });
    expect(msg).toEqual(['Loaded 3 videos and 2 photos · 1 had no shot date, so the file date was used (marked *)',
      'Loaded 1 videos and 0 photos']);
  });

  test('an empty list changes nothing but the status line', async ({ page }) => {
    await watchStatus(page);
    await synth(page, 3);
    const before = await page.evaluate(() => [state.clips.length, $('#library').innerHTML.length, state.step]);
    await page.evaluate(() => loadFiles([]));
    await expect(page.locator('#status')).toHaveText('No videos or photos found in that folder.');
    expect(await page.evaluate(() => [state.clips.length, $('#library').innerHTML.length, state.step])).toEqual(before);
  });

  test('a file that cannot be read falls back to its own date, no length, the guessed camera', async ({ page }) => {
    const r = await page.evaluate(async () => {
      const bad = { name: 'DJI_0001.MP4', size: 5000, lastModified: Date.UTC(2026, 0, 2, 3, 4, 5),
        slice: () => ({ arrayBuffer: () => Promise.reject(new Error('unreadable')) }) };
      const badPhoto = { ...bad, name: 'IMG_1.HEIC' };
      await loadFiles([{ file: bad, path: 'T/DJI_0001.MP4' }, { file: badPhoto, path: 'T/IMG_1.HEIC' }]);
      return [$('#status').textContent, state.clips.map(c => [c.date.toISOString(), c.dateFromFile, c.duration, c.jpegs, c.orient, c.camera, c.key])];
    });
    expect(r).toEqual(['Loaded 1 videos and 1 photos · 2 had no shot date, so the file date was used (marked *)', [
      ['2026-01-02T03:04:05.000Z', false, 0, [], 1, 'DJI', 'T/DJI_0001.MP4|5000'],
      ['2026-01-02T03:04:05.000Z', false, 0, [], 1, 'Phone', 'T/IMG_1.HEIC|5000'],
    ]]);
  });

  test('a new load releases old thumbnail URLs, drops posts and selection, and restores the saved plan', async ({ page }) => {
    await watchStatus(page);
    await synth(page, 3);
    const r = await page.evaluate(async () => {
      // A fresh list stops the first load's thumbnail work, which would otherwise overwrite these.
      state.clips = state.clips.slice();
      const url = URL.createObjectURL(new Blob(['t']));
      state.clips[0].thumb = url;
      state.clips[1].thumb = 'data:image/png;base64,xx';
      state.posts = [{ id: 99, clipIds: [0], done: false, date: '2026-01-01' }];
      state.selected = 99;
      const revoked = [];
      const orig = URL.revokeObjectURL;
      URL.revokeObjectURL = u => { revoked.push(u); orig.call(URL, u); };
      // The first load's debounced save must not land on top of the plan written here.
      clearTimeout(saveTimer);
      localStorage.setItem('corvand-v1', JSON.stringify({ settings: { groupBy: 'tod' }, posts: [{ keys: ['T/p1.jpg|1'], done: false, date: '2026-02-02' }],
        ratings: { 'T/p2.jpg|1': 1 } }));
      await loadFiles(Array.from({ length: 3 }, (_, i) => ({ file: new File(['x'], `p${i}.jpg`, { lastModified: 1.7e12 + i * 1000 }), path: `T/p${i}.jpg` })));
      return { revoked: revoked.length === 1 && revoked[0] === url, posts: state.posts.map(p => p.clipIds), selected: state.selected,
        groupBy: state.groupBy, rating: state.byId[2].rating, starred: !!document.querySelector('.tile[data-id="2"].starred'),
        badge: document.querySelector('.tile[data-id="1"] .badge').textContent };
    });
    expect(r).toEqual({ revoked: true, posts: [[1]], selected: null, groupBy: 'tod', rating: 1, starred: true, badge: 'P1' });
  });
});

test.describe('#dirInput with a real directory', () => {
  test.use({ timezoneId: 'Asia/Tokyo', locale: 'en-US' });
  let root, trip, before;
  const evil = '<img src=x onerror=window.pwned=1>.jpg';
  const quotes = `Tom & "Jerry's" <b>.png`;

  test.beforeAll(() => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-intake-'));
    trip = path.join(root, 'Trip & <Co>');
    fs.mkdirSync(path.join(trip, 'Day 1'), { recursive: true });
    fs.mkdirSync(path.join(trip, '.hidden'), { recursive: true });
    const put = (src, rel, mtime) => {
      const p = path.join(trip, rel);
      fs.copyFileSync(path.join(MEDIA, 'intake', src), p);
      if (mtime) fs.utimesSync(p, mtime, mtime);
    };
    put('dated_fast.mp4', 'Day 1/DJI_0001.MP4');
    put('noexif.jpg', evil, new Date('2026-03-14T02:00:00Z'));
    put('plain.png', quotes, new Date('2026-03-14T02:10:00Z'));
    put('apple.jpg', '.hidden/IMG_0002.jpg');
    put('apple.jpg', '.IMG_0003.jpg');
    fs.writeFileSync(path.join(trip, 'notes.txt'), 'not media');
    before = snapshot(trip);
  });
  test.afterAll(() => {
    expect(snapshot(trip)).toEqual(before);  // nothing was changed, not a byte, not a time
    fs.rmSync(root, { recursive: true, force: true });
  });

  test('loads the chosen folder; names holding markup show as text and run nothing', async ({ page }) => {
    await page.goto('/index.html');
    await page.evaluate(() => { window.loads = 0; const orig = loadFiles; window.loadFiles = e => { loads++; return orig(e); }; });
    await page.evaluate(() => { window.queueThumbs = async () => {}; });  // tiles keep their name text
    await page.setInputFiles('#dirInput', trip);
    await expect(page.locator('#status')).toHaveText('Loaded 1 videos and 3 photos · 2 had no shot date, so the file date was used (marked *)');
    const recs = await recordsOf(page);
    expect(recs.map(r => r.path).sort()).toEqual([`Trip & <Co>/${quotes}`, `Trip & <Co>/${evil}`,
      'Trip & <Co>/.hidden/IMG_0002.jpg', 'Trip & <Co>/Day 1/DJI_0001.MP4'].sort());
    // Files inside hidden folders stay in on this path; hidden files do not.
    expect(recs.find(r => r.name === 'IMG_0002.jpg')).toMatchObject({ camera: 'Apple iPhone 15', dateFromFile: true });
    expect(recs.find(r => r.name === evil)).toMatchObject({ dateFromFile: false, date: '2026-03-14T02:00:00.000Z', session: 1 });
    expect(recs.find(r => r.name === quotes)).toMatchObject({ dateFromFile: false, session: 1 });

    expect(await page.evaluate(() => window.pwned)).toBeUndefined();
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    expect(await page.locator('#library b').count()).toBe(0);
    const shown = await page.evaluate(() => Array.from(document.querySelectorAll('.tile'), t => [t.title, t.querySelector('.thumb span').textContent]));
    expect(shown).toContainEqual([`Trip & <Co>/${evil}`, evil]);
    expect(shown).toContainEqual([`Trip & <Co>/${quotes}`, quotes]);
    // Folder and camera headings carry the text too.
    await page.selectOption('#groupBy', 'folder');
    await expect(page.locator('h4.grp').first()).toContainText('Trip & <Co>');
    expect(await page.evaluate(() => $('#dirInput').value)).toBe('');

    // Choosing the same folder again loads it again.
    await page.setInputFiles('#dirInput', trip);
    await expect.poll(() => page.evaluate(() => loads)).toBe(2);
    expect(await page.evaluate(() => window.pwned)).toBeUndefined();
  });

  test('a folder with nothing usable leaves the earlier one on screen', async ({ page }) => {
    const empty = path.join(root, 'Empty');
    fs.mkdirSync(empty, { recursive: true });
    fs.writeFileSync(path.join(empty, 'notes.txt'), 'x');
    fs.copyFileSync(path.join(MEDIA, 'intake', 'dated_fast.mp4'), path.join(empty, '.clip.mp4'));
    await page.goto('/index.html');
    await page.setInputFiles('#dirInput', trip);
    await expect(page.locator('#status')).toHaveText(/^Loaded /);
    await page.setInputFiles('#dirInput', empty);
    await expect(page.locator('#status')).toHaveText('No videos or photos found in that folder.');
    await expect(page.locator('#library .tile')).toHaveCount(4);
    expect(await page.evaluate(() => state.clips.length)).toBe(4);
  });
});
