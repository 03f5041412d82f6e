// The posts panel: list cards and their controls, the calendar with drag and drop, the Reuse
// view, the plan counts and the library clicks.
const { test, expect } = require('@playwright/test');
const { loadMedia, planOf, rate, series, atPlanStep, pressAutoPlan } = require('./plan-media');

test.use({ timezoneId: 'Europe/Berlin', locale: 'en-US' });

// Three posts of six photos, planned on 2024-06-03, 06-05 and 06-08.
const six = series('Trip', 'p', 6, '2024-06-01T08:00');
async function threePosts(page, options) {
  await atPlanStep(page, six, { perPost: '2', ...options });
  await pressAutoPlan(page);
}

const cards = (page) => page.locator('#posts .post');
const card = (page, n) => cards(page).nth(n - 1);
const postIds = (page) => page.evaluate(() => state.posts.map((p) => p.id));

test.describe('list view', () => {
  test('empty plan, count line, cards with their tags and hints', async ({ page }) => {
    await atPlanStep(page, [...six, { path: 'Trip/<i>x"&\'.jpg', at: '2024-06-02T08:00:00' }]);
    await expect(page.locator('#posts .empty')).toHaveText(
      'No posts yet. Press Auto-plan posts, or click items in your footage to start one by hand.');
    await expect(page.locator('#postsCount')).toHaveText('');

    await page.evaluate(() => {
      const id = (n) => state.clips.find((c) => c.name.startsWith(n)).id;
      state.posts.push({ id: nextPostId++, clipIds: [id('p1'), id('p2'), id('p3')], done: false, date: '2024-06-03' });
      state.posts.push({ id: nextPostId++, clipIds: [id('p4'), id('<i>')], done: true, date: '2024-06-05', reedit: true });
      state.posts.push({ id: nextPostId++, clipIds: [], done: false, date: '2024-06-07' });
      refreshPlan();
    });
    await expect(page.locator('#postsCount')).toHaveText('3 planned, 1 done');
    await expect(cards(page)).toHaveCount(3);

    await expect(card(page, 1).locator('.ph > b')).toHaveText('Post 1');
    await expect(card(page, 1).locator('.date')).toHaveText('Mon, Jun 3');
    await expect(card(page, 1).locator('.tag')).toHaveCount(0);
    await expect(card(page, 1).locator('.pc')).toHaveCount(3);

    await expect(card(page, 2)).toHaveClass(/\bdone\b/);
    await expect(card(page, 2).locator('.tag')).toHaveText(['Re-edit', '2 of 3']);
    await expect(card(page, 2).locator('.tag').nth(1)).toHaveAttribute('title', 'Fewer items than planned');
    await expect(card(page, 2).locator('[data-act="done"]')).toBeChecked();
    // A file name full of markup is shown as text.
    await expect(card(page, 2).locator('.pc').nth(1)).toHaveAttribute('title', '<i>x"&\'.jpg');
    await expect(page.locator('#posts i')).toHaveCount(0);

    await expect(card(page, 3).locator('.tag')).toHaveCount(0);
    await expect(card(page, 3).locator('.pclips em')).toHaveText('Select this post, then click items to add them');
    // No folder button in a browser.
    await expect(page.locator('[data-act="openfolder"]')).toHaveCount(0);

    // Items per post is read afresh: 2 makes the two-item post whole.
    await page.fill('#perPost', '2');
    await page.locator('#perPost').press('Tab');
    await expect(card(page, 2).locator('.tag')).toHaveText(['Re-edit']);
  });

  test('a redraw replaces only the parts of a card that changed, and draws what a fresh panel would', async ({ page }) => {
    await threePosts(page);
    const r = await page.evaluate(() => {
      const ps = () => Array.from(document.querySelectorAll('#posts .post'));
      const parts = () => ps().map((el) => [el, el.querySelector('.ph > b'), el.querySelector('.pclips'), el.querySelector('.pclips').firstElementChild]);
      const fresh = () => { listDrawn = []; renderList(); return $('#posts').innerHTML; };
      const kept = (a, b) => a.map((row, i) => row.map((el, k) => el === b[i][k]));
      const out = {};
      // Drawn again first: a thumbnail made since the last drawing is part of a card's items.
      refreshPlan();
      let before = parts();
      // Done on post 2 and the selection moved to post 3: classes and the head change, items stay.
      state.posts[1].done = true;
      state.selected = state.posts[2].id;
      const box = document.querySelector('#posts .post:nth-child(2) input[data-act="done"]');
      refreshPlan();
      out.done = { kept: kept(before, parts()), html: $('#posts').innerHTML };
      out.doneBox = [box.isConnected, ps()[1].querySelector('input[data-act="done"]').checked];
      out.doneFresh = fresh();
      // An item out of post 1: only its items are drawn again.
      before = parts();
      state.posts[0].clipIds.pop();
      refreshPlan();
      out.rm = { kept: kept(before, parts()), html: $('#posts').innerHTML };
      out.rmFresh = fresh();
      // A live checkbox ticked without a plan change is set back, as a fresh panel would show it.
      ps()[0].querySelector('input[data-act="done"]').checked = true;
      renderPosts();
      out.reset = ps()[0].querySelector('input[data-act="done"]').checked;
      return out;
    });
    expect(r.done.html).toBe(r.doneFresh);
    expect(r.done.kept).toEqual([[true, true, true, true], [true, false, true, true], [true, true, true, true]]);
    expect(r.doneBox).toEqual([false, true]);
    expect(r.rm.html).toBe(r.rmFresh);
    // Post 1 drops to one item: its head gains the "1 of 2" tag and its items are drawn again.
    expect(r.rm.kept).toEqual([[true, false, true, false], [true, true, true, true], [true, true, true, true]]);
    expect(r.reset).toBe(false);
  });

  test('selecting, removing an item and deleting a post', async ({ page }) => {
    await threePosts(page);
    await card(page, 2).locator('.ph > b').click();
    await expect(card(page, 2)).toHaveClass(/\bsel\b/);
    await card(page, 2).locator('.pc').first().click({ position: { x: 10, y: 30 } });
    await expect(card(page, 2)).not.toHaveClass(/\bsel\b/);

    await card(page, 1).click({ position: { x: 5, y: 5 } });
    await card(page, 1).locator('[data-act="rm"]').first().click();
    expect((await planOf(page))[0].items).toEqual(['p2']);
    await expect(card(page, 1).locator('.tag')).toHaveText('1 of 2');
    await expect(card(page, 1)).toHaveClass(/\bsel\b/);

    await card(page, 1).locator('[data-act="del"]').click();
    expect((await planOf(page)).map((p) => p.items)).toEqual([['p3', 'p4'], ['p5', 'p6']]);
    expect(await page.evaluate(() => state.selected)).toBeNull();
    await expect(page.locator('#postsCount')).toHaveText('2 planned');
    await expect(page.locator('#status')).toHaveText('6 items in range, 2 not in a post yet');
  });

  test('↑ and ↓ exchange dates; on one day they exchange places, and the selection stays with its post', async ({ page }) => {
    await threePosts(page);
    const [a, b, c] = await postIds(page);

    await card(page, 2).locator('[data-act="up"]').click();
    expect(await page.evaluate(() => state.posts.map((p) => [p.id, p.date]))).toEqual(
      [[b, '2024-06-03'], [a, '2024-06-05'], [c, '2024-06-08']]);
    expect((await planOf(page)).map((p) => p.items)).toEqual([['p3', 'p4'], ['p1', 'p2'], ['p5', 'p6']]);

    // Nothing at the ends.
    const before = await page.evaluate(() => JSON.stringify(state.posts));
    await card(page, 1).locator('[data-act="up"]').click();
    await card(page, 3).locator('[data-act="down"]').click();
    expect(await page.evaluate(() => JSON.stringify(state.posts))).toBe(before);

    // Two posts on one day, the lower one selected: ↑ swaps their ids and the selection follows.
    await page.evaluate(() => { state.posts[2].date = '2024-06-05'; state.selected = state.posts[2].id; sortPosts(); refreshPlan(); });
    const items = (await planOf(page)).map((p) => p.items);
    expect(items[1]).toEqual(['p1', 'p2']);
    await card(page, 3).locator('[data-act="up"]').click();
    expect((await planOf(page)).map((p) => [p.items, p.date])).toEqual(
      [[['p3', 'p4'], '2024-06-03'], [['p5', 'p6'], '2024-06-05'], [['p1', 'p2'], '2024-06-05']]);
    await expect(card(page, 2)).toHaveClass(/\bsel\b/);
    await card(page, 2).locator('[data-act="down"]').click();
    expect((await planOf(page)).map((p) => p.items[0])).toEqual(['p3', 'p1', 'p5']);
    await expect(card(page, 3)).toHaveClass(/\bsel\b/);
  });

  test('Posted greys the card and counts as done; the word Posted works like the box', async ({ page }) => {
    await threePosts(page);
    await card(page, 2).locator('[data-act="done"]').check();
    await expect(card(page, 2)).toHaveClass(/\bdone\b/);
    await expect(card(page, 2)).toHaveCSS('opacity', '0.5');
    await expect(page.locator('#postsCount')).toHaveText('3 planned, 1 done');

    await card(page, 3).locator('label').click({ position: { x: 30, y: 5 } });
    expect((await planOf(page)).map((p) => p.done)).toEqual([false, true, true]);
    expect(await page.evaluate(() => state.selected)).toBeNull();
    await card(page, 3).locator('[data-act="done"]').uncheck();
    expect((await planOf(page)).map((p) => p.done)).toEqual([false, true, false]);
  });

  test('a plan of hundreds of posts: only the cards near the view are drawn, and only their pictures made', async ({ page }) => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto('/index.html');
    // 1,600 items whose pictures the cache kept, in 400 posts of four.
    const r0 = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 32; c.height = 18;
      const buf = await new Promise(res => c.toBlob(b => res(b.arrayBuffer()), 'image/jpeg'));
      state.clips = Array.from({ length: 1600 }, (_, i) => ({ id: i, key: `T/p${i}.jpg|1`, name: `p${i}.jpg`, path: `T/p${i}.jpg`,
        file: null, kind: 'photo', raw: false, date: new Date(2024, 5, 1, 8, i), dateFromFile: true, duration: 0, jpegs: [],
        orient: 1, camera: 'X', thumb: null, rating: 0, session: 1 }));
      state.byId = {};
      for (const clip of state.clips) { state.byId[clip.id] = clip; holdThumb(clip, buf); }
      state.posts = Array.from({ length: 400 }, (_, j) => ({ id: nextPostId++, clipIds: [4 * j, 4 * j + 1, 4 * j + 2, 4 * j + 3],
        done: false, date: addDays('2024-06-03', j) }));
      $('#perPost').value = '4';
      goStep(4);
      refreshPlan();
      await new Promise(res => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(res, 0))));
      const drawn = Array.from(document.querySelectorAll('#posts .post'));
      return {
        drawn: drawn.length,
        inOrder: drawn.map(el => Number(el.dataset.pid)).join() === state.posts.slice(0, drawn.length).map(p => p.id).join(),
        numbers: drawn.slice(0, 2).map(el => el.querySelector('.ph > b').textContent),
        tall: $('#posts').scrollHeight > 400 * 60,
        urls: state.clips.filter(clip => !heldThumbs.has(clip)).length,
      };
    });
    expect(r0.drawn).toBeGreaterThan(5);
    expect(r0.drawn).toBeLessThan(100);
    expect(r0.inOrder).toBe(true);
    expect(r0.numbers).toEqual(['Post 1', 'Post 2']);
    expect(r0.tall).toBe(true);
    expect(await page.locator('#postsCount').textContent()).toBe('400 planned');
    // Only the drawn cards' items got picture URLs.
    expect(r0.urls).toBeLessThanOrEqual(4 * r0.drawn);

    // Post 1 is deleted while the last cards are not drawn; drawn later, they number from the plan of then.
    const [first, last] = await page.evaluate(() => [state.posts[0].id, state.posts[399].id]);
    await page.locator(`#posts .post[data-pid="${first}"] [data-act="del"]`).click();
    await expect(page.locator('#postsCount')).toHaveText('399 planned');
    await page.evaluate(() => { $('#posts').scrollTop = $('#posts').scrollHeight; });
    const end = page.locator(`#posts .post[data-pid="${last}"]`);
    await expect(end.locator('.ph > b')).toHaveText('Post 399');
    await expect(end.locator('.date')).toHaveText(await page.evaluate(() => fmtShort(state.posts[398].date)));
    await expect(end.locator('.pc')).toHaveCount(4);
    await expect(end.locator('.pc img').first()).toHaveAttribute('src', /^blob:/);
    expect(await end.locator('[data-act="rm"]').first().getAttribute('data-cid')).toBe('1596');
    // The first cards, far above now, are no longer drawn; the list keeps its length.
    const second = await page.evaluate(() => state.posts[0].id);
    await expect(page.locator(`#posts .post[data-pid="${second}"]`)).toHaveCount(0);
    expect(await page.evaluate(() => $('#posts').scrollTop + $('#posts').clientHeight >= $('#posts').scrollHeight - 2)).toBe(true);
    // A click on a drawn card works as on any list.
    await end.locator('[data-act="done"]').check();
    expect(await page.evaluate(() => state.posts[398].done)).toBe(true);
    await expect(end).toHaveClass(/\bdone\b/);
  });
});

