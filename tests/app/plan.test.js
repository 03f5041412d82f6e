// Planning in the real window: the host's OK/Cancel box before a plan is replaced, and a post's
// Folder button running the desktop opener, whose failure shows on the status line.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { By } = require('selenium-webdriver');
const { startApp, waitFor, tempDir, openerStandIn, ROOT, BUILD } = require('./harness');
const { snapshot } = require('./footage');

test('planning in the application', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync(path.join(ROOT, 'tests/fixtures/make-media.sh'), [media]);
  const photo = path.join(media, 'photo.jpg');
  const size = fs.statSync(photo).size;

  const root = tempDir('vantrel-plan-');
  const trip = path.join(root, 'Trip');
  fs.mkdirSync(trip);
  const names = ['p1', 'p2', 'p3', 'p4', 'p5', 'p6'];
  names.forEach((n, i) => {
    const file = path.join(trip, `${n}.jpg`);
    fs.copyFileSync(photo, file);
    fs.utimesSync(file, 1_780_000_000 + 60 * i, 1_780_000_000 + 60 * i);
  });
  const before = snapshot(trip);
  const key = (n) => `Trip/${n}.jpg|${size}`;

  const { env, opened } = openerStandIn(root);
  const app = await startApp({ env });
  t.after(() => app.stop());

  // A plan saved on an earlier visit: a posted post exported here, and an open one whose folder
  // path the host refuses.
  const exported = path.join(root, 'out', 'Post 01 - 2026-11-20');
  await app.run(`localStorage.setItem('corvand-v1', JSON.stringify(args[0]));`, {
    settings: { perPost: '3', perWeek: '3', startDate: '2026-12-01', groupBy: 'session', planFrom: 'notrejected', reeditDays: 60 },
    posts: [
      { keys: [key('p1'), key('p2')], done: true, date: '2026-11-20', reedit: false, reedited: false,
        folder: { name: 'Post 01 - 2026-11-20', dir: exported } },
      { keys: [key('p3')], done: false, date: '2026-12-02', reedit: false, reedited: false,
        folder: { name: 'Post 02 - 2026-12-02', dir: '/bad\u0000dir' } },
    ],
    ratings: {},
  });
  await app.run(`
    await vantrelHost.test.queueDialogAnswer(args[0]);
    await openFolder();
    goStep(4);`, trip);

  const plan = () => app.run(`return state.posts.map((p) => ({
    items: p.clipIds.map((id) => state.byId[id].name), date: p.date, done: p.done, dir: p.folder ? p.folder.dir : null }));`);

  await t.test('the restored plan offers the Folder button on exported posts', async () => {
    assert.deepEqual(await plan(), [
      { items: ['p1.jpg', 'p2.jpg'], date: '2026-11-20', done: true, dir: exported },
      { items: ['p3.jpg'], date: '2026-12-02', done: false, dir: '/bad\u0000dir' },
    ]);
    const buttons = await app.driver.findElements(By.css('#posts [data-act="openfolder"]'));
    assert.equal(buttons.length, 2);
  });

  await t.test('Folder runs the desktop opener with the post folder', async () => {
    await app.driver.findElement(By.css('#posts .post:nth-child(1) [data-act="openfolder"]')).click();
    const got = await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8'), 'the opener');
    assert.equal(got, `${exported}\n`);
  });

  await t.test('a refused folder shows the host error on the status line', async () => {
    await app.driver.findElement(By.css('#posts .post:nth-child(2) [data-act="openfolder"]')).click();
    const text = await waitFor(async () => {
      const s = await app.run(`return $('#status').textContent;`);
      return s.startsWith("Couldn't open the folder: ") && s;
    }, 'the failure message');
    assert.equal(text, "Couldn't open the folder: file name contained an unexpected NUL byte");
  });

  await t.test('an opener that fails says so on the status line', async () => {
    // The opener's own status for "the action failed".
    fs.writeFileSync(path.join(root, 'bin', 'xdg-open'), '#!/bin/sh\nexit 4\n', { mode: 0o755 });
    await app.run(`status('');`);
    await app.driver.findElement(By.css('#posts .post:nth-child(1) [data-act="openfolder"]')).click();
    const text = await waitFor(async () => app.run(`return $('#status').textContent;`), 'the failure message');
    assert.equal(text, "Couldn't open the folder: the desktop's opener (xdg-open) failed with exit status 4: the action failed");
  });

  await t.test('Cancel in the host box leaves the plan untouched', async () => {
    const state = () => app.run(`return JSON.stringify([state.posts, state.selected, $('#startDate').value]);`);
    const was = await state();
    await app.run(`
      await vantrelHost.test.queueDialogAnswer('cancel');
      await autoPlan();`);
    assert.equal(await state(), was);
  });

  await t.test('OK replaces the open posts and keeps the posted one', async () => {
    await app.run(`
      await vantrelHost.test.queueDialogAnswer('ok');
      await autoPlan();`);
    const got = await plan();
    assert.deepEqual(got[0], { items: ['p1.jpg', 'p2.jpg'], date: '2026-11-20', done: true, dir: exported });
    assert.deepEqual(got.slice(1).map((p) => [p.items.length, p.date, p.done, p.dir]),
      [[3, '2026-12-01', false, null], [1, '2026-12-03', false, null]]);
    assert.deepEqual(got.slice(1).flatMap((p) => p.items).sort(), ['p3.jpg', 'p4.jpg', 'p5.jpg', 'p6.jpg']);
  });

  await t.test('a plan past the storage quota says so on the status line and is stored once there is room', async () => {
    const line = () => app.run(`return $('#status').textContent;`);
    // Another key takes the origin's storage up to its quota, so the plan's text no longer fits.
    await app.run(`
      // Halving pieces down to one character: not one more character fits.
      for (let i = 0, size = 256 * 1024; size >= 1;) {
        try { localStorage.setItem('filler' + i, 'x'.repeat(size)); i++; } catch (e) { size >>= 1; }
      }
      status('');
      state.clips.find((c) => c.name === 'p1.jpg').rating = 1;
      save();`);
    const failed = "The plan couldn't be saved: it is larger than the storage here allows. Saving is tried again at the next change.";
    assert.equal(await waitFor(async () => (await line()) || false, 'the failure message'), failed);
    assert.equal(JSON.parse(await app.run(`return localStorage.getItem('corvand-v1');`)).ratings[key('p1')], undefined);

    await app.run(`
      for (const k of Object.keys(localStorage)) if (k.startsWith('filler')) localStorage.removeItem(k);
      state.clips.find((c) => c.name === 'p2.jpg').rating = -1;
      save();`);
    assert.equal(await waitFor(async () => (await line()) !== failed && line(), 'the next save'), 'The plan is saved again.');
    const ratings = JSON.parse(await app.run(`return localStorage.getItem('corvand-v1');`)).ratings;
    assert.deepEqual(ratings, { [key('p1')]: 1, [key('p2')]: -1 });
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    assert.deepEqual(snapshot(trip), before);
  });
});
