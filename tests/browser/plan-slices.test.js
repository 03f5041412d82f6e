// Auto-plan of a large card, made a slice at a time: the same plan as one made in one go, other
// tasks run in between, and a change made while it is being made always wins over it.
const { test, expect } = require('@playwright/test');

test.use({ timezoneId: 'Europe/Berlin' });

// 3,000 items in shoots of uneven size, some starred, some rejected, a few out of time order;
// a plan of 8 posted posts spread over the weeks the new plan covers, and 4 open ones.
async function largeCard(page) {
  await page.goto('/index.html');
  page.on('dialog', d => d.accept());
  await page.evaluate(() => {
    let session = 0;
    state.clips = Array.from({ length: 3000 }, (_, i) => {
      if ((i * 7919) % 23 === 0) session++;
      const folder = `DCIM/${100 + (i >> 8)}`;
      return {
        id: i, key: `${folder}/IMG_${i}.JPG|${i}`, name: `IMG_${i}.JPG`, path: `${folder}/IMG_${i}.JPG`, file: null,
        kind: i % 3 ? 'photo' : 'video', raw: false, date: new Date(2024, 5, 1 + (i >> 9), 8, (i % 512) - (i % 11 === 0 ? 5 : 0)),
        dateFromFile: true, duration: 0, jpegs: [], orient: 1, camera: 'X', thumb: null,
        rating: i % 13 === 0 ? 1 : i % 17 === 0 ? -1 : 0, session,
      };
    });
    state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
    state.posts = [];
    for (let j = 0; j < 8; j++) state.posts.push({ id: nextPostId++, clipIds: [40 * j, 40 * j + 1], done: true, date: addDays('2024-06-01', 45 * j) });
    for (let j = 0; j < 4; j++) state.posts.push({ id: nextPostId++, clipIds: [2000 + j], done: false, date: addDays('2024-06-02', j) });
    sortPosts();
    $('#perPost').value = '3';
    $('#perWeek').value = '3';
    $('#startDate').value = '2024-06-03';
    goStep(4);
    refreshPlan();
    // The page's clock, to be held still (a plan made in one go) or raced (a slice used up at
    // every look at it).
    const real = performance.now.bind(performance);
    window.clock = {
      still() { const t = real(); performance.now = () => t; },
      race() { let t = real(); performance.now = () => (t += 100); },
      real() { delete performance.now; },
    };
    window.planView = () => state.posts.map(p => [p.clipIds.join(' '), p.date, p.done].join('|'));
  });
}

test('a large plan made in slices is the plan made in one go; other tasks run between the slices', async ({ page }) => {
  await largeCard(page);
  const r = await page.evaluate(async () => {
    const before = planView();
    clock.still();
    await autoPlan();
    clock.real();
    const inOneGo = planView();
    const ids = () => state.posts.map(p => p.id).join();
    const firstIds = ids();

    // Turns of other tasks while the second plan is made, the plan's own turns aside.
    let ticks = 0, done = false;
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { ticks++; if (!done) ch.port2.postMessage(0); };
    ch.port2.postMessage(0);
    clock.race();
    const sliced = autoPlan();
    await nextTask();
    const meanwhile = ids();
    await sliced;
    clock.real();
    done = true;
    return {
      oneGoChanged: inOneGo.join() !== before.join(), untilLanded: meanwhile === firstIds,
      same: planView().join() === inOneGo.join(), ticks, posts: state.posts.length,
      freshIds: Math.min(...state.posts.filter(p => !p.done).map(p => p.id)) > Math.max(...firstIds.split(',').map(Number)),
      sorted: state.posts.every((p, i) => i === 0 || postOrder(state.posts[i - 1], p) < 0),
    };
  });
  expect(r).toMatchObject({ oneGoChanged: true, untilLanded: true, same: true, freshIds: true, sorted: true });
  expect(r.posts).toBeGreaterThan(800);
  expect(r.ticks).toBeGreaterThan(3);
  await expect(page.locator('#postsCount')).toHaveText(`${r.posts} planned, 8 done`);
  await expect(page.locator('#posts .post').first()).toBeVisible();
});