test.describe('calendar', () => {
  const grid = (page) => page.evaluate(() => {
    const cells = [...document.querySelectorAll('#posts .cal .cell')];
    return {
      weekdays: [...document.querySelectorAll('#posts .cal .wd')].map((w) => w.textContent),
      rows: cells.length / 7,
      first: cells[0].dataset.day,
      last: cells[cells.length - 1].dataset.day,
      out: cells.filter((c) => c.classList.contains('out')).map((c) => c.dataset.day),
      title: document.querySelector('#posts .cal-head b').textContent,
    };
  });

  test('weeks start on Monday: February 2021 has 4 rows, December 2024 has 6', async ({ page }) => {
    await page.clock.setFixedTime(new Date('2024-12-18T12:00:00+01:00'));
    await page.goto('/index.html');
    await page.evaluate(() => { state.calMonth = '2021-02'; state.view = 'calendar'; renderPosts(); });
    expect(await grid(page)).toEqual({
      weekdays: ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'],
      rows: 4, first: '2021-02-01', last: '2021-02-28', out: [], title: 'February 2021',
    });
    await page.evaluate(() => { state.calMonth = '2024-12'; renderPosts(); });
    const dec = await grid(page);
    expect(dec).toMatchObject({ rows: 6, first: '2024-11-25', last: '2025-01-05', title: 'December 2024' });
    expect(dec.out).toEqual(['2024-11-25', '2024-11-26', '2024-11-27', '2024-11-28', '2024-11-29', '2024-11-30',
      '2025-01-01', '2025-01-02', '2025-01-03', '2025-01-04', '2025-01-05']);
    await expect(page.locator('#posts .cell.today')).toHaveAttribute('data-day', '2024-12-18');
  });

  test('opens on the first open post; month buttons carry the year', async ({ page }) => {
    await page.clock.setFixedTime(new Date('2024-05-10T12:00:00+02:00'));
    await threePosts(page, { start: '2024-12-30' });
    await page.click('.tabs [data-view="calendar"]');
    await expect(page.locator('.tabs [data-view="calendar"]')).toHaveClass(/\bon\b/);
    await expect(page.locator('.tabs [data-view="list"]')).not.toHaveClass(/\bon\b/);
    await expect(page.locator('.cal-head b')).toHaveText('December 2024');
    // Posts on the next month's days shown in the grid are drawn too.
    await expect(page.locator('.cell[data-day="2025-01-01"] .chip b')).toHaveText('P2');
    await page.click('[data-cal="1"]');
    await expect(page.locator('.cal-head b')).toHaveText('January 2025');
    await page.click('[data-cal="-1"]');
    await page.click('[data-cal="-1"]');
    await expect(page.locator('.cal-head b')).toHaveText('November 2024');

    // With every dated post posted, the calendar falls back to this month.
    await page.evaluate(() => { state.posts.forEach((p) => { p.done = true; }); state.calMonth = null; refreshPlan(); });
    await expect(page.locator('.cal-head b')).toHaveText('May 2024');
    await expect(page.locator('.chip.done')).toHaveCount(0);
  });

  test('chips: numbers, selection by click, and a real drag to another day', async ({ page }) => {
    await threePosts(page);
    await page.click('.tabs [data-view="calendar"]');
    const chip = (n) => page.locator(`.chip[title="Post ${n}"]`);
    await expect(page.locator('.cell[data-day="2024-06-03"] .chip b')).toHaveText('P1');
    await expect(page.locator('.cell[data-day="2024-06-08"] .chip b')).toHaveText('P3');

    await chip(2).click();
    await expect(chip(2)).toHaveClass(/\bsel\b/);
    await chip(2).click();
    await expect(chip(2)).not.toHaveClass(/\bsel\b/);

    // P1 dropped on the 9th becomes the last post, and the selected one.
    await chip(1).dragTo(page.locator('.cell[data-day="2024-06-09"]'));
    expect((await planOf(page)).map((p) => [p.items[0], p.date])).toEqual(
      [['p3', '2024-06-05'], ['p5', '2024-06-08'], ['p1', '2024-06-09']]);
    await expect(page.locator('.cell[data-day="2024-06-09"] .chip')).toHaveClass(/\bsel\b/);
    await expect(page.locator('.cell[data-day="2024-06-09"] .chip b')).toHaveText('P3');
    await expect(page.locator('.cell.over')).toHaveCount(0);

    // A posted post moves the same way, also onto a day of the month before shown in the grid.
    await page.evaluate(() => { state.posts[0].done = true; refreshPlan(); });
    await expect(page.locator('.chip[title="Post 1 (done)"]')).toHaveClass(/\bdone\b/);
    await page.locator('.chip[title="Post 1 (done)"]').dragTo(page.locator('.cell[data-day="2024-05-28"]'));
    expect((await planOf(page)).map((p) => [p.items[0], p.date, p.done])).toEqual(
      [['p3', '2024-05-28', true], ['p5', '2024-06-08', false], ['p1', '2024-06-09', false]]);
  });

  test('drops only take posts, and a drop of a post that is gone changes nothing', async ({ page }) => {
    await threePosts(page);
    await page.click('.tabs [data-view="calendar"]');
    const result = await page.evaluate(() => {
      const cell = document.querySelector('.cell[data-day="2024-06-20"]');
      const fire = (type, data) => {
        const dt = new DataTransfer();
        for (const [k, v] of Object.entries(data)) dt.setData(k, v);
        const ev = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
        cell.dispatchEvent(ev);
        return ev.defaultPrevented;
      };
      const before = JSON.stringify(state.posts);
      return {
        textAccepted: fire('dragover', { 'text/plain': '1' }),
        postAccepted: fire('dragover', { 'text/x-post': '1' }),
        marked: cell.classList.contains('over'),
        goneDrop: (fire('drop', { 'text/x-post': '999' }), JSON.stringify(state.posts) === before),
      };
    });
    expect(result).toEqual({ textAccepted: false, postAccepted: true, marked: true, goneDrop: true });
  });
});

