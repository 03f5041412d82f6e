// The page's web process dying in the middle of a session: the window loads the page again, says
// so on the status line, and the plan comes back when the folder is opened again. And on a machine
// without a GPU, the page is painted without the engine's GPU painting threads, which died there.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { By } = require('selenium-webdriver');
const { startApp, waitFor, tempDir, BUILD, ROOT } = require('./harness');
const { windowProcesses, attach } = require('./web_process');

test('the page comes back after its web process dies', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const trip = path.join(tempDir('vantrel-crash-'), 'Trip');
  fs.mkdirSync(trip);
  for (let i = 0; i < 5; i++) {
    const p = path.join(trip, `p${i}.jpg`);
    fs.copyFileSync(path.join(media, 'photo.jpg'), p);
    fs.utimesSync(p, 1_780_000_000 + 60 * i, 1_780_000_000 + 60 * i);
  }

  const app = await startApp();
  t.after(() => app.stop());
  const planOf = `return JSON.stringify({ posts: state.posts.map(p => [p.date, p.done, p.clipIds.map(i => state.byId[i].name)]),
    ratings: state.clips.map(c => c.rating) })`;
  await app.run(`
    await vantrelHost.test.queueDialogAnswer(args[0]);
    await openFolder();
    state.clips[1].rating = -1;
    await vantrelHost.test.queueDialogAnswer('ok');
    await autoPlan();
    state.posts[0].done = true;
    refreshPlan();
    saveNow();`, trip);
  const plan = await app.run(planOf);
  assert.match(plan, /"p0\.jpg"/);

  const { shell, web } = windowProcesses(app.home);
  assert.equal(web.length, 1, 'one web process for the page');

  await t.test('without a GPU the page is painted on the CPU, not through software GL', (s) => {
    const gpu = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
    if (gpu) return s.skip('this machine has a GPU');
    const threads = fs.readdirSync(`/proc/${web[0].pid}/task`)
      .map((id) => fs.readFileSync(`/proc/${web[0].pid}/task/${id}/comm`, 'utf8').trim());
    assert.ok(threads.includes('SkiaCPUWorker'), threads.join(' '));
    assert.ok(!threads.includes('SkiaGPUWorker'), threads.join(' '));
  });

  process.kill(web[0].pid, 'SIGKILL');

  // WebDriver gives up its session with the page; a new one looks at the same window.
  const again = await waitFor(async () => {
    const s = await attach(app.home);
    const ready = await s.driver.executeScript('return document.readyState === "complete"').catch(() => false);
    if (ready) return s;
    await s.stop();
    return false;
  }, 'a session on the reloaded page', 30000);
  t.after(() => again.stop());
  const page = () => again.driver.executeScript(`return { href: location.href, status: $('#status').textContent,
    reopen: $('#lastBtn').hidden ? null : $('#lastBtn').textContent, clips: state.clips.length }`);

  await t.test('the window reloads the page and says what happened', async () => {
    const shown = await waitFor(async () => { const p = await page(); return p.status && p; }, 'the status message');
    assert.deepEqual(shown, {
      href: 'app://localhost/index.html',
      status: 'The page stopped unexpectedly and was reloaded. Open your folder again to carry on with your saved plan.',
      reopen: 'Reopen Trip',
      clips: 0,
    });
    const now = windowProcesses(app.home);
    assert.equal(now.shell.pid, shell.pid, 'the same window process');
    assert.equal(now.web.length, 1);
    assert.notEqual(now.web[0].pid, web[0].pid);
  });

  await t.test('reopening the folder brings the plan and the ratings back', async () => {
    await again.driver.findElement(By.css('#lastBtn')).click();
    await waitFor(async () => (await page()).clips === 5, 'the folder loaded');
    assert.equal(await again.driver.executeScript(planOf), plan);
  });
});
