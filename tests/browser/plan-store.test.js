// Saving the plan to local storage and bringing it back for the folder just loaded.
// The intake that loads real folders comes later; these tests put the clips into `state` directly.
const { test, expect } = require('@playwright/test');

const KEY = 'corvand-v1';

// Three clips of one folder, in date order, with ids in intake order.
async function loadClips(page, ratings = [0, 0, 0]) {
  await page.evaluate(ratings => {
    state.clips = [
      { id: 2, key: 'Trip/day1/a.mp4|1000', rating: ratings[0] },
      { id: 0, key: 'Trip/day1/b.jpg|2000', rating: ratings[1] },
      { id: 1, key: 'Trip/day2/c.mov|3000', rating: ratings[2] },
    ];
    state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
    state.posts = [];
    state.selected = null;
  }, ratings);
}

const stored = page => page.evaluate(k => localStorage.getItem(k), KEY);

test('saveNow stores the exact compact text, keys in order', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page, [1, 0, -1]);
  await page.evaluate(() => {
    $('#perPost').value = '4';
    $('#startDate').value = '2026-12-20';
    $('#planFrom').value = 'starred';
    state.groupBy = 'camera';
    state.reeditDays = 45;
    state.posts = [
      { id: 5, clipIds: [1, 2], done: false, date: '2026-12-20' },
      // 99 names no loaded clip; reedit flags unset; exported in the app
      { id: 6, clipIds: [99, 0], done: true, date: '2026-12-22', reedit: true,
        folder: { name: 'Post 02 - 2026-12-22', dir: '/out/Post 02 - 2026-12-22' } },
      { id: 7, clipIds: [], done: 0 },
    ];
    saveNow();
  });
  expect(await stored(page)).toBe(
    '{"settings":{"perPost":"4","perWeek":"3","startDate":"2026-12-20","groupBy":"camera","planFrom":"starred","reeditDays":45},' +
    '"posts":[' +
    '{"keys":["Trip/day2/c.mov|3000","Trip/day1/a.mp4|1000"],"done":false,"date":"2026-12-20","reedit":false,"reedited":false},' +
    '{"keys":["Trip/day1/b.jpg|2000"],"done":true,"date":"2026-12-22","reedit":true,"reedited":false,' +
    '"folder":{"name":"Post 02 - 2026-12-22","dir":"/out/Post 02 - 2026-12-22"}},' +
    '{"keys":[],"done":false,"reedit":false,"reedited":false}],' +
    '"ratings":{"Trip/day1/a.mp4|1000":1,"Trip/day2/c.mov|3000":-1}}');
});

test('an empty field is stored as empty text', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await page.evaluate(() => { $('#perWeek').value = ''; saveNow(); });
  const s = JSON.parse(await stored(page));
  expect(s.settings).toEqual({ perPost: '3', perWeek: '', startDate: '', groupBy: 'session', planFrom: 'notrejected', reeditDays: 60 });
  expect(s.posts).toEqual([]);
  expect(s.ratings).toEqual({});
});

test('save waits: a burst of changes gives one write with the values of the last moment', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await page.evaluate(() => {
    window.writes = [];
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { writes.push([k, v]); return set.call(this, k, v); };
  });
  const right = await page.evaluate(() => {
    save();
    $('#perPost').value = '6';
    save();
    state.clips[0].rating = 1;
    save();
    return writes.length; // nothing is written at once
  });
  expect(right).toBe(0);
  await page.waitForFunction(() => writes.length > 0);
  // A later save round trip proves no second write was still queued from the burst.
  await page.evaluate(() => { window.marker = true; save(); });
  await page.waitForFunction(() => writes.length > 1);
  const w = await page.evaluate(() => writes);
  expect(w).toHaveLength(2);
  expect(w[0][0]).toBe(KEY);
  const first = JSON.parse(w[0][1]);
  expect(first.settings.perPost).toBe('6');
  expect(first.ratings).toEqual({ 'Trip/day1/a.mp4|1000': 1 });
});