test.describe('Reuse view', () => {
  test('starred items not used yet go into the selected post, or start one', async ({ page }) => {
    await atPlanStep(page, six);
    await rate(page, { p2: 1, p5: 1, p6: 1 });
    await page.evaluate(() => {
      state.posts.push({ id: nextPostId++, clipIds: [state.clips[4].id], done: true, date: '2024-05-01' });
      refreshPlan();
    });
    await page.click('.tabs [data-view="reuse"]');
    await expect(page.locator('.reuse h4').first()).toHaveText('Starred, not used yet (2)');
    await expect(page.locator('.mini')).toHaveCount(2);
    await expect(page.locator('.mini').first()).toHaveAttribute('title', 'p2.jpg');

    await page.locator('.mini').first().click();
    expect(await planOf(page)).toEqual([
      { items: ['p5'], date: '2024-05-01', done: true },
      { items: ['p2'], date: '2024-06-03', done: false },
    ]);
    await page.locator('.mini').first().click();
    expect((await planOf(page))[1].items).toEqual(['p2', 'p6']);
    await expect(page.locator('.reuse h4').first()).toHaveText('Starred, not used yet (0)');
    await expect(page.locator('.reuse p').first()).toHaveText('Every starred item is already in a post. Star more in the Pick step.');
  });

  test('posts due a re-edit from exactly reeditDays days; re-editing makes a new tagged post', async ({ page }) => {
    await page.clock.setFixedTime(new Date('2024-06-30T10:00:00+02:00'));
    await atPlanStep(page, six);
    await page.evaluate(() => {
      const ids = state.clips.map((c) => c.id);
      state.posts.push({ id: nextPostId++, clipIds: [ids[0], ids[1]], done: true, date: '2024-05-01' }); // 60 days
      state.posts.push({ id: nextPostId++, clipIds: [ids[2]], done: true, date: '2024-05-02' }); // 59 days
      state.posts.push({ id: nextPostId++, clipIds: [ids[3]], done: true, date: '2024-04-01', reedited: true });
      state.posts.push({ id: nextPostId++, clipIds: [ids[4]], done: false, date: '2024-04-02' });
      state.posts.push({ id: nextPostId++, clipIds: [ids[5]], done: true });
      sortPosts();
      refreshPlan();
    });
    await page.click('.tabs [data-view="reuse"]');
    await expect(page.locator('.reuse h4').nth(1)).toHaveText('Due a re-edit (1)');
    await expect(page.locator('#reeditDays')).toHaveValue('60');
    await expect(page.locator('.redo .when')).toHaveText('Post 3, posted Wed, May 1 (60 days ago)');
    await expect(page.locator('.redo .pc')).toHaveCount(2);
    await expect(page.locator('.redo [data-act="rm"]')).toHaveCount(0);

    await page.fill('#reeditDays', '59');
    await page.locator('#reeditDays').press('Tab');
    await expect(page.locator('.reuse h4').nth(1)).toHaveText('Due a re-edit (2)');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('corvand-v1') || '{}').settings?.reeditDays === 59);

    await page.locator('.redo', { hasText: 'Post 3' }).getByRole('button', { name: 'Re-edit as a new post' }).click();
    await expect(page.locator('#status')).toHaveText('Added a re-edit post on Thu, Apr 4. Edit it with a new song or grade.');
    await expect(page.locator('.reuse h4').nth(1)).toHaveText('Due a re-edit (1)');
    const plan = await page.evaluate(() => state.posts.map((p) => ({ n: p.clipIds.length, date: p.date, reedit: !!p.reedit, reedited: !!p.reedited, sel: p.id === state.selected })));
    // Dated a gap after the last open post, even when that lies in the past.
    expect(plan.filter((p) => p.reedit)).toEqual([{ n: 2, date: '2024-04-04', reedit: true, reedited: false, sel: true }]);
    expect(plan.filter((p) => p.reedited).map((p) => p.date)).toEqual(['2024-04-01', '2024-05-01']);
    await page.click('.tabs [data-view="list"]');
    await expect(page.locator('.post.sel .tag')).toHaveText(['Re-edit', '2 of 3']);
  });

  test('the re-edit days field: empty or 0 means 60, below 1 counts as 1', async ({ page }) => {
    await atPlanStep(page, six);
    await page.click('.tabs [data-view="reuse"]');
    for (const [typed, kept, shown] of [['0', 60, '60'], ['', 60, '60'], ['-5', -5, '1'], ['14', 14, '14']]) {
      await page.fill('#reeditDays', typed);
      await page.locator('#reeditDays').dispatchEvent('change');
      expect(await page.evaluate(() => state.reeditDays)).toBe(kept);
      await expect(page.locator('#reeditDays')).toHaveValue(shown);
    }
  });
});

