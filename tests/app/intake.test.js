// Bringing footage in through the real window: the (scripted) folder dialog, scan_folder and
// read_range give the same clip records as browser mode for the same folder; the reopen button
// offers the last folder after a restart; the footage is left byte- and time-identical.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { By } = require('selenium-webdriver');
const { startApp, waitFor, tempDir, BUILD, ROOT } = require('./harness');
const { snapshot } = require('./footage');
const { grab, watch, placeOnScreen, stripDiff, SHOW } = require('./screen');

// The fields that do not depend on the mode (the file object and the intake index aside).
// Thumbnails are left out: they are made after the load, at whatever pace each engine has.
const RECORDS = `return state.clips.map(c => ({ key: c.key, name: c.name, path: c.path, kind: c.kind, raw: c.raw,
  date: c.date.getTime(), dateFromFile: c.dateFromFile, duration: c.duration, jpegs: c.jpegs, orient: c.orient,
  camera: c.camera, rating: c.rating, session: c.session }));`;

function makeFootage() {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const trip = path.join(tempDir('vantrel-intake-'), 'Trip');
  const put = (src, rel, mtime) => {
    const p = path.join(trip, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.copyFileSync(path.join(media, 'intake', src), p);
    if (mtime) fs.utimesSync(p, mtime, mtime);
  };
  put('dated_fast.mp4', 'Day 1/DJI_0001.MP4');
  put('dated_end.mov', 'Day 1/C0002.MOV');
  put('nodate.m4v', 'Day 1/GH010003.m4v', new Date('2026-03-14T20:00:00.250Z'));
  put('sony.jpg', 'Day 1/DSC01234.JPG');
  put('apple.jpg', 'IMG_0001.jpg');
  put('plain.png', 'plain.png', new Date('2026-03-15T08:00:00Z'));
  put('tagged.heic', 'Phone/IMG_0002.HEIC');
  put('raw.arw', 'raw/_DSC0001.ARW');
  put('noexif.jpg', '<img src=x onerror=window.pwned=1>.jpg', new Date('2026-03-15T08:10:00Z'));
  put('apple.jpg', '.hidden.jpg');
  fs.writeFileSync(path.join(trip, 'notes.txt'), 'not media');
  return trip;
}

// The same folder in browser mode: the page from the source tree in Chromium, through #dirInput.
async function browserRecords(folder) {
  const { chromium } = require('@playwright/test');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage();
    await page.goto('file://' + path.join(ROOT, 'src/index.html'));
    await page.setInputFiles('#dirInput', folder);
    await page.waitForFunction(() => /^Loaded /.test(document.querySelector('#status').textContent));
    return await page.evaluate(new Function(RECORDS));
  } finally {
    await browser.close();
  }
}

const byPath = list => list.slice().sort((a, b) => (a.path < b.path ? -1 : 1));