test('before a folder is loaded nothing is stored and the earlier plan survives', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(k => localStorage.setItem(k, 'EARLIER'), KEY);
  await page.reload();
  await page.evaluate(() => {
    // Note each run of the waiting save, so the test can wait for it instead of for a time.
    const real = saveNow;
    window.saveRuns = 0;
    window.saveNow = () => { real(); saveRuns++; };
    $('#perPost').value = '9';
    $('#perPost').dispatchEvent(new Event('change'));
    $('#planFrom').value = 'starred';
    $('#planFrom').dispatchEvent(new Event('change'));
    $('#perWeek').value = '5';
    $('#perWeek').dispatchEvent(new Event('change'));
  });
  await page.waitForFunction(() => saveRuns > 0);
  expect(await stored(page)).toBe('EARLIER');
});

test('storage failures: a failed write is reported on the status line, a failed read is ignored', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(k => localStorage.setItem(k, 'KEPT'), KEY);
  await loadClips(page, [1, 0, 0]);
  const r = await page.evaluate(() => {
    const set = Storage.prototype.setItem, get = Storage.prototype.getItem;
    const out = [];
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
    try { saveNow(); out.push('save ok'); } catch (e) { out.push('save threw'); }
    Storage.prototype.setItem = set;
    Storage.prototype.getItem = () => { throw new DOMException('denied', 'SecurityError'); };
    try { restore(); out.push('restore ok'); } catch (e) { out.push('restore threw'); }
    Storage.prototype.getItem = get;
    out.push(state.clips.map(c => c.rating).join(','), state.posts.length);
    return out;
  });
  expect(r).toEqual(['save ok', 'restore ok', '1,0,0', 0]);
  expect(await stored(page)).toBe('KEPT');
  await expect(page.locator('#status')).toHaveText(
    "The plan couldn't be saved: it is larger than the storage here allows. Saving is tried again at the next change.");
});

test('a plan past the storage quota: each failed save says so, the next change tries again, a later success says so', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(k => localStorage.setItem(k, 'EARLIER'), KEY);
  await loadClips(page, [1, 0, 0]);
  // Fill the origin's storage to its quota, less than the plan's text needs.
  await page.evaluate(() => {
    // Halving pieces down to one character: not one more character fits.
    for (let i = 0, size = 256 * 1024; size >= 1;) {
      try { localStorage.setItem('filler' + i, 'x'.repeat(size)); i++; } catch (e) { size >>= 1; }
    }
    window.msgs = [];
    new MutationObserver(() => msgs.push($('#status').textContent)).observe($('#status'), { childList: true });
    state.posts = [{ id: 1, clipIds: [2, 0], done: false, date: '2026-12-20' }];
    state.posts[0].clipIds.push(...new Array(20000).fill(1));
    saveNow();
  });
  const failed = "The plan couldn't be saved: it is larger than the storage here allows. Saving is tried again at the next change.";
  await expect(page.locator('#status')).toHaveText(failed);
  expect(await stored(page)).toBe('EARLIER');

  // A rating changed in review: saved through the usual path, and it fails again, visibly.
  await page.evaluate(() => { $('#status').textContent = 'other'; state.clips[1].rating = -1; save(); });
  await expect(page.locator('#status')).toHaveText(failed);

  // Room again: the next change is stored and the line says the plan is saved.
  await page.evaluate(() => {
    for (const k of Object.keys(localStorage)) if (k.startsWith('filler')) localStorage.removeItem(k);
    state.clips[2].rating = 1;
    save();
  });
  await expect(page.locator('#status')).toHaveText('The plan is saved again.');
  const s = JSON.parse(await stored(page));
  expect(s.ratings).toEqual({ 'Trip/day1/a.mp4|1000': 1, 'Trip/day1/b.jpg|2000': -1, 'Trip/day2/c.mov|3000': 1 });
  expect(s.posts[0].keys.length).toBe(20002);
});

