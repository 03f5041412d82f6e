// The real window at its opening size and at its smallest: the page draws in its own typeface
// without asking any other host for anything, and the Sort step, the Plan step after a real
// export (with the posts' Folder buttons) and a long status line leave no control overlapping
// another or reaching out of its column, and nothing scrolling sideways. Screenshots of each
// case are left in the build folder to look at.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { startApp, tempDir, ROOT, BUILD } = require('./harness');
const { snapshot } = require('./footage');
const { layoutProblems, LONG_STATUS } = require('../browser/layout');

// Stands in for the network: the app is told to reach every outside host through it, and it
// notes and refuses each attempt. The app's own page, media and schemes never come here.
async function recordingProxy() {
  const seen = [];
  const server = http.createServer((req, res) => { seen.push(`${req.method} ${req.url}`); res.writeHead(502); res.end(); });
  server.on('connect', (req, socket) => { seen.push(`CONNECT ${req.url}`); socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n'); });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const env = { http_proxy: url, https_proxy: url, HTTP_PROXY: url, HTTPS_PROXY: url, all_proxy: url, ALL_PROXY: url,
    no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' };
  return { seen, env, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('the window offline and at both sizes', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const root = tempDir('vantrel-layout-');
  const footage = path.join(root, 'Summer trip');
  fs.mkdirSync(footage);
  // Two days of clips and photos, the names as long as cameras and people make them.
  const items = [['pictures/short.mp4', 'C0001.MP4'], ['photo.jpg', 'IMG_1001.JPG'], ['photo.jpg', 'IMG_1002.JPG'],
    ['pictures/landscape.mp4', 'Harbour at dawn with the long lens, second try.mp4'], ['photo.jpg', 'DSC_very_long_file_name_from_a_camera_0001.JPG'],
    ['photo.jpg', 'IMG_1003.JPG'], ['pictures/short.mp4', 'C0002.MP4'], ['photo.jpg', 'IMG_1004.JPG']];
  items.forEach(([src, name], k) => {
    const p = path.join(footage, name);
    fs.copyFileSync(path.join(media, src), p);
    const when = new Date(Date.UTC(2026, 5, 1 + (k >> 2), 8, k));
    fs.utimesSync(p, when, when);
  });
  const before = snapshot(footage);
  const shots = path.join(BUILD, 'layout-shots');
  fs.mkdirSync(shots, { recursive: true });

  const proxy = await recordingProxy();
  t.after(() => proxy.close());
  const app = await startApp({ env: proxy.env });
  t.after(() => app.stop());

  await t.test('the page is drawn in its own typeface, from the app itself', async () => {
    const r = await app.run(`
      await document.fonts.ready;
      const weights = {};
      for (const w of [400, 500, 600, 700]) {
        const faces = await document.fonts.load(w + ' 14px "Schibsted Grotesk"', 'Vantrel');
        weights[w] = faces.filter(f => f.status === 'loaded').length;
      }
      // The header's subtitle as drawn, against the same words measured in the typeface and
      // in the fallback faces: only the typeface itself gives its width.
      const small = $('.brand small');
      const range = document.createRange();
      range.selectNodeContents(small);
      const drawn = range.getBoundingClientRect().width;
      const ctx = document.createElement('canvas').getContext('2d');
      const width = family => { ctx.font = '400 12px ' + family; return ctx.measureText(small.textContent).width; };
      return {
        family: getComputedStyle($('.brand')).fontFamily,
        weights, drawn, own: width('"Schibsted Grotesk"'), fallback: width('-apple-system, "Segoe UI", sans-serif'),
        links: Array.from(document.querySelectorAll('link[href]'), l => l.href),
      };`);
    assert.match(r.family, /^"?Schibsted Grotesk"?,/);
    assert.deepEqual(r.weights, { 400: 1, 500: 1, 600: 1, 700: 1 });
    assert.ok(Math.abs(r.drawn - r.own) < 1, `drawn ${r.drawn}px, the typeface gives ${r.own}px`);
    assert.ok(Math.abs(r.own - r.fallback) > 4, `the fallback gives ${r.fallback}px: the check could not tell them apart`);
    assert.deepEqual(r.links, ['app://localhost/fonts/schibsted-grotesk.css']);
  });

  // Keeps a screenshot of what the window shows now and gives what is wrong with it.
  const look = async (name) => {
    await app.run('await document.fonts.ready; await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));');
    fs.writeFileSync(path.join(shots, `app-${name}.png`), await app.driver.takeScreenshot(), 'base64');
    return app.run(`return (${layoutProblems})();`);
  };

  await app.run(`await loadFolderPath(args[0]); $('#from').value = '2026-06-01'; $('#to').value = '2026-06-02';`, footage);
  const dest = tempDir('vantrel-layout-out-');
  await app.run(`
    goStep(4);
    $('#startDate').value = '2026-12-21';
    $('#perPost').value = '2';
    await autoPlan();
    state.posts[1].reedit = true;
    state.posts[1].clipIds.pop();
    refreshPlan();
    await vantrelHost.test.queueDialogAnswer(args[0]);
    await exportFolders();`, dest);
  assert.match(await app.run(`return $('#status').textContent`), /^Exported/);
  assert.ok(await app.run(`return document.querySelectorAll('[data-act="openfolder"]').length`) >= 3);
  const exportText = await app.run(`return $('#status').textContent`);

  for (const [width, height] of [[1440, 900], [1024, 640]]) {
    await t.test(`${width} × ${height}`, async () => {
      await app.driver.manage().window().setRect({ width, height });
      const problems = {};
      await app.run(`status(args[0]); goStep(2);`, exportText);
      problems.sort = await look(`sort-${width}`);
      await app.run('goStep(4);');
      problems.plan = await look(`plan-${width}`);
      await app.run('goStep(5);');
      problems.export = await look(`export-${width}`);
      await app.run('goStep(4); status(args[0]);', LONG_STATUS);
      problems.status = await look(`status-${width}`);
      assert.deepEqual(problems, { sort: [], plan: [], export: [], status: [] });
    });
  }

  await t.test('nothing was asked of any other host, and the footage is unchanged', () => {
    assert.deepEqual(proxy.seen, []);
    assert.deepEqual(snapshot(footage), before);
  });
});