test('intake in the window', async (t) => {
  const trip = makeFootage();
  const before = snapshot(trip);
  const home = tempDir('vantrel-home-');
  let app = await startApp({ home });
  t.after(() => app.stop());

  const statusText = () => app.driver.executeScript('return document.querySelector("#status").textContent');

  await t.test('a folder chosen in the dialog loads through scan_folder and read_range', async () => {
    await app.run(`
      window.hostLog = [];
      const orig = vantrelHost.invoke;
      vantrelHost.invoke = (cmd, args) => { hostLog.push(cmd); return orig.call(vantrelHost, cmd, args); };
      await vantrelHost.test.queueDialogAnswer(${JSON.stringify(trip)});`);
    await app.driver.findElement(By.css('#openBtn')).click();
    await waitFor(async () => /^Loaded /.test(await statusText()), 'the load message');
    assert.equal(await statusText(), 'Loaded 3 videos and 6 photos · 3 had no shot date, so the file date was used (marked *)');
    const r = await app.run(`return { log: hostLog, step: state.step, tiles: document.querySelectorAll('#library .tile').length,
      native: state.clips.every(c => c.file instanceof NativeFile && c.file.url.startsWith('http://127.0.0.1:')),
      remembered: localStorage.getItem('kx-last-folder'), pwned: window.pwned === undefined,
      names: Array.from(document.querySelectorAll('.tile .thumb span'), s => s.textContent) };`);
    assert.equal(r.log.filter((c) => c === 'scan_folder').length, 1);
    assert.ok(r.log.filter((c) => c === 'read_range').length >= 9, r.log.join());
    assert.deepEqual(r.log.filter((c) => c !== 'scan_folder' && c !== 'read_range'), []);
    assert.deepEqual([r.step, r.tiles, r.native, r.remembered, r.pwned], [2, 9, true, trip, true]);
    assert.ok(r.names.includes('<img src=x onerror=window.pwned=1>.jpg'));
  });

  await t.test('the same clip records as browser mode for the same folder', async () => {
    const app1 = byPath(await app.run(RECORDS));
    const web = byPath(await browserRecords(trip));
    assert.equal(app1.length, 9);
    assert.deepEqual(app1, web);
    const raw = app1.find((c) => c.name === '_DSC0001.ARW');
    assert.deepEqual(raw.jpegs.map((p) => p[1]), [460800, 115200]);
    assert.equal(app1.find((c) => c.name === 'GH010003.m4v').date, Date.parse('2026-03-14T20:00:00.250Z'));
  });

  await t.test('a dialog answer of several paths takes the first; a cancelled one changes nothing', async () => {
    await app.run(`status('before'); await vantrelHost.test.queueDialogAnswer(null);`);
    await app.driver.findElement(By.css('#reopenBtn')).click();
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await statusText(), 'before');
    await app.run(`hostLog.length = 0; await vantrelHost.test.queueDialogAnswer([${JSON.stringify(trip)}, '/nowhere']);`);
    await app.driver.findElement(By.css('#reopenBtn')).click();
    await waitFor(async () => /^Loaded /.test(await statusText()), 'the second load');
  });

  await t.test('a path that is not a folder shows the host text', async () => {
    await app.run(`await loadFolderPath(${JSON.stringify(path.join(trip, 'notes.txt'))});`);
    assert.equal(await statusText(), "That isn't a folder. Choose or drop a folder of footage.");
  });

  await t.test('after a restart the reopen button offers the last folder and loads it', async () => {
    await app.stop();
    app = await startApp({ home });
    const btn = await waitFor(async () => {
      const b = await app.driver.findElement(By.css('#lastBtn'));
      return (await b.isDisplayed()) ? b : null;
    }, 'the reopen button');
    assert.equal(await btn.getText(), 'Reopen Trip');
    assert.equal(await btn.getAttribute('title'), trip);
    await btn.click();
    await waitFor(async () => /^Loaded 3 videos and 6 photos/.test(await statusText()), 'the reopened folder');
  });

  await t.test('the footage is unchanged', () => {
    assert.deepEqual(snapshot(trip), before);
  });
});

// What the screen shows while a folder of a few thousand items is read: the window paints the
// count as it goes, not only the messages before and after.
test('the count of a long load is painted on the screen while it runs', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const card = path.join(tempDir('vantrel-progress-'), 'Card');
  for (let i = 0; i < 3000; i++) {
    const dir = path.join(card, `${100 + Math.floor(i / 100)}MSDCF`);
    if (i % 100 === 0) fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(path.join(media, 'intake', 'apple.jpg'), path.join(dir, `DSC${String(i).padStart(5, '0')}.JPG`));
  }
  const app = await startApp();
  t.after(() => app.stop());

  // Where the status line is on the screen, and how the right end of a count ("… of 3000") looks
  // there: the line is right-aligned, so that end is the same for every count.
  const toScreen = await placeOnScreen(app);
  const rect = toScreen(await app.run(`const b = $('#status').getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };`));
  await app.run(SHOW, 'Reading files… 20 of 3000');
  const end = await app.run(`const n = $('#status').firstChild, r = document.createRange();
    r.setStart(n, n.textContent.lastIndexOf(' of ')); r.setEnd(n, n.textContent.length);
    const b = r.getBoundingClientRect(); return { x: b.left, w: b.width };`);
  const reference = grab(rect);
  const from = Math.floor(toScreen({ x: end.x, y: 0, w: 0, h: 0 }).x - rect.x), width = Math.ceil(end.w);
  await app.run(SHOW, '');

  await app.run(`await vantrelHost.test.queueDialogAnswer(args[0]);`, card);
  const watcher = watch(rect);
  await app.driver.findElement(By.css('#openBtn')).click();
  await waitFor(() => app.run(`return /^Loaded /.test($('#status').textContent);`), 'the load message', 120000);
  await app.run(`await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); await new Promise(r => setTimeout(r, 300)); return 1;`);
  const pictures = await watcher.stop();
  assert.equal(await app.run(`return $('#status').textContent;`), 'Loaded 0 videos and 3000 photos');
  const counts = pictures.filter(p => stripDiff(reference, p, from, width) < 0.5);
  assert.ok(counts.length >= 1, `no picture of the screen showed a count (${pictures.length} pictures)`);
  // The load message came after them.
  assert.ok(stripDiff(reference, pictures[pictures.length - 1], from, width) >= 0.5);
});
