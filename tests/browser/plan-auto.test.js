// Auto-plan on photos loaded through the page's own intake.
const { test, expect } = require('@playwright/test');
const { loadMedia, planOf, rate, series, atPlanStep, pressAutoPlan } = require('./plan-media');

test.use({ timezoneId: 'Europe/Berlin' });

const items = (plan) => plan.map((p) => p.items);

test('the worked example: groups cut into posts, leftovers pooled in time order, groups taking turns', async ({ page }) => {
  // Folders group the items; the leftovers' dates run c1, a7, c2, b4.
  await atPlanStep(page, [
    ...series('Trip/A', 'a', 6, '2024-06-01T08:00'),
    ...series('Trip/B', 'b', 3, '2024-06-01T09:00'),
    { path: 'Trip/C/c1.jpg', at: '2024-06-01T10:00:00' },
    { path: 'Trip/A/a7.jpg', at: '2024-06-01T10:01:00' },
    { path: 'Trip/C/c2.jpg', at: '2024-06-01T10:02:00' },
    { path: 'Trip/B/b4.jpg', at: '2024-06-01T10:03:00' },
  ], { groupBy: 'folder' });
  await page.evaluate(() => { state.selected = 12345; });

  expect(await pressAutoPlan(page)).toBeNull();
  expect(await planOf(page)).toEqual([
    { items: ['a1', 'a2', 'a3'], date: '2024-06-03', done: false },
    { items: ['b1', 'b2', 'b3'], date: '2024-06-05', done: false },
    { items: ['c1', 'a7', 'c2'], date: '2024-06-08', done: false },
    { items: ['a4', 'a5', 'a6'], date: '2024-06-10', done: false },
    { items: ['b4'], date: '2024-06-12', done: false },
  ]);
  expect(await page.evaluate(() => [state.selected, state.calMonth])).toEqual([null, null]);
  await expect(page.locator('#status')).toHaveText('13 items in range, 0 not in a post yet');
  await expect(page.locator('#postsCount')).toHaveText('5 planned');

  // Again with nothing changed: a question, then the same plan under new ids.
  const before = await page.evaluate(() => state.posts.map((p) => p.id));
  expect(await pressAutoPlan(page)).toBe('Replace the current plan? Posts marked Posted are kept.');
  expect(items(await planOf(page))).toEqual([['a1', 'a2', 'a3'], ['b1', 'b2', 'b3'], ['c1', 'a7', 'c2'], ['a4', 'a5', 'a6'], ['b4']]);
  const after = await page.evaluate(() => state.posts.map((p) => p.id));
  expect(Math.min(...after)).toBeGreaterThan(Math.max(...before));
});

const cuts = [
  {
    name: "Don't group: 8 items give 3, 3, then 2 in date order",
    groupBy: 'none', perPost: '3',
    media: [...series('Trip/d1', 'x', 4, '2024-06-01T08:00'), ...series('Trip/d2', 'x', 4, '2024-06-02T18:00', 1, 5)],
    want: [['x1', 'x2', 'x3'], ['x4', 'x5', 'x6'], ['x7', 'x8']],
  },
  {
    name: 'shoots smaller than a post share one with the leftovers of others',
    groupBy: 'session', perPost: '3',
    media: [...series('T', 'x', 4, '2024-06-01T08:00'), ...series('T', 'y', 1, '2024-06-01T12:00'), ...series('T', 'z', 1, '2024-06-01T16:00')],
    want: [['x1', 'x2', 'x3'], ['x4', 'y1', 'z1']],
  },
  {
    name: 'posts larger than every shoot: the pool alone, the last post short',
    groupBy: 'session', perPost: '4',
    media: [...series('T', 'x', 2, '2024-06-01T08:00'), ...series('T', 'y', 2, '2024-06-01T12:00'), ...series('T', 'z', 1, '2024-06-02T08:00')],
    want: [['x1', 'x2', 'y1', 'y2'], ['z1']],
  },
  {
    name: 'an evenly divided pool takes its turn as the last queue of every pass',
    groupBy: 'session', perPost: '2',
    media: [...series('T', 'x', 4, '2024-06-01T08:00'), ...series('T', 'y', 1, '2024-06-01T12:00'),
      ...series('T', 'z', 1, '2024-06-01T13:00'), ...series('T', 'w', 1, '2024-06-01T14:00'), ...series('T', 'v', 1, '2024-06-01T15:00')],
    want: [['x1', 'x2'], ['y1', 'z1'], ['x3', 'x4'], ['w1', 'v1']],
  },
  {
    name: 'a fraction typed as items per post counts its whole part',
    groupBy: 'none', perPost: '2.5',
    media: series('T', 'x', 5, '2024-06-01T08:00'),
    want: [['x1', 'x2'], ['x3', 'x4'], ['x5']],
  },
];
for (const c of cuts) {
  test(`cutting: ${c.name}`, async ({ page }) => {
    await atPlanStep(page, c.media, { groupBy: c.groupBy, perPost: c.perPost });
    await pressAutoPlan(page);
    expect(items(await planOf(page))).toEqual(c.want);
  });
}

