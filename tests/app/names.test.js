// Names that are not UTF-8, in the real window: a folder holding such a photo and video (and
// valid-named siblings that a lossy reading would confuse with them) loads with the items' own
// dates, thumbnails, review, preview and a linked and a copied export; a chosen and a dropped
// folder with such a name of its own work the same. Names are made with Buffer paths. And a page
// text holding half a character is refused by the command, naming the key.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { By } = require('selenium-webdriver');
const { startApp, waitFor, tempDir, BUILD, ROOT } = require('./harness');

const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p))));
const join = (dir, name) => bytes(dir, '/', name);

// A file URI of any bytes, as a file manager's drop or the chooser hands them over.
function fileUri(buf) {
  let out = 'file://';
  for (const b of buf) {
    const c = String.fromCharCode(b);
    out += /[A-Za-z0-9\-._~\/]/.test(c) ? c : '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

// Sizes, times and contents of every file below dir, names as raw bytes (hex).
function snapshot(dir) {
  const out = {};
  (function walk(d, rel) {
    for (const name of fs.readdirSync(d, { encoding: 'buffer' })) {
      const p = join(d, name);
      const st = fs.lstatSync(p, { bigint: true });
      const key = rel + '/' + name.toString('hex');
      if (st.isDirectory()) { walk(p, key); continue; }
      out[key] = { size: String(st.size), mtimeNs: String(st.mtimeNs), nlink: String(st.nlink),
        sha: crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex') };
    }
  })(dir, '');
  return out;
}

test('names that are not UTF-8', async (t) => {
  const media = path.join(BUILD, 'test-media');
  execFileSync('bash', [path.join(ROOT, 'tests/fixtures/make-media.sh'), media]);
  const intake = (name) => path.join(media, 'intake', name);
  const root = tempDir('vantrel-names-');
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const trip = bytes(root, '/Trip', [0xE9]);  // Latin-1 "Tripé"
  fs.mkdirSync(trip);
  // name bytes, source, and the text the page shows for the name
  const items = {
    video: [bytes('clip', [0xFF], '.mp4'), intake('dated_fast.mp4'), 'clip\uFFFD\u2061\u2060\u2060\u2062.mp4'],  // 0xFF - 0x80 = 127: digits 1 0 0 2
    photo: [bytes('caf', [0xE9], '.jpg'), intake('apple.jpg'), 'caf\uFFFD\u2060\u2064\u2061\u2060.jpg'],  // 0xE9 - 0x80 = 105: 0 4 1 0
    // Read lossily, the video's name would be this one.
    twin: [bytes('clip\uFFFD.mp4'), intake('dated_end.mov'), 'clip\uFFFD.mp4'],
    // The very characters the video's byte is written as: its U+FFFD is escaped in turn.
    lookalike: [bytes('clip\uFFFD\u2061\u2060\u2060\u2062.mp4'), intake('nodate_end.mp4'),
      'clip\uFFFD\u2060\u2064\u2062\u2061\uFFFD\u2060\u2062\u2062\u2063\uFFFD\u2060\u2062\u2062\u2061' +
      '\u2061\u2060\u2060\u2062.mp4'],
  };
  for (const [name, src] of Object.values(items)) fs.copyFileSync(src, join(trip, name));
  fs.utimesSync(join(trip, items.lookalike[0]), new Date('2026-03-15T08:00:00Z'), new Date('2026-03-15T08:00:00Z'));
  const tripText = root + '/Trip\uFFFD\u2060\u2064\u2061\u2060';
  const before = snapshot(trip);

  const app = await startApp();
  t.after(() => app.stop());
  const statusText = () => app.run('return $("#status").textContent');
  await app.run(`
    const q = queueThumbs;
    window.queues = [];
    window.queueThumbs = () => { const p = q(); queues.push(p); return p; };`);
  const ids = {};

  await t.test('a chosen folder loads each item with the date from its own metadata', async () => {
    await app.run('await vantrelHost.test.queueDialogFiles(args[0]);', [fileUri(trip)]);
    await app.driver.findElement(By.css('#openBtn')).click();
    await waitFor(async () => /^Loaded /.test(await statusText()), 'the load message');
    const clips = await app.run(`return state.clips.map(c => ({ id: c.id, name: c.name, key: c.key, path: c.file.path,
      date: c.date.getTime(), fromFile: c.dateFromFile, duration: Math.round(c.duration), camera: c.camera }));`);
    const byName = Object.fromEntries(clips.map((c) => [c.name, c]));
    for (const [kind, [, , text]] of Object.entries(items)) {
      assert.ok(byName[text], `${kind} listed as ${text}`);
      assert.equal(byName[text].path, tripText + '/' + text);
      ids[kind] = byName[text].id;
    }
    assert.equal(new Set(clips.map((c) => c.key)).size, 4, 'every item keeps its own key');
    // fromFile: the date was read from the file's contents; the lookalike holds none.
    const { video, photo, twin, lookalike } = Object.fromEntries(Object.entries(items).map(([k, [, , n]]) => [k, byName[n]]));
    assert.deepEqual([video.date, video.fromFile, video.duration], [Date.UTC(2026, 2, 14, 9, 0, 0), true, 2]);
    assert.deepEqual([photo.date, photo.fromFile, photo.camera], [new Date(2026, 2, 14, 18, 5, 9).getTime(), true, 'Apple iPhone 15']);
    assert.deepEqual([twin.date, twin.fromFile, twin.duration], [Date.UTC(2026, 2, 14, 9, 20, 0), true, 3]);
    assert.deepEqual([lookalike.date, lookalike.fromFile], [Date.UTC(2026, 2, 15, 8, 0, 0), false]);
    // The names shown keep U+FFFD; the digits after it are drawn as nothing.
    const shown = await app.run(`return Array.from(document.querySelectorAll('.tile .thumb span'), s => s.textContent)`);
    assert.deepEqual(shown.slice().sort(), Object.values(items).map(([, , n]) => n).sort());
    assert.equal(await app.run(`return localStorage.getItem('kx-last-folder')`), tripText);
  });

  await t.test('every item gets its thumbnail', async () => {
    const sizes = await app.run(`
      await Promise.all(queues);
      const out = {};
      for (const c of state.clips) {
        out[c.name] = c.thumb ? (await createImageBitmap(await (await fetch(c.thumb)).blob())).width : null;
      }
      return out;`);
    for (const [, , name] of Object.values(items)) assert.equal(sizes[name], 320, name);
  });

  await t.test('review shows the photo and plays the video', async () => {
    await app.run('goStep(3); openReview(args[0]);', ids.video);
    await waitFor(() => app.run(`return rv.vids.some(s => !s.el.hidden && !s.el.paused && s.el.currentTime > 0.2)`),
      'the video playing in review');
    await app.run('openReview(args[0]);', ids.photo);
    await waitFor(() => app.run(`const cv = $('#rvCanvas'); return !cv.hidden && cv.width > 0`), 'the photo in review');
    await app.run('closeReview();');
  });

  await t.test('the preview overlay plays the video and shows the photo', async () => {
    await app.run('preview(args[0]);', ids.video);
    await waitFor(() => app.run(`const v = $('#modal video'); return !v.paused && v.currentTime > 0.2;`), 'the preview playing');
    await app.run(`closeModal({ target: $('#modal') }); preview(args[0]);`, ids.photo);
    await waitFor(() => app.run(`const i = $('#modal img'); return !i.hidden && i.complete && i.naturalWidth > 0`),
      'the photo in the preview');
    await app.run(`closeModal({ target: $('#modal') });`);
  });

  await t.test('a linked and a copied export place every item under its own name', async () => {
    const exportTo = async (out, link) => {
      fs.mkdirSync(out);
      await app.run(`
        state.posts = [{ id: 1, clipIds: args[0], done: false, date: '2026-12-01' }];
        state.selected = null;
        refreshPlan();
        goStep(5);
        $('#linkFiles').checked = args[1];
        await vantrelHost.test.queueDialogFiles(args[2]);
        await exportFolders();`, Object.values(ids), link, [fileUri(out)]);
      assert.match(await statusText(), /^Exported 1 post folders \(4 (linked|copied)\)/);
      const post = join(out, 'Post 01 - 2026-12-01');
      return Object.values(items).map(([name], k) => {
        const placed = join(post, bytes(`0${k + 1}_`, name));
        return { same: fs.statSync(placed).ino === fs.statSync(join(trip, name)).ino,
          equal: fs.readFileSync(placed).equals(fs.readFileSync(join(trip, name))) };
      });
    };
    const linked = await exportTo(bytes(root, '/Linked', [0xFE]), true);
    assert.deepEqual(linked, Object.values(items).map(() => ({ same: true, equal: true })));
    const copied = await exportTo(bytes(root, '/Copied', [0xFE]), false);
    assert.deepEqual(copied, Object.values(items).map(() => ({ same: false, equal: true })));
    // The plan is for people: each byte that is not UTF-8 shows as U+FFFD alone, without the
    // invisible digits that let the host find the name again.
    const csv = fs.readFileSync(bytes(root, '/Copied', [0xFE], '/posting-plan.csv'), 'utf8');
    // The lookalike's name really holds a U+FFFD and four of those characters: each of the
    // U+FFFD's three bytes is escaped, and its own characters stay.
    assert.ok(csv.includes('"Trip\uFFFD/clip\uFFFD.mp4 ; Trip\uFFFD/caf\uFFFD.jpg ; Trip\uFFFD/clip\uFFFD.mp4 ; ' +
      'Trip\uFFFD/clip\uFFFD\uFFFD\uFFFD\u2061\u2060\u2060\u2062.mp4"'), csv);
  });

  await t.test('a dropped folder whose own name is not UTF-8 loads', async () => {
    await app.run(`status(''); goStep(1); await vantrelHost.test.dropUris(args[0]);`, [fileUri(trip)]);
    const text = await waitFor(async () => { const s = await statusText(); return /^Loaded |^Drop /.test(s) && s; },
      'the drop to load');
    assert.match(text, /^Loaded 3 videos and 1 photo/);
    assert.equal(await app.run('return state.clips.length'), 4);
  });

  await t.test('after a restart of the page the Reopen button offers that folder and loads it', async () => {
    await app.run('location.reload();').catch(() => {});
    const button = await waitFor(() => app.driver.executeScript(
      `const b = document.querySelector('#lastBtn'); return b && !b.hidden && [b.textContent, b.title]`), 'the Reopen button');
    assert.deepEqual(button, ['Reopen ' + tripText.slice(root.length + 1), tripText]);
    await app.driver.findElement(By.css('#lastBtn')).click();
    await waitFor(async () => /^Loaded /.test(await statusText()), 'the load message');
    assert.equal(await app.run('return state.clips.length'), 4);
  });

  await t.test('a text holding half a character is refused under its key, and only that call', async () => {
    const out = path.join(root, 'cut.csv');
    const r = await app.run(`
      const cut = '\u{1F389}'.slice(0, 1);  // an emoji cut in two
      const refusals = [];
      for (const a of [{ path: args[0], contents: 'Post 1 ' + cut }, { path: args[0] + cut, contents: 'x' }]) {
        try { await vantrelHost.invoke('write_text', a); } catch (e) { refusals.push(e); }
      }
      await vantrelHost.invoke('write_text', { path: args[0], contents: 'Post 1 \u{1F389}' });
      return refusals;`, out);
    const lone = 'the text is not well-formed Unicode: it holds half of a character (a lone surrogate, as when an ' +
      'emoji is cut in two)';
    assert.deepEqual(r, [`invalid args \`contents\` for command \`write_text\`: ${lone}`,
      `invalid args \`path\` for command \`write_text\`: ${lone}`]);
    assert.equal(fs.readFileSync(out, 'utf8'), 'Post 1 \u{1F389}');
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    fs.rmSync(bytes(root, '/Linked', [0xFE]), { recursive: true });  // its links count on the footage
    assert.deepEqual(snapshot(trip), before);
  });
});
