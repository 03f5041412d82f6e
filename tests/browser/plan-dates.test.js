// Post records and their dates: calendar arithmetic, spacing, ordering and hand-made posts.
const { test, expect } = require('@playwright/test');
const { loadMedia, planOf, series } = require('./plan-media');

async function setFields(page, fields) {
  await page.evaluate((fields) => {
    for (const [sel, v] of Object.entries(fields)) $(sel).value = v;
  }, fields);
}

test.describe('calendar days across clock changes and leap days', () => {
  const cases = [
    ['2024-01-31', 1, '2024-02-01'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-02-29', 1, '2024-03-01'],
    ['2023-02-28', 1, '2023-03-01'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2024-03-30', 1, '2024-03-31'], // clocks go forward in Berlin on the 31st
    ['2024-03-31', 1, '2024-04-01'],
    ['2024-03-25', 14, '2024-04-08'],
    ['2024-10-26', 2, '2024-10-28'], // clocks go back on the 27th
    ['2024-03-09', 2, '2024-03-11'], // New York springs forward on the 10th
    ['2024-11-02', 3, '2024-11-05'],
    ['2024-06-03', 0, '2024-06-03'],
  ];
  for (const timezoneId of ['Europe/Berlin', 'America/New_York']) {
    test(`addDays in ${timezoneId}`, async ({ browser }) => {
      const ctx = await browser.newContext({ timezoneId });
      const page = await ctx.newPage();
      await page.goto('/index.html');
      const got = await page.evaluate((cases) => cases.map(([k, n]) => addDays(k, n)), cases);
      expect(got).toEqual(cases.map((c) => c[2]));
      await ctx.close();
    });
  }

  test('respace over a clock change keeps one post per planned day', async ({ browser }) => {
    const ctx = await browser.newContext({ timezoneId: 'Europe/Berlin' });
    const page = await ctx.newPage();
    await page.goto('/index.html');
    const dates = await page.evaluate(() => {
      $('#perWeek').value = '7';
      $('#startDate').value = '2024-10-25';
      state.posts = [1, 2, 3, 4, 5].map((id) => ({ id, clipIds: [], done: false }));
      respace();
      return state.posts.map((p) => p.date);
    });
    expect(dates).toEqual(['2024-10-25', '2024-10-26', '2024-10-27', '2024-10-28', '2024-10-29']);
    await ctx.close();
  });
});

test('respace offsets from the first-post day', async ({ page }) => {
  await page.goto('/index.html');
  const table = {
    1: [0, 7, 14, 21, 28],
    2: [0, 4, 7, 11, 14, 18, 21],
    3: [0, 2, 5, 7, 9, 12, 14, 16, 19, 21],
    4: [0, 2, 4, 5, 7, 9, 11, 12, 14],
    5: [0, 1, 3, 4, 6, 7, 8, 10, 11, 13, 14],
    6: [0, 1, 2, 4, 5, 6, 7],
    7: [0, 1, 2, 3, 4, 5, 6, 7],
    14: [0, 1, 1, 2, 2, 3, 3, 4],
  };
  const got = await page.evaluate((table) => {
    const out = {};
    $('#startDate').value = '2024-06-03';
    for (const [per, offsets] of Object.entries(table)) {
      $('#perWeek').value = per;
      state.posts = offsets.map((_, i) => ({ id: i + 1, clipIds: [], done: false }));
      respace();
      out[per] = state.posts.map((p) => Math.round((parseDay(p.date) - parseDay('2024-06-03')) / 864e5));
    }
    return out;
  }, table);
  expect(got).toEqual(table);
});

test('three a week from 2024-06-03 gives the worked dates', async ({ page }) => {
  await page.goto('/index.html');
  await setFields(page, { '#perWeek': '3', '#startDate': '2024-06-03' });
  const dates = await page.evaluate(() => {
    state.posts = [1, 2, 3, 4, 5, 6, 7].map((id) => ({ id, clipIds: [], done: false, date: '2030-01-01' }));
    respace();
    return state.posts.map((p) => p.date);
  });
  expect(dates).toEqual(['2024-06-03', '2024-06-05', '2024-06-08', '2024-06-10', '2024-06-12', '2024-06-15', '2024-06-17']);
});

test('a posted post keeps its date and does not count', async ({ page }) => {
  await page.goto('/index.html');
  await setFields(page, { '#perWeek': '3', '#startDate': '2024-06-03' });
  const posts = await page.evaluate(() => {
    state.posts = [
      { id: 1, clipIds: [], done: false, date: '2024-05-01' },
      { id: 2, clipIds: [], done: true, date: '2024-06-04' },
      { id: 3, clipIds: [], done: false },
      { id: 4, clipIds: [], done: false, date: '2024-06-01' },
    ];
    respace();
    return state.posts.map((p) => [p.id, p.date]);
  });
  expect(posts).toEqual([[1, '2024-06-03'], [2, '2024-06-04'], [3, '2024-06-05'], [4, '2024-06-08']]);
});

test('Posts per week as read from the field, and gap', async ({ page }) => {
  await page.goto('/index.html');
  const cases = [
    ['1', 7, 7], ['2', 4, 4], ['3', 2, 2], ['4', 2, 2], ['5', 1, 1], ['21', 1, 0],
    ['', 2, 2], ['0', 2, 2], ['-2', 7, 7], ['0.5', 7, 7],
  ];
  // [field, gap(), offset of the second post after respace]
  const got = await page.evaluate((cases) => cases.map(([v]) => {
    $('#perWeek').value = v;
    $('#startDate').value = '2024-06-03';
    state.posts = [{ id: 1, clipIds: [], done: false }, { id: 2, clipIds: [], done: false }];
    respace();
    return [v, gap(), Math.round((parseDay(state.posts[1].date) - parseDay('2024-06-03')) / 864e5)];
  }), cases);
  expect(got).toEqual(cases);
});

test('nextFreeDate follows the last open post, ignoring posted ones', async ({ page }) => {
  await page.goto('/index.html');
  await page.clock.setFixedTime(new Date('2024-06-10T10:00:00'));
  await page.reload();
  const got = await page.evaluate(() => {
    const out = {};
    $('#perWeek').value = '3';
    state.posts = [];
    $('#startDate').value = '';
    out.noPostsNoStart = nextFreeDate();
    $('#startDate').value = '2024-07-01';
    out.noPosts = nextFreeDate();
    state.posts = [{ id: 1, clipIds: [], done: true, date: '2024-08-01' }];
    out.onlyPosted = nextFreeDate();
    state.posts = [
      { id: 1, clipIds: [], done: false, date: '2024-06-01' },
      { id: 2, clipIds: [], done: false, date: '2024-06-05' },
      { id: 3, clipIds: [], done: true, date: '2024-06-20' },
      { id: 4, clipIds: [], done: true },
    ];
    out.withPosted = nextFreeDate();
    $('#perWeek').value = '1';
    out.weekly = nextFreeDate();
    return out;
  });
  expect(got).toEqual({
    noPostsNoStart: '2024-06-10',
    noPosts: '2024-07-01',
    onlyPosted: '2024-07-01',
    withPosted: '2024-06-07',
    weekly: '2024-06-12',
  });
});

test('sortPosts: by date text, ties by id, undated last', async ({ page }) => {
  await page.goto('/index.html');
  const ids = await page.evaluate(() => {
    state.posts = [
      { id: 9, date: '2024-06-05' },
      { id: 3 },
      { id: 7, date: '2024-06-05' },
      { id: 2, date: '2024-06-05' },
      { id: 1 },
      { id: 8, date: '2024-05-30' },
      { id: 5, date: '2099-12-31' },
    ];
    sortPosts();
    return state.posts.map((p) => p.id);
  });
  expect(ids).toEqual([8, 2, 7, 9, 5, 1, 3]);
});

test('fmtShort and daysSince', async ({ browser }) => {
  const ctx = await browser.newContext({ timezoneId: 'America/New_York', locale: 'en-US' });
  const page = await ctx.newPage();
  await page.clock.setFixedTime(new Date('2024-03-11T00:30:00-04:00'));
  await page.goto('/index.html');
  const got = await page.evaluate(() => ({
    none: fmtShort(undefined),
    empty: fmtShort(''),
    short: fmtShort('2024-06-03'),
    today: daysSince('2024-03-11'),
    // The night before was 23 hours long; it still counts as a whole day.
    yesterday: daysSince('2024-03-10'),
    sixty: daysSince('2024-01-11'),
    future: daysSince('2024-03-13'),
  }));
  expect(got).toEqual({ none: '', empty: '', short: 'Mon, Jun 3', today: 0, yesterday: 1, sixty: 60, future: -2 });
  await ctx.close();
});

test.describe('toggleClip', () => {
  test.use({ timezoneId: 'Europe/Berlin' });

  test('starts a post, then adds, removes and appends again', async ({ page }) => {
    await page.goto('/index.html');
    const ids = await loadMedia(page, series('Trip', 'c', 3, '2024-06-01T10:00'));
    await setFields(page, { '#perWeek': '3', '#startDate': '2024-06-03' });
    await page.evaluate(() => {
      state.posts.push({ id: nextPostId++, clipIds: [], done: false, date: '2024-06-03' });
      state.posts.push({ id: nextPostId++, clipIds: [], done: true, date: '2024-06-20' });
    });

    await page.evaluate((id) => toggleClip(id), ids['c1.jpg']);
    let posts = await page.evaluate(() => state.posts.map((p) => ({ id: p.id, clipIds: p.clipIds, date: p.date })));
    // The new post falls gap() after the last open post, ignoring the posted one.
    const made = posts.find((p) => p.date === '2024-06-05');
    expect(made.clipIds).toEqual([ids['c1.jpg']]);
    expect(posts.map((p) => p.date)).toEqual(['2024-06-03', '2024-06-05', '2024-06-20']);
    expect(await page.evaluate(() => state.selected)).toBe(made.id);

    await page.evaluate(([a, b]) => { toggleClip(a); toggleClip(b); }, [ids['c2.jpg'], ids['c3.jpg']]);
    await page.evaluate((id) => toggleClip(id), ids['c1.jpg']);
    await page.evaluate((id) => toggleClip(id), ids['c1.jpg']);
    expect((await planOf(page))[1].items).toEqual(['c2', 'c3', 'c1']);

    // Emptied, the post stays in the plan.
    await page.evaluate((all) => all.forEach((id) => toggleClip(id)), Object.values(ids));
    expect((await planOf(page))[1].items).toEqual([]);
    expect(await page.evaluate(() => state.posts.length)).toBe(3);
  });

  test('works on a selected posted post too', async ({ page }) => {
    await page.goto('/index.html');
    const ids = await loadMedia(page, series('Trip', 'c', 2, '2024-06-01T10:00'));
    await page.evaluate((id) => {
      state.posts.push({ id: nextPostId++, clipIds: [id], done: true, date: '2024-06-20' });
      state.selected = state.posts[0].id;
    }, ids['c1.jpg']);
    await page.evaluate((id) => toggleClip(id), ids['c2.jpg']);
    expect(await planOf(page)).toEqual([{ items: ['c1', 'c2'], date: '2024-06-20', done: true }]);
  });
});
