// The script's common base: helpers, status line, redraw entry points, control wiring, new empty post.
const { test, expect } = require('@playwright/test');

// A zone far from UTC, so that a late-evening local time is already the next day in UTC.
test.use({ timezoneId: 'America/Los_Angeles', locale: 'en-US' });

async function loadClips(page) {
  await page.evaluate(() => {
    // Whole records: the library grid draws them once its part of the page exists.
    const clip = (id, name, kind, date) => ({ id, key: `Trip/${name}|10`, name, path: `Trip/${name}`, kind, raw: false,
      date, dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'Other', thumb: null, rating: 0, session: 1 });
    state.clips = [clip(0, 'a.mp4', 'video', new Date(2026, 0, 5, 10)), clip(1, 'b.jpg', 'photo', new Date(2026, 0, 5, 11))];
    state.byId = { 0: state.clips[0], 1: state.clips[1] };
  });
}

// Replace the later subsystems' functions with recorders; the page calls them by their global names.
async function spy(page, names) {
  await page.evaluate(names => {
    window.calls = [];
    for (const f of names) window[f] = (...a) => { calls.push(a.length ? [f, ...a] : f); };
  }, names);
}

test('esc replaces all five special characters and turns any value into text', async ({ page }) => {
  await page.goto('/index.html');
  expect(await page.evaluate(() => [
    esc(`<a href="x">Tom & Jerry's</a>`), esc(42), esc(-1.5), esc('plain'), esc(''),
  ])).toEqual([
    '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;', '42', '-1.5', 'plain', '',
  ]);
  // Already-escaped text is escaped again, not passed through.
  expect(await page.evaluate(() => esc('&amp;'))).toBe('&amp;amp;');
});

test('pad, dayKey and parseDay work in local time', async ({ page }) => {
  await page.goto('/index.html');
  const r = await page.evaluate(() => {
    const late = new Date(2026, 11, 24, 23, 30);
    const back = parseDay(dayKey(late));
    return {
      pads: [pad(7), pad(0), pad(10), pad(123)],
      late: dayKey(late), utc: late.toISOString().slice(0, 10),
      midnight: [back.getFullYear(), back.getMonth(), back.getDate(), back.getHours(), back.getMinutes()],
      firstOfYear: dayKey(new Date(2027, 0, 1, 0, 0)),
      feb29: dayKey(parseDay('2028-02-29')),
    };
  });
  expect(r.pads).toEqual(['07', '00', '10', '123']);
  expect(r.utc).toBe('2026-12-25'); // the trap the local day key must avoid
  expect(r.late).toBe('2026-12-24');
  expect(r.midnight).toEqual([2026, 11, 24, 0, 0]);
  expect(r.firstOfYear).toBe('2027-01-01');
  expect(r.feb29).toBe('2028-02-29');
});

test('fmtDur: minutes and two-digit seconds, rounded; empty for 0', async ({ page }) => {
  await page.goto('/index.html');
  const cases = [[0, ''], [null, ''], [undefined, ''], [NaN, ''], [5, '0:05'], [0.4, '0:00'], [59.6, '1:00'],
    [75.4, '1:15'], [119.5, '2:00'], [600, '10:00'], [3600, '60:00'], [3725.2, '62:05']];
  const got = await page.evaluate(cs => cs.map(([s]) => fmtDur(s)), cases);
  expect(got).toEqual(cases.map(c => c[1]));
});

test('fmtDay and fmtTime use the locale with the parts asked for', async ({ page }) => {
  await page.goto('/index.html');
  expect(await page.evaluate(() => [fmtDay(new Date(2026, 11, 24, 23, 30)), fmtTime(new Date(2026, 11, 24, 9, 5))]))
    .toEqual(['Thu, Dec 24, 2026', '9:05 AM']);
  // Formatters are reused: the same minute on another day gives the same text, and a bad date
  // reads "Invalid Date" as the date's own methods give it, instead of throwing.
  expect(await page.evaluate(() => [fmtTime(new Date(2027, 5, 1, 9, 5, 59)), fmtTime(new Date(2026, 0, 1, 21, 40)),
    fmtDay(new Date(NaN)), fmtTime(new Date(NaN)), fmtShort('2026-xx-01')]))
    .toEqual(['9:05 AM', '9:40 PM', 'Invalid Date', 'Invalid Date', 'Invalid Date']);
});

test('status puts plain text into the status line', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(() => status('<b>Loaded</b> & done'));
  await expect(page.locator('#status')).toHaveText('<b>Loaded</b> & done');
  await expect(page.locator('#status b')).toHaveCount(0);
  await expect(page.locator('#status')).toHaveAttribute('role', 'status');
});

test('render and refreshPlan call the redraws in order; export summary only at step 5', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await spy(page, ['renderLibrary', 'renderPosts', 'renderStats', 'updateBadges', 'renderExportSummary', 'save']);
  const run = (fn, step, hideUsed) => page.evaluate(([fn, step, hideUsed]) => {
    state.step = step;
    $('#hideUsed').checked = hideUsed;
    calls.length = 0;
    window[fn]();
    return calls.slice();
  }, [fn, step, hideUsed]);

  expect(await run('render', 1, false)).toEqual(['renderLibrary', 'renderPosts', 'renderStats', 'save']);
  for (const step of [1, 2, 3, 4]) {
    expect(await run('refreshPlan', step, false)).toEqual(['renderPosts', 'updateBadges', 'renderStats', 'save']);
  }
  expect(await run('refreshPlan', 5, false))
    .toEqual(['renderExportSummary', 'renderPosts', 'updateBadges', 'renderStats', 'save']);
  expect(await run('refreshPlan', 4, true))
    .toEqual(['renderPosts', 'updateBadges', 'renderStats', 'save', 'renderLibrary']);
});