// Two shoots on one day: s1-s5 in the morning, t1-t3 in the afternoon.
const twoShoots = [...series('Trip', 's', 5, '2024-06-01T08:00'), ...series('Trip', 't', 3, '2024-06-01T15:00')];

test('starred items go first in their shoot, even when later in time', async ({ page }) => {
  await atPlanStep(page, twoShoots);
  await rate(page, { s4: 1, s5: 1 });
  await pressAutoPlan(page);
  expect(items(await planOf(page))).toEqual([['s4', 's5', 's1'], ['t1', 't2', 't3'], ['s2', 's3']]);
});

test('planning from starred takes only starred items', async ({ page }) => {
  await atPlanStep(page, twoShoots);
  await rate(page, { s4: 1, s5: 1, t2: 1, t3: -1 });
  await page.selectOption('#planFrom', 'starred');
  await pressAutoPlan(page);
  expect(items(await planOf(page))).toEqual([['s4', 's5', 't2']]);
});

test('rejected items and items of posted posts are never planned; posted posts stay as they are', async ({ page }) => {
  await atPlanStep(page, twoShoots);
  await rate(page, { s1: 1, s2: -1, t1: -1 });
  // A posted post holding the starred s1, and an open one that the plan replaces.
  await page.evaluate(() => {
    const id = (n) => state.clips.find((c) => c.name === n + '.jpg').id;
    state.posts.push({ id: nextPostId++, clipIds: [id('s1')], done: true, date: '2024-06-04' });
    state.posts.push({ id: nextPostId++, clipIds: [id('t1')], done: false, date: '2024-06-01' });
    sortPosts();
    refreshPlan();
  });
  expect(await pressAutoPlan(page)).toBe('Replace the current plan? Posts marked Posted are kept.');
  expect(await planOf(page)).toEqual([
    { items: ['s3', 's4', 's5'], date: '2024-06-03', done: false },
    { items: ['s1'], date: '2024-06-04', done: true },
    { items: ['t2', 't3'], date: '2024-06-05', done: false },
  ]);

  // With only posted posts left, there is no question.
  await page.evaluate(() => { state.posts = state.posts.filter((p) => p.done); refreshPlan(); });
  expect(await pressAutoPlan(page)).toBeNull();
  expect(await page.evaluate(() => state.posts.length)).toBe(3);
});

test('the Sort step days and kind apply; the rating filter and hide-used do not', async ({ page }) => {
  await atPlanStep(page, [...series('Trip', 'p', 3, '2024-06-01T08:00'), ...series('Trip', 'q', 3, '2024-06-02T08:00')]);
  await page.evaluate(() => {
    $('#from').value = '2024-06-02';
    $('#rateFilter').value = 'rejected';
    $('#hideUsed').checked = true;
  });
  await pressAutoPlan(page);
  expect(items(await planOf(page))).toEqual([['q1', 'q2', 'q3']]);

  await page.evaluate(() => { $('#from').value = ''; $('#show').value = 'video'; });
  await pressAutoPlan(page);
  expect(await planOf(page)).toEqual([]);
  await expect(page.locator('#status')).toHaveText("There's nothing left to plan with these settings.");
});

