// Application-mode intake against a stand-in host bridge: NativeFile reads, the folder dialog,
// scan failures, the remembered folder and the reopen offer. The real window runs
// the same paths end to end in tests/app/intake.test.js.
const { test, expect } = require('@playwright/test');

// A host whose files live in memory; every call is recorded.
const fakeHost = ({ remembered, exists }) => {
  if (remembered !== undefined) localStorage.setItem('kx-last-folder', remembered); else localStorage.removeItem('kx-last-folder');
  const files = {};
  window.hostFiles = files;
  window.hostCalls = [];
  window.dialogAnswers = [];
  window.scanReply = null;
  window.vantrelHost = {
    invoke: async (cmd, args) => {
      hostCalls.push([cmd, args]);
      if (cmd === 'read_range') {
        const f = files[args.path];
        if (!f) throw 'No such file or directory';
        return f.slice(args.start, args.start + args.len).buffer;
      }
      if (cmd === 'scan_folder') {
        if (typeof scanReply === 'string') throw scanReply;
        return scanReply || [];
      }
      if (cmd === 'path_exists') return exists;
      throw 'unknown ' + cmd;
    },
    mediaUrl: (p, scheme) => 'http://127.0.0.1:1/KEY/' + encodeURIComponent(p) + '#' + scheme,
    dialog: { open: async opts => { hostCalls.push(['dialog', opts]); return dialogAnswers.shift() ?? null; } },
    event: { listen: async () => () => {} },
  };
};

test.describe('NativeFile', () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(fakeHost, {});
    await page.goto('/index.html');
  });

  test('fields from the scan entry; reads through read_range, clamped; nothing cached', async ({ page }) => {
    const r = await page.evaluate(async () => {
      hostFiles['/f/a.bin'] = Uint8Array.from({ length: 50 }, (_, i) => i);
      const f = new NativeFile({ path: '/f/a.bin', rel: 'f/a.bin', name: 'a.bin', size: 50, mtime: 1700000000123.0 });
      const bytes = async p => Array.from(new Uint8Array(await p));
      hostCalls.length = 0;
      const out = {
        fields: [f.path, f.name, f.size, f.lastModified, f.url, f instanceof NativeFile, f instanceof Blob],
        neg: await bytes(f.slice(-5, 10).arrayBuffer()),
        backwards: await bytes(f.slice(100, 50).arrayBuffer()),
        whole: (await bytes(f.slice().arrayBuffer())).length,
        tail: await bytes(f.slice(45, 500).arrayBuffer()),
        read: await bytes(f.read(-3, 2)),
        past: await bytes(f.read(60, 10)),
        blob: [(await f.blob()) instanceof Blob, (await f.blob()).size, (await f.blob()).type],
        sliceBlob: await bytes((await f.slice(10, 13).blob()).arrayBuffer()),
      };
      out.calls = hostCalls.map(c => [c[0], c[1].start, c[1].len]);
      const noTime = new NativeFile({ path: '/f/b', rel: 'f/b', name: 'b', size: 0, mtime: 0 });
      out.noTime = noTime.lastModified;
      hostCalls.length = 0;
      out.missing = await new NativeFile({ path: '/gone', name: 'gone', size: 9, mtime: 0 }).slice(0, 4).arrayBuffer().then(() => 'ok', e => e);
      return out;
    });
    expect(r.fields).toEqual(['/f/a.bin', 'a.bin', 50, 1700000000123, 'http://127.0.0.1:1/KEY/%2Ff%2Fa.bin#media', true, false]);
    expect(r.neg).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(r.backwards).toEqual([]);
    expect(r.whole).toBe(50);
    expect(r.tail).toEqual([45, 46, 47, 48, 49]);
    expect(r.read).toEqual([0, 1]);
    expect(r.past).toEqual([]);
    expect(r.blob).toEqual([true, 50, '']);
    expect(r.sliceBlob).toEqual([10, 11, 12]);
    // Every call went to the host with start and length never below 0.
    expect(r.calls).toEqual([['read_range', 0, 10], ['read_range', 100, 0], ['read_range', 0, 50], ['read_range', 45, 5],
      ['read_range', 0, 2], ['read_range', 60, 10], ['read_range', 0, 50], ['read_range', 0, 50], ['read_range', 0, 50],
      ['read_range', 10, 3]]);
    expect(r.noTime).toBe(0);
    expect(r.missing).toBe('No such file or directory');
  });
});