test('the redraw entry points and the controls work before the later parts of the page exist', async ({ page }) => {
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  await page.goto('/index.html');
  await loadClips(page);
  await page.evaluate(() => { render(); refreshPlan(); goStep(5); refreshPlan(); });
  for (const id of ['#openBtn', '#dropOpenBtn', '#reopenBtn', '#autoBtn', '#newPostBtn', '#exportBtn', '#csvBtn', '#clearBtn']) {
    // Once the library grid exists, the first render has replaced the drop zone and its button.
    if (!await page.locator(id).count()) continue;
    await page.locator(id).dispatchEvent('click');
  }
  for (const id of ['#groupBy', '#from', '#to', '#show', '#hideUsed', '#perPost', '#perWeek', '#startDate', '#planFrom']) {
    await page.locator(id).dispatchEvent('change');
  }
  expect(errors).toEqual([]);
});

test('field changes: grouping, filters, items per post, rate and start day, plan-from', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await spy(page, ['renderLibrary', 'renderPosts', 'renderStats', 'updateBadges', 'respace', 'save']);
  const after = async act => {
    await page.evaluate(() => { calls.length = 0; state.calMonth = '2026-01'; });
    await act();
    return page.evaluate(() => [calls.slice(), state.calMonth, state.groupBy]);
  };

  await page.evaluate(() => goStep(2));
  expect(await after(() => page.selectOption('#groupBy', 'tod')))
    .toEqual([['renderLibrary', 'renderPosts', 'renderStats', 'save'], '2026-01', 'tod']);
  expect(await after(() => page.selectOption('#show', 'photo')))
    .toEqual([['renderLibrary', 'renderPosts', 'renderStats', 'save'], '2026-01', 'tod']);
  expect(await after(() => page.fill('#from', '2026-03-01')))
    .toEqual([['renderLibrary', 'renderPosts', 'renderStats', 'save'], '2026-01', 'tod']);

  await page.evaluate(() => goStep(4));
  // Items per post only redraws: the plan is not made again and the dates stay.
  // A number field commits its value when it loses focus.
  const type = sel => async () => { await page.fill(sel, '5'); await page.locator(sel).blur(); };
  expect(await after(type('#perPost'))).toEqual([['renderPosts', 'save'], '2026-01', 'tod']);
  expect(await after(type('#perWeek')))
    .toEqual([['respace', 'renderPosts', 'updateBadges', 'renderStats', 'save'], null, 'tod']);
  expect(await after(() => page.fill('#startDate', '2026-12-01')))
    .toEqual([['respace', 'renderPosts', 'updateBadges', 'renderStats', 'save'], null, 'tod']);
  expect(await after(() => page.selectOption('#planFrom', 'starred'))).toEqual([['save'], '2026-01', 'tod']);
  expect(await after(() => page.check('#hideUsed')))
    .toEqual([['renderLibrary', 'renderPosts', 'renderStats', 'save'], '2026-01', 'tod']);
});

test('start-up state: step 1, list view, grouping from the field, 60 re-edit days, post ids from 1', async ({ page }) => {
  await page.goto('/index.html');
  expect(await page.evaluate(() => ({
    step: state.step, view: state.view, groupBy: state.groupBy, reeditDays: state.reeditDays,
    clips: state.clips.length, posts: state.posts.length, selected: state.selected, nextPostId, key: STORE_KEY,
  }))).toEqual({ step: 1, view: 'list', groupBy: 'session', reeditDays: 60, clips: 0, posts: 0, selected: null,
    nextPostId: 1, key: 'corvand-v1' });
});

test('"Add an empty post" does nothing without a folder', async ({ page }) => {
  await page.goto('/index.html');
  await spy(page, ['nextFreeDate', 'renderPosts']);
  // The button sits in the Plan step, which cannot be reached yet; fire its click directly.
  await page.locator('#newPostBtn').dispatchEvent('click');
  expect(await page.evaluate(() => [state.posts, state.selected, nextPostId, calls])).toEqual([[], null, 1, []]);
});

test('"Add an empty post" appends a dated, selected post and refreshes the plan', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await page.evaluate(() => goStep(4));
  await spy(page, ['sortPosts', 'renderPosts', 'updateBadges', 'renderStats']);
  await page.evaluate(() => {
    window.nextFreeDate = () => '2026-12-24';
    state.posts = [{ id: 7, clipIds: [0], done: false, date: '2026-12-20' }];
    nextPostId = 8;
  });
  await page.getByRole('button', { name: 'Add an empty post' }).click();
  await page.getByRole('button', { name: 'Add an empty post' }).click();
  const r = await page.evaluate(() => [state.posts, state.selected, nextPostId, calls]);
  expect(r[0]).toEqual([
    { id: 7, clipIds: [0], done: false, date: '2026-12-20' },
    { id: 8, clipIds: [], done: false, date: '2026-12-24' },
    { id: 9, clipIds: [], done: false, date: '2026-12-24' },
  ]);
  expect(r[1]).toBe(9);
  expect(r[2]).toBe(10);
  expect(r[3]).toEqual(['sortPosts', 'renderPosts', 'updateBadges', 'renderStats',
    'sortPosts', 'renderPosts', 'updateBadges', 'renderStats']);
});