// A card's worth of posts: 40,000 of them, each naming one of 40,000 items.
async function loadLargePlan(page) {
  await page.evaluate(k => {
    const n = 40000;
    state.clips = [];
    for (let i = 0; i < n; i++) state.clips.push({ id: i, key: `DCIM/${100 + (i >> 10)}/IMG_${i}.JPG|${i}`, rating: 0 });
    state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
    state.posts = [];
    const posts = state.clips.map((c, i) => ({ keys: [c.key], done: i % 7 === 0, date: addDays('2027-01-01', i >> 2),
      reedit: false, reedited: false }));
    localStorage.setItem(k, JSON.stringify({ settings: { perPost: '1' }, posts, ratings: { [state.clips[5].key]: 1 } }));
  }, KEY);
}

test('a large plan is restored in steps: other tasks run between them, and the result is the whole plan', async ({ page }) => {
  await page.goto('/index.html');
  await loadLargePlan(page);
  const r = await page.evaluate(async () => {
    let ticks = 0, done = false;
    const tick = () => { if (!done) { ticks++; setTimeout(tick, 0); } };
    setTimeout(tick, 0);
    const p = restore();
    const sync = state.posts.length;
    const ok = await p;
    done = true;
    return { ok, sync, ticks, n: state.posts.length, first: state.posts[0].clipIds, last: state.posts[39999].date,
      dates: state.posts.every((q, i) => i === 0 || state.posts[i - 1].date <= q.date), rating: state.clips[5].rating };
  });
  // Nothing half-restored is in place while it runs.
  expect(r.sync).toBe(0);
  expect(r.ticks).toBeGreaterThan(0);
  expect(r).toMatchObject({ ok: true, n: 40000, first: [0], last: addDaysNode('2027-01-01', 9999), dates: true, rating: 1 });
});

test('a folder loaded while a large plan is restored keeps none of it; saving it back gives the same text', async ({ page }) => {
  await page.goto('/index.html');
  await loadLargePlan(page);
  const r = await page.evaluate(async k => {
    const p = restore();
    const other = [{ id: 0, key: 'Other/a.jpg|1', rating: 0 }];
    state.clips = other;
    const superseded = await p;
    const after = state.posts.length;
    // Back to the large folder: restore it fully, then store it again.
    const text = localStorage.getItem(k);
    await loadLargePlanAgain();
    await restore();
    await saveNow();
    const a = JSON.parse(text), b = JSON.parse(localStorage.getItem(k));
    return { superseded, after, same: JSON.stringify([a.posts, a.ratings]) === JSON.stringify([b.posts, b.ratings]) };
    async function loadLargePlanAgain() {
      state.clips = [];
      for (let i = 0; i < 40000; i++) state.clips.push({ id: i, key: `DCIM/${100 + (i >> 10)}/IMG_${i}.JPG|${i}`, rating: 0 });
      state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
      state.posts = [];
    }
  }, KEY);
  expect(r).toEqual({ superseded: false, after: 0, same: true });
});

function addDaysNode(key, n) {
  const [y, m, d] = key.split('-').map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + n));
  return t.toISOString().slice(0, 10);
}

// Stored texts that are not a plan: the folder keeps its fields and ratings, and gets no posts.
for (const [name, text] of [['no text', null], ['empty text', ''], ['not JSON', '{"settings":'],
  ['JSON null', 'null'], ['a number', '5'], ['posts not a list', '{"posts":5,"ratings":7}'],
  ['a post without keys', '{"posts":[{"done":true,"date":"2026-01-01"},null]}']]) {
  test(`restore with ${name} changes nothing`, async ({ page }) => {
    await page.goto('/index.html');
    await page.evaluate(([k, t]) => { if (t === null) localStorage.removeItem(k); else localStorage.setItem(k, t); }, [KEY, text]);
    await loadClips(page, [1, -1, 0]);
    const r = await page.evaluate(() => {
      restore();
      return [state.posts, $('#perPost').value, state.groupBy, state.reeditDays];
    });
    expect(r).toEqual([[], '3', 'session', 60]);
  });
}