test.describe('choosing and scanning in application mode', () => {
  test.use({ timezoneId: 'UTC' });
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(fakeHost, {});
    await page.goto('/index.html');
    await page.evaluate(() => {
      // A small JPEG with a shot date, built here: SOI, then a start of scan holding the date as text.
      const enc = new TextEncoder();
      hostFiles['/home/ana/Trip/a.jpg'] = new Uint8Array([0xFF, 0xD8, 0xFF, 0xDA, 0, 8, ...enc.encode(' 2026:03:14 10:00:00 ')]);
      hostFiles['/home/ana/Trip/sub/b.mp4'] = new Uint8Array(4);
      scanReply = [
        { path: '/home/ana/Trip/a.jpg', rel: 'Trip/a.jpg', name: 'a.jpg', size: 27, mtime: Date.UTC(2026, 0, 1) },
        { path: '/home/ana/Trip/sub/b.mp4', rel: 'Trip/sub/b.mp4', name: 'b.mp4', size: 4, mtime: Date.UTC(2026, 2, 14, 11) },
      ];
    });
  });

  test('the dialog, the scan, the remembered folder and the records', async ({ page }) => {
    await page.evaluate(() => dialogAnswers.push('/home/ana/Trip'));
    await page.click('#openBtn');
    await expect(page.locator('#status')).toHaveText('Loaded 1 videos and 1 photos · 1 had no shot date, so the file date was used (marked *)');
    const r = await page.evaluate(() => ({
      dialog: hostCalls.find(c => c[0] === 'dialog')[1],
      scan: hostCalls.filter(c => c[0] === 'scan_folder').map(c => c[1]),
      remembered: localStorage.getItem('kx-last-folder'),
      clips: state.clips.map(c => [c.id, c.key, c.path, c.kind, c.date.toISOString(), c.dateFromFile, c.file instanceof NativeFile, c.file.url]),
    }));
    expect(r.dialog).toEqual({ directory: true, title: 'Choose your footage folder' });
    expect(r.scan).toEqual([{ path: '/home/ana/Trip' }]);
    expect(r.remembered).toBe('/home/ana/Trip');
    expect(r.clips).toEqual([
      [0, 'Trip/a.jpg|27', 'Trip/a.jpg', 'photo', '2026-03-14T10:00:00.000Z', true, true, 'http://127.0.0.1:1/KEY/%2Fhome%2Fana%2FTrip%2Fa.jpg#media'],
      [1, 'Trip/sub/b.mp4|4', 'Trip/sub/b.mp4', 'video', '2026-03-14T11:00:00.000Z', false, true, 'http://127.0.0.1:1/KEY/%2Fhome%2Fana%2FTrip%2Fsub%2Fb.mp4#media'],
    ]);
  });

  test('a list of paths loads the first; a cancelled dialog does nothing', async ({ page }) => {
    await page.evaluate(() => { status('before'); dialogAnswers.push(null); });
    await page.click('#openBtn');
    await page.waitForTimeout(100);
    await expect(page.locator('#status')).toHaveText('before');
    expect(await page.evaluate(() => hostCalls.filter(c => c[0] === 'scan_folder').length)).toBe(0);
    await page.evaluate(() => dialogAnswers.push(['/home/ana/Trip', '/home/ana/Other']));
    await page.click('#openBtn');
    await expect(page.locator('#status')).toHaveText(/^Loaded /);
    expect(await page.evaluate(() => hostCalls.filter(c => c[0] === 'scan_folder').map(c => c[1].path))).toEqual(['/home/ana/Trip']);
  });

  test('scan failures show the host text unchanged; an empty folder is still remembered', async ({ page }) => {
    await page.evaluate(() => { scanReply = "That isn't a folder. Choose or drop a folder of footage."; });
    await page.evaluate(() => loadFolderPath('/home/ana/file.mp4'));
    await expect(page.locator('#status')).toHaveText("That isn't a folder. Choose or drop a folder of footage.");
    expect(await page.evaluate(() => localStorage.getItem('kx-last-folder'))).toBeNull();
    await page.evaluate(() => { scanReply = []; });
    await page.evaluate(() => loadFolderPath('/home/ana/Empty'));
    await expect(page.locator('#status')).toHaveText('No videos or photos found in that folder.');
    expect(await page.evaluate(() => localStorage.getItem('kx-last-folder'))).toBe('/home/ana/Empty');
  });

  test('a card whose reads the host answers at once still gets frames, with the count on the status line', async ({ page }) => {
    // The window answers small reads in the same task, as the stand-in does: without turns given
    // back, a whole card would be read in one task and nothing in between would be drawn.
    const frames = await page.evaluate(async () => {
      const photo = Uint8Array.from([0xFF, 0xD8, 0xFF, 0xD9]);
      scanReply = Array.from({ length: 5000 }, (_, i) => {
        const p = `/card/DCIM/${100 + Math.floor(i / 40)}MSDCF/DSC${String(i).padStart(5, '0')}.JPG`;
        hostFiles[p] = photo;
        return { path: p, rel: 'DCIM' + p.slice(10), name: p.split('/').pop(), size: 4, mtime: 1773489600000 + i * 1000 };
      });
      const seen = [];
      let on = true;
      const tick = () => { seen.push($('#status').textContent); if (on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      await loadFolderPath('/card');
      on = false;
      return seen;
    });
    const reading = frames.filter(t => /^Reading files… \d+ of 5000$/.test(t));
    expect(reading.length).toBeGreaterThan(1);
    expect(new Set(reading).size).toBeGreaterThan(1);
    await expect(page.locator('#status')).toHaveText('Loaded 0 videos and 5000 photos · 5000 had no shot date, so the file date was used (marked *)');
    expect(await page.evaluate(() => state.clips.map(c => c.id).join() === Array.from({ length: 5000 }, (_, i) => i).join())).toBe(true);
  });

  test('loadFolderPath draws the scanned items', async ({ page }) => {
    await page.evaluate(() => { window.vantrelHost.invoke = (orig => async (cmd, args) => cmd === 'path_exists' ? true : orig(cmd, args))(window.vantrelHost.invoke); });
    await page.evaluate(() => loadFolderPath('/home/ana/Trip'));
    await expect(page.locator('#status')).toHaveText(/^Loaded 1 videos and 1 photos/);
    await expect(page.locator('#library .tile')).toHaveCount(2);
  });
});