test('nothing to plan: the open posts are gone, posted ones remain, the message stays', async ({ page }) => {
  await atPlanStep(page, twoShoots);
  await page.evaluate(() => {
    state.posts.push({ id: nextPostId++, clipIds: [state.clips[0].id], done: true, date: '2024-05-30' });
    state.posts.push({ id: nextPostId++, clipIds: [state.clips[1].id], done: false, date: '2024-06-01' });
    refreshPlan();
  });
  await page.selectOption('#planFrom', 'starred');
  expect(await pressAutoPlan(page)).not.toBeNull();
  expect(await planOf(page)).toEqual([{ items: ['s1'], date: '2024-05-30', done: true }]);
  await expect(page.locator('#status')).toHaveText('Nothing is starred yet. Star some items in the Pick step first.');

  await rate(page, Object.fromEntries([...'s2 s3 s4 s5 t1 t2 t3'.split(' ')].map((n) => [n, -1])));
  await page.selectOption('#planFrom', 'notrejected');
  expect(await pressAutoPlan(page)).toBeNull();
  await expect(page.locator('#status')).toHaveText("There's nothing left to plan with these settings.");
});

test('Cancel leaves the plan untouched', async ({ page }) => {
  await atPlanStep(page, twoShoots);
  await pressAutoPlan(page);
  await page.evaluate(() => {
    state.posts[1].date = '2024-07-01';
    state.posts[0].clipIds.pop();
    state.selected = state.posts[2].id;
    sortPosts();
    refreshPlan();
  });
  const before = await page.evaluate(() => JSON.stringify([state.posts, state.selected, $('#startDate').value]));
  expect(await pressAutoPlan(page, 'dismiss')).toBe('Replace the current plan? Posts marked Posted are kept.');
  expect(await page.evaluate(() => JSON.stringify([state.posts, state.selected, $('#startDate').value]))).toBe(before);
});

test('with no folder loaded the button only returns to step 1', async ({ page }) => {
  await page.goto('/index.html');
  const asked = await page.evaluate(async () => {
    let asked = false;
    window.confirm = () => { asked = true; return true; };
    await autoPlan();
    return { asked, step: state.step, posts: state.posts.length };
  });
  expect(asked).toEqual({ asked: false, step: 1, posts: 0 });
});

test('an empty First post on becomes today, and the first post falls on it', async ({ page }) => {
  await page.clock.setFixedTime(new Date('2024-06-20T09:00:00+02:00'));
  await atPlanStep(page, twoShoots, { start: '' });
  await pressAutoPlan(page);
  await expect(page.locator('#startDate')).toHaveValue('2024-06-20');
  expect((await planOf(page)).map((p) => p.date)).toEqual(['2024-06-20', '2024-06-22', '2024-06-25']);
});

test('the plan survives a reload of the page and the same folder', async ({ page }) => {
  const media = [...twoShoots, ...series('Trip', 'u', 2, '2024-06-02T10:00')];
  await atPlanStep(page, media);
  await rate(page, { t3: 1, s1: -1 });
  await pressAutoPlan(page);
  await page.evaluate(() => {
    state.posts[1].done = true;
    refreshPlan();
  });
  const before = await planOf(page);
  // Saving waits a moment after the last change; the posted mark shows that it has happened.
  await page.waitForFunction(() => {
    const saved = JSON.parse(localStorage.getItem('corvand-v1') || 'null');
    return saved && saved.posts.some((p) => p.done);
  });

  await page.reload();
  await loadMedia(page, media);
  expect(await planOf(page)).toEqual(before);
  expect(await page.evaluate(() => state.clips.filter((c) => c.rating).map((c) => [c.name, c.rating])))
    .toEqual([['s1.jpg', -1], ['t3.jpg', 1]]);
});