test('library clicks: nothing at step 2, review at step 3, into posts at steps 4 and 5, preview always', async ({ page }) => {
  await page.goto('/index.html');
  const ids = await loadMedia(page, series('Trip', 'p', 3, '2024-06-01T08:00'));
  await page.evaluate(() => {
    window.calls = [];
    window.openReview = (id) => calls.push(['review', id]);
    window.preview = (id) => calls.push(['preview', id]);
  });
  const tile = (name) => page.locator(`.tile[data-id="${ids[name]}"]`);
  const calls = () => page.evaluate(() => calls.splice(0));

  await tile('p1.jpg').click({ position: { x: 20, y: 20 } });
  expect(await calls()).toEqual([]);
  expect(await page.evaluate(() => state.posts.length)).toBe(0);

  await tile('p2.jpg').locator('[data-play]').click({ force: true });
  expect(await calls()).toEqual([['preview', ids['p2.jpg']]]);

  await page.evaluate(() => goStep(3));
  await tile('p2.jpg').click({ position: { x: 20, y: 20 } });
  expect(await calls()).toEqual([['review', ids['p2.jpg']]]);

  await page.evaluate(() => goStep(4));
  await tile('p3.jpg').click({ position: { x: 20, y: 20 } });
  await tile('p1.jpg').click({ position: { x: 20, y: 20 } });
  await tile('p1.jpg').locator('[data-play]').click({ force: true });
  expect(await calls()).toEqual([['preview', ids['p1.jpg']]]);
  expect((await planOf(page)).map((p) => p.items)).toEqual([['p3', 'p1']]);

  await page.evaluate(() => goStep(5));
  await tile('p3.jpg').click({ position: { x: 20, y: 20 } });
  expect((await planOf(page)).map((p) => p.items)).toEqual([['p1']]);
  await expect(page.locator('#status')).toHaveText('3 items in range, 2 not in a post yet');
});