test.describe('the reopen offer', () => {
  const cases = [
    { remembered: '/home/ana/Footage/Trip/', exists: true, text: 'Reopen Trip' },
    { remembered: '/mnt/c/Users\\ana\\Trip 2', exists: true, text: 'Reopen Trip 2' },
    { remembered: '/', exists: true, text: 'Reopen /' },
    { remembered: '/home/ana/Gone', exists: false, text: null },
    { remembered: undefined, exists: true, text: null },
  ];
  for (const c of cases) {
    test(`remembered ${JSON.stringify(c.remembered)}, folder ${c.exists ? 'there' : 'gone'}`, async ({ page }) => {
      await page.addInitScript(fakeHost, { remembered: c.remembered, exists: c.exists });
      await page.goto('/index.html');
      if (c.text === null) {
        await page.waitForTimeout(200);
        await expect(page.locator('#lastBtn')).toBeHidden();
        expect(await page.evaluate(() => hostCalls.filter(x => x[0] === 'path_exists').length)).toBe(c.remembered ? 1 : 0);
        return;
      }
      await expect(page.locator('#lastBtn')).toBeVisible();
      await expect(page.locator('#lastBtn')).toHaveText(c.text);
      await expect(page.locator('#lastBtn')).toHaveAttribute('title', c.remembered);
      expect(await page.evaluate(() => hostCalls.filter(x => x[0] === 'path_exists').map(x => x[1]))).toEqual([{ path: c.remembered }]);
      // A click loads the remembered folder; loading another later does not change the offer.
      await page.click('#lastBtn');
      await expect.poll(() => page.evaluate(() => hostCalls.filter(x => x[0] === 'scan_folder').map(x => x[1].path))).toEqual([c.remembered]);
      await page.evaluate(() => loadFolderPath('/elsewhere'));
      await expect(page.locator('#lastBtn')).toHaveText(c.text);
    });
  }
});