test('restore: settings without change handlers, ratings by key, posts rebuilt with fresh ids', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(k => localStorage.setItem(k, JSON.stringify({
    settings: { perPost: '5', perWeek: '2', startDate: '2026-11-30', groupBy: 'tod', planFrom: 'starred', reeditDays: 30 },
    posts: [
      { keys: ['Gone/x.mp4|1', 'Trip/day2/c.mov|3000', 'Gone/y.mp4|2', 'Trip/day1/a.mp4|1000'], done: false,
        date: '2026-12-03', reedit: false, reedited: true },
      { keys: ['Gone/x.mp4|1'], done: true, date: '2026-12-01', reedit: false, reedited: false },
      { keys: [], done: false, date: '2026-12-02', reedit: false, reedited: false },
      { keys: ['Trip/day1/b.jpg|2000'], done: true, date: '2026-11-30', reedit: true, reedited: false,
        folder: { name: 'Post 01 - 2026-11-30', dir: '/out/Post 01 - 2026-11-30' } },
    ],
    // same name, other size: another file
    ratings: { 'Trip/day1/a.mp4|1000': 1, 'Trip/day1/b.jpg|2001': -1, 'Trip/day2/c.mov|3000': 0 },
  })), KEY);
  await loadClips(page, [-1, 1, 1]);
  const r = await page.evaluate(() => {
    nextPostId = 12;
    window.changes = 0;
    document.addEventListener('change', () => changes++, true);
    window.calls = [];
    window.respace = () => calls.push('respace');
    window.sortPosts = () => calls.push('sortPosts');
    restore();
    return {
      fields: ['#perPost', '#perWeek', '#startDate', '#groupBy', '#planFrom'].map(s => $(s).value),
      groupBy: state.groupBy, reeditDays: state.reeditDays, changes,
      ratings: state.clips.map(c => c.rating), posts: state.posts, nextPostId, calls,
    };
  });
  expect(r.fields).toEqual(['5', '2', '2026-11-30', 'tod', 'starred']);
  expect([r.groupBy, r.reeditDays, r.changes]).toEqual(['tod', 30, 0]);
  expect(r.ratings).toEqual([1, 0, 0]);
  expect(r.posts).toEqual([
    { id: 12, clipIds: [1, 2], done: false, date: '2026-12-03', reedit: false, reedited: true },
    { id: 13, clipIds: [0], done: true, date: '2026-11-30', reedit: true, reedited: false,
      folder: { name: 'Post 01 - 2026-11-30', dir: '/out/Post 01 - 2026-11-30' } },
  ]);
  expect(r.nextPostId).toBe(14);
  expect(r.calls).toEqual(['sortPosts']); // every post has a date: only sorted
});

test('restore: empty start day and zero re-edit days leave what is there', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(k => localStorage.setItem(k, JSON.stringify({
    settings: { perPost: '', perWeek: '', startDate: '', groupBy: '', planFrom: '', reeditDays: 0 }, posts: [], ratings: {},
  })), KEY);
  await loadClips(page);
  const r = await page.evaluate(() => {
    $('#startDate').value = '2026-05-05';
    state.reeditDays = 90;
    restore();
    return [$('#perPost').value, $('#perWeek').value, $('#startDate').value, state.groupBy, $('#planFrom').value, state.reeditDays];
  });
  expect(r).toEqual(['3', '3', '2026-05-05', 'session', 'notrejected', 90]);
});

test('restore: a post without a date makes every open post dated again', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(k => localStorage.setItem(k, JSON.stringify({
    settings: {},
    posts: [
      { keys: ['Trip/day1/a.mp4|1000'], done: false, date: '2026-12-01', reedit: false, reedited: false },
      { keys: ['Trip/day1/b.jpg|2000'], done: true, reedit: false, reedited: false },
    ],
    ratings: {},
  })), KEY);
  await loadClips(page);
  const r = await page.evaluate(() => {
    window.calls = [];
    window.respace = () => calls.push(['respace', state.posts.map(p => p.date)]);
    window.sortPosts = () => calls.push('sortPosts');
    restore();
    return [calls, state.posts.map(p => [p.clipIds, p.done, p.date])];
  });
  expect(r).toEqual([[['respace', ['2026-12-01', undefined]]], [[[2], false, '2026-12-01'], [[0], true, undefined]]]);
});

