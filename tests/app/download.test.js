// "Download plan as a spreadsheet" in the real window: the host's save chooser (scripted, and once
// for real), the exact bytes of the plan, Cancel, a link at the chosen name, a failure on the
// status line; and nothing but the page's own spreadsheet is ever downloaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { By } = require('selenium-webdriver');
const { startApp, waitFor, tempDir } = require('./harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('the plan as a spreadsheet in the application', async (t) => {
  const root = tempDir('vantrel-download-');
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const home = tempDir('vantrel-home-');
  // The desktop's Downloads folder, as the user's folder settings name it.
  const downloads = path.join(root, 'Downloads');
  fs.mkdirSync(downloads);
  fs.mkdirSync(path.join(home, 'config'), { recursive: true });
  fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

  const app = await startApp({ home });
  t.after(() => app.stop());
  const statusText = () => app.run('return $("#status").textContent');

  // A plan with a name that needs quoting and one that is not UTF-8 on disk.
  await app.run(`
    state.clips = args[0].map((rel, id) => ({ id, key: rel + '|1', name: rel.split('/').pop(), path: rel,
      file: { path: '/nowhere/' + rel, name: rel.split('/').pop(), size: 1, lastModified: 0 },
      kind: 'photo', raw: false, date: new Date(2026, 11, 1, 10, id), dateFromFile: true, duration: 0, jpegs: [],
      orient: 1, camera: 'Other', thumb: null, rating: 0, session: 1 }));
    state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
    state.posts = [{ id: 1, clipIds: [0, 1], done: false, date: '2026-12-02' }, { id: 2, clipIds: [2], done: true, date: '2026-12-05' }];
    refreshPlan();
    goStep(5);`, ['Trip/say "cheese".jpg', 'Trip/caf\uFFFD\u2060\u2064\u2061\u2060.jpg', 'Trip/Ünïcode 🎉.jpg']);
  const csv = Buffer.from(await app.run('return planCsv()'), 'utf8');
  const download = async (answer) => {
    await app.run('status(""); await vantrelHost.test.queueDialogAnswer(args[0]);', answer);
    await app.driver.findElement(By.css('#csvBtn')).click();
  };

  await t.test('the chosen file holds exactly the plan', async () => {
    const target = path.join(root, 'plan.csv');
    await download(target);
    const got = await waitFor(() => fs.existsSync(target) && fs.readFileSync(target), 'the saved file');
    assert.ok(got.equals(csv), got.toString());
    assert.ok(csv.toString().includes('"Trip/say ""cheese"".jpg ; Trip/caf\uFFFD.jpg"'));
    // Only the saved file: the bytes went through a private place, not through this folder.
    assert.deepEqual(fs.readdirSync(root).sort(), ['Downloads', 'plan.csv']);
  });

  await t.test('Cancel writes nothing', async () => {
    await download(null);
    await sleep(1500);
    assert.deepEqual(fs.readdirSync(root).sort(), ['Downloads', 'plan.csv']);
    assert.deepEqual(fs.readdirSync(downloads), []);
    assert.equal(await statusText(), '');
  });

  await t.test('a link at the chosen name is replaced, never written through', async () => {
    const footage = path.join(root, 'C0001.MP4');
    fs.writeFileSync(footage, 'footage bytes');
    const target = path.join(root, 'linked.csv');
    fs.symlinkSync(footage, target);
    await download(target);
    await waitFor(() => !fs.lstatSync(target).isSymbolicLink(), 'the link replaced');
    assert.ok(fs.readFileSync(target).equals(csv));
    assert.equal(fs.readFileSync(footage, 'utf8'), 'footage bytes');
    fs.rmSync(footage);
    fs.rmSync(target);
  });

  await t.test('a file that cannot be written says so on the status line', async () => {
    const target = path.join(root, 'missing folder', 'plan.csv');
    await download(target);
    const text = await waitFor(async () => { const s = await statusText(); return s && s; }, 'the failure message');
    assert.equal(text, `The plan couldn't be saved: ${target}: No such file or directory (os error 2)`);
    assert.equal(fs.existsSync(path.dirname(target)), false);
  });

  await t.test('nothing else is downloaded or shown in place of the page', async () => {
    const target = path.join(root, 'other.txt');
    await app.run(`
      await vantrelHost.test.queueDialogAnswer(args[0]);
      for (const href of ['data:text/plain,hello', 'app://localhost/README.md',
                          URL.createObjectURL(new Blob(['x'], { type: 'application/octet-stream' }))]) {
        const a = document.createElement('a');
        a.href = href;
        if (!href.startsWith('blob:')) a.download = 'other.txt';
        document.body.append(a);
        a.click();
        a.remove();
      }`, target);
    await sleep(1500);
    // The blob without a download name is the page's own and asks where to go; the others never do.
    assert.deepEqual(fs.readdirSync(root).sort(), ['Downloads', 'other.txt', 'plan.csv']);
    assert.equal(fs.readFileSync(target, 'utf8'), 'x');
    assert.equal(await app.run('return location.href'), 'app://localhost/index.html');
  });

  await t.test('the real save chooser starts in the Downloads folder with the plan\'s name', async () => {
    await app.run('status("")');
    await app.driver.findElement(By.css('#csvBtn')).click();
    await waitFor(() => {
      try { return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Save the plan$']).toString().trim(); } catch (_) { return false; }
    }, 'the save chooser');
    await sleep(500);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'Return']);
    const saved = path.join(downloads, 'posting-plan.csv');
    const got = await waitFor(() => fs.existsSync(saved) && fs.readFileSync(saved), 'the file in Downloads');
    assert.ok(got.equals(csv));
  });
});