// Each change is made right after the click, while the plan is still being made.
const changes = [
  {
    name: 'a second auto-plan: only the second lands',
    change: () => autoPlan(),
    lands: true,
    after: () => !state.posts.some(p => p.id === window.firstOpen),
    status: /^\d+ items in range, \d+ not in a post yet$/,
  },
  {
    name: 'an open post ticked Posted: the tick stays, the plan is not replaced',
    change: () => {
      const box = $('#posts .post:not(.done) [data-act="done"]');
      window.ticked = Number(box.closest('.post').dataset.pid);
      box.click();
    },
    lands: false,
    after: () => state.posts.find(p => p.id === window.ticked).done === true,
    status: /^Auto-plan stopped: the plan was changed while it was being made\.$/,
  },
  {
    name: 'a post dragged to another day: the move stays, the plan is not replaced',
    change: () => {
      document.querySelector('.tabs [data-view="calendar"]').click();
      const chip = $('#posts .chip:not(.done)');
      window.moved = Number(chip.dataset.pid);
      const dt = new DataTransfer();
      dt.setData('text/x-post', chip.dataset.pid);
      $('#posts .cell[data-day="2024-06-20"]').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    },
    lands: false,
    after: () => state.posts.find(p => p.id === window.moved).date === '2024-06-20',
    status: /^Auto-plan stopped: the plan was changed while it was being made\.$/,
  },
  {
    name: 'another folder loaded: nothing of the plan reaches it',
    change: () => {
      state.clips = [{ id: 0, key: 'Other/a.jpg|1', name: 'a.jpg', path: 'Other/a.jpg', kind: 'photo', date: new Date(2024, 0, 1), rating: 0, session: 1 }];
      state.byId = { 0: state.clips[0] };
      state.posts = [];
      status('loaded');
    },
    lands: false,
    after: () => state.posts.length === 0,
    status: /^loaded$/,
  },
];

for (const c of changes) {
  test(`while a large auto-plan is being made, ${c.name}`, async ({ page }) => {
    await largeCard(page);
    const r = await page.evaluate(async ([change, after]) => {
      clock.still();
      await autoPlan();
      clock.real();
      const planned = planView();
      // Back to the plan of before, with the same posts under the same ids.
      state.posts = state.posts.filter(p => p.done);
      for (let j = 0; j < 4; j++) state.posts.push({ id: nextPostId++, clipIds: [2000 + j], done: false, date: addDays('2024-06-02', j) });
      sortPosts();
      refreshPlan();
      const before = planView();
      window.firstOpen = state.posts.find(p => !p.done).id;

      clock.race();
      const pending = autoPlan();
      await nextTask();
      const made = eval(change)();
      await Promise.all([pending, made]);
      clock.real();
      // Whatever the slices left for later has had its turn.
      for (let k = 0; k < 20; k++) await new Promise(res => setTimeout(res, 0));
      const now = planView();
      return { landed: now.join() === planned.join(), unchanged: now.join() === before.join(), after: eval(after)() };
    }, [c.change.toString(), c.after.toString()]);
    expect(r).toEqual({ landed: c.lands, unchanged: false, after: true });
    await expect(page.locator('#status')).toHaveText(c.status);
  });
}

test('a change made just after a large plan lands: the counts that follow are those of the changed plan', async ({ page }) => {
  await largeCard(page);
  const r = await page.evaluate(async () => {
    clock.still();
    await autoPlan();
    clock.real();
    // The counts are still to come; a post is deleted first.
    const first = state.posts.find(q => !q.done);
    document.querySelector(`#posts .post[data-pid="${first.id}"] [data-act="del"]`).click();
    for (let k = 0; k < 20; k++) await new Promise(res => setTimeout(res, 0));
    const used = new Set(state.posts.flatMap(q => q.clipIds));
    return { free: state.clips.filter(c => !used.has(c.id)).length, gone: first.clipIds.length, total: state.posts.length };
  });
  await expect(page.locator('#status')).toHaveText(`3000 items in range, ${r.free} not in a post yet`);
  await expect(page.locator('#postsCount')).toHaveText(`${r.total} planned, 8 done`);
  expect(r.gone).toBe(3);
});