test('stored values that do not fit: dates that are no day key count as none, ratings other than 1 and -1 as 0', async ({ page }) => {
  await page.goto('/index.html');
  const dates = [20261201, '2026-02-30', '2026-1-5', '2026-12-01T00:00', null, { y: 2026 }, '2026-12-03'];
  await page.evaluate(([k, dates]) => localStorage.setItem(k, JSON.stringify({
    settings: { perWeek: '7', startDate: '2026-12-10' },
    posts: dates.map(date => ({ keys: ['Trip/a.jpg|1'], done: false, date, reedit: false, reedited: false })),
    ratings: { 'Trip/a.jpg|1': '1', 'Trip/b.jpg|1': -1, 'Trip/c.jpg|1': true, 'Trip/d.jpg|1': 2 },
  })), [KEY, dates]);
  // Through the intake, as a person loads the folder: every load used to stop at the first such date.
  const r = await page.evaluate(async () => {
    await loadFiles(['a', 'b', 'c', 'd'].map((n, i) => ({ file: new File(['x'], n + '.jpg', { lastModified: Date.UTC(2026, 2, 1, 9, i) }), path: `Trip/${n}.jpg` })));
    return { status: $('#status').textContent, step: state.step, dates: state.posts.map(p => p.date),
      ratings: state.clips.map(c => [c.name, c.rating]), summary: $('#pickSummary').textContent };
  });
  expect(r.status).toMatch(/^Loaded 0 videos and 4 photos/);
  expect(r.step).toBe(2);
  // Any post without a fitting date has every open post dated again, daily from the first-post day.
  expect(r.dates).toEqual(['2026-12-10', '2026-12-11', '2026-12-12', '2026-12-13', '2026-12-14', '2026-12-15', '2026-12-16']);
  expect(r.ratings).toEqual([['a.jpg', 0], ['b.jpg', -1], ['c.jpg', 0], ['d.jpg', 0]]);
  expect(r.summary).toBe('0 starred1 rejected, 3 not reviewed yet');
  // The store is rewritten with what fits, so the next load is clean too.
  await page.waitForFunction(k => !JSON.parse(localStorage.getItem(k)).posts.some(p => typeof p.date !== 'string'), KEY);
});

test('round trip: reloading the same folder gives the same plan with new ids', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page, [0, 1, -1]);
  await page.evaluate(() => {
    state.posts = [
      { id: nextPostId++, clipIds: [2, 0], done: false, date: '2026-12-20' },
      { id: nextPostId++, clipIds: [1], done: true, date: '2026-12-24', reedit: true, reedited: false,
        folder: { name: 'Post 02 - 2026-12-24', dir: '/out/Post 02 - 2026-12-24' } },
      { id: nextPostId++, clipIds: [], done: false, date: '2026-12-26' },
    ];
    save();
  });
  await page.waitForFunction(k => localStorage.getItem(k) !== null, KEY);

  // A new page visit loads the same folder: the empty post is gone, ids count on from this page's counter.
  await page.reload();
  await loadClips(page);
  const r = await page.evaluate(() => {
    nextPostId = 40;
    restore();
    return [state.posts, state.clips.map(c => c.rating), nextPostId];
  });
  expect(r).toEqual([[
    { id: 40, clipIds: [2, 0], done: false, date: '2026-12-20', reedit: false, reedited: false },
    { id: 41, clipIds: [1], done: true, date: '2026-12-24', reedit: true, reedited: false,
      folder: { name: 'Post 02 - 2026-12-24', dir: '/out/Post 02 - 2026-12-24' } },
  ], [0, 1, -1], 42]);
});
