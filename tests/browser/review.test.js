// Review mode: keys, ratings, texts, preparing photos ahead, the two players, closing.
const { test, expect } = require('@playwright/test');
const { loadFolder } = require('./thumb-media');

test.use({ timezoneId: 'Europe/Berlin', locale: 'en-GB' });

// A folder whose items come in the order of `kinds` ('p' photo, 'v' video, 'b' big photo).
async function folder(page, kinds) {
  const src = { p: 'pictures/wide.png', v: 'pictures/landscape.mp4', b: 'pictures/big.jpg' };
  const ext = { p: 'png', v: 'mp4', b: 'jpg' };
  await page.evaluate(() => { window.mp4Meta = async () => ({}); });  // dates from the files, in the order given
  await loadFolder(page, [...kinds].map((k, i) => ({
    src: src[k], path: `R/${String(i).padStart(2, '0')}.${ext[k]}`, lastModified: Date.UTC(2026, 2, 14, 9, i),
  })));
}

async function open(page, kinds, startId = null) {
  await page.goto('/index.html');
  // Keep the background thumbnail work out of the way.
  await page.evaluate(() => { window.queueThumbs = async () => {}; });
  await folder(page, kinds);
  await page.evaluate(id => { goStep(3); openReview(id); }, startId);
}

const shownIndex = page => page.evaluate(() => rv.i);
// The neighbours are prepared once the shown item has been painted.
const painted = page => page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 20)))));
const ratings = page => page.evaluate(() => rv.list.map(c => c.rating));

test('keys rate and move, with or without Shift; Ctrl, Alt and Meta are left to the system', async ({ page }) => {
  await open(page, 'ppppp');
  await page.evaluate(() => window.addEventListener('keydown', e => { window.prevented = e.defaultPrevented; }));
  const steps = [
    // key, index after, ratings after, default prevented
    ['s', 1, [1, 0, 0, 0, 0], true],
    ['Shift+S', 2, [1, 1, 0, 0, 0], true],
    ['x', 3, [1, 1, -1, 0, 0], true],
    ['ArrowLeft', 2, [1, 1, -1, 0, 0], true],
    ['0', 2, [1, 1, 0, 0, 0], true],
    ['Shift+X', 3, [1, 1, -1, 0, 0], true],
    ['ArrowLeft', 2, [1, 1, -1, 0, 0], true],
    ['Backspace', 2, [1, 1, 0, 0, 0], true],
    ['x', 3, [1, 1, -1, 0, 0], true],
    ['ArrowLeft', 2, [1, 1, -1, 0, 0], true],
    ['Delete', 2, [1, 1, 0, 0, 0], true],
    ['Control+s', 2, [1, 1, 0, 0, 0], false],
    ['Meta+s', 2, [1, 1, 0, 0, 0], false],
    ['Alt+x', 2, [1, 1, 0, 0, 0], false],
    ['a', 2, [1, 1, 0, 0, 0], false],
    ['Space', 2, [1, 1, 0, 0, 0], true],   // a photo: nothing to play, still consumed
    ['ArrowRight', 3, [1, 1, 0, 0, 0], true],
    ['ArrowRight', 4, [1, 1, 0, 0, 0], true],
    ['ArrowRight', 4, [1, 1, 0, 0, 0], true],   // the last item stays
    ['s', 4, [1, 1, 0, 0, 1], true],            // rating the last item keeps it shown
    ['x', 4, [1, 1, 0, 0, -1], true],
  ];
  for (const [key, i, r, prevented] of steps) {
    await page.keyboard.press(key);
    expect([key, await shownIndex(page), await ratings(page), await page.evaluate(() => window.prevented)])
      .toEqual([key, i, r, prevented]);
  }
  for (let k = 0; k < 5; k++) await page.keyboard.press('ArrowLeft');
  expect(await shownIndex(page)).toBe(0);
  await page.keyboard.press('Escape');
  await expect(page.locator('#review')).toBeHidden();
  expect(await page.evaluate(() => window.prevented)).toBe(true);
  // Closed: keys are not ours any more.
  await page.keyboard.press('s');
  expect([await page.evaluate(() => window.prevented), await ratings(page)]).toEqual([false, [1, 1, 0, 0, -1]]);
});

test('texts and marks follow the shown item; the bar buttons and the close button work', async ({ page }) => {
  await open(page, 'ppp');
  const day = await page.evaluate(() => `${fmtDay(rv.list[1].date)} ${fmtTime(rv.list[1].date)}`);
  await page.click('[data-rv="next"]');
  await expect(page.locator('#rvName')).toHaveText('01.png');
  await expect(page.locator('#rvCount')).toHaveText(`2 of 3, ${day}`);
  await expect(page.locator('#rvState')).toHaveText('');
  await page.click('[data-rv="star"]');
  await page.click('[data-rv="prev"]');
  await expect(page.locator('#rvState')).toHaveText('Starred');
  await expect(page.locator('#review')).toHaveClass(/is-star/);
  await page.click('[data-rv="reject"]');
  await page.click('[data-rv="prev"]');
  await expect(page.locator('#rvState')).toHaveText('Rejected');
  await expect(page.locator('#review')).toHaveClass(/is-reject/);
  await expect(page.locator('#review')).not.toHaveClass(/is-star/);
  await page.click('[data-rv="clear"]');
  await expect(page.locator('#rvState')).toHaveText('');
  expect(await shownIndex(page)).toBe(1);   // clearing never moves on
  await page.click('#rvClose');
  await expect(page.locator('#review')).toBeHidden();
  // Ratings are saved with the plan.
  await page.waitForFunction(() => (localStorage.getItem(STORE_KEY) || '').includes('"ratings":{}'));
});

test('where review opens, and the summary after closing', async ({ page }) => {
  await open(page, 'pppppppppp');
  const startAt = (id, rated) => page.evaluate(([id, rated]) => {
    closeReview();
    state.clips.forEach((c, k) => { c.rating = k < rated ? 1 : 0; });
    openReview(id);
    return rv.i;
  }, [id, rated]);
  expect(await startAt(null, 3)).toBe(3);    // the first item not reviewed yet
  expect(await startAt(null, 10)).toBe(0);   // everything rated: the first item
  const id7 = await page.evaluate(() => state.clips[7].id);
  expect(await startAt(id7, 0)).toBe(7);     // from a tile

  // 3 starred and 2 rejected of 10.
  await page.evaluate(() => {
    closeReview();
    state.clips.forEach(c => { c.rating = 0; });
    openReview(null);
  });
  for (const k of ['s', 's', 's', 'x', 'x']) await page.keyboard.press(k);
  await page.keyboard.press('Escape');
  await expect(page.locator('#pickSummary b')).toHaveText('3 starred');
  await expect(page.locator('#pickSummary')).toHaveText('3 starred2 rejected, 5 not reviewed yet');
  await expect(page.locator('.tile.starred')).toHaveCount(3);
  await expect(page.locator('.tile.rejected')).toHaveCount(2);

  // Nothing in range: a message, and review stays closed.
  await page.evaluate(() => { $('#show').value = 'video'; openReview(null); });
  await expect(page.locator('#review')).toBeHidden();
  await expect(page.locator('#status')).toHaveText("There's nothing to review with the current filters.");
});

test('keyboard focus stays in review while it is open and goes back to where it was after', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(() => { window.queueThumbs = async () => {}; });
  await folder(page, 'pppp');
  await page.evaluate(() => goStep(3));
  await page.locator('#reviewBtn').focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('#review')).toBeVisible();
  await page.keyboard.press('ArrowRight');
  // Enter no longer reaches "Start reviewing" behind the overlay, which would start again at the first item.
  await page.keyboard.press('Enter');
  expect(await shownIndex(page)).toBe(1);
  const inReview = () => page.evaluate(() => $('#review').contains(document.activeElement));
  expect(await inReview()).toBe(true);
  for (const key of [...Array(8).fill('Tab'), ...Array(8).fill('Shift+Tab')]) {
    await page.keyboard.press(key);
    expect(await inReview()).toBe(true);
  }
  await page.keyboard.press('Escape');
  await expect(page.locator('#review')).toBeHidden();
  expect(await page.evaluate(() => document.activeElement.id)).toBe('reviewBtn');
  // The page behind works again.
  await page.keyboard.press('Tab');
  expect(await inReview()).toBe(false);
  expect(await page.evaluate(() => document.querySelector('main').inert)).toBe(false);
});

test('loading another folder closes review and the preview; ratings go on to count', async ({ page }) => {
  await open(page, 'pppv');
  await page.keyboard.press('s');
  // The preview open as well, over a video of this folder.
  await page.evaluate(() => showInModal(state.clips[3]));
  await expect(page.locator('#modal')).toBeVisible();
  const oldVideo = await page.evaluate(() => $('#modal video').src);
  await loadFolder(page, ['A', 'B'].map((n, i) => ({ src: 'pictures/wide.png', path: `Other/${n}.png`, lastModified: Date.UTC(2026, 2, 15, 9, i) })));
  const r = await page.evaluate(() => ({ review: $('#review').hidden, modal: $('#modal').hidden, video: $('#modal video').getAttribute('src'),
    inert: document.querySelector('main').inert, names: state.clips.map(c => c.name) }));
  expect(r).toEqual({ review: true, modal: true, video: null, inert: false, names: ['A.png', 'B.png'] });
  expect(await page.evaluate(u => fetch(u).then(() => 'open', () => 'revoked'), oldVideo)).toBe('revoked');
  // Review opens on the new folder and its ratings are the ones counted and saved.
  await page.evaluate(() => openReview(null));
  await expect(page.locator('#rvName')).toHaveText('A.png');
  await page.keyboard.press('s');
  await page.keyboard.press('Escape');
  await expect(page.locator('#pickSummary')).toHaveText('1 starred0 rejected, 1 not reviewed yet');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('corvand-v1') || '{}').ratings?.['Other/A.png|290'] === 1);
});

test('with "Not reviewed yet", a starred item stays in review until it closes', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(() => { window.queueThumbs = async () => {}; });
  await folder(page, 'pppp');
  await page.evaluate(() => { goStep(3); $('#rateFilter').value = 'unrated'; $('#rateFilter').dispatchEvent(new Event('change')); openReview(null); });
  await page.keyboard.press('s');
  await page.keyboard.press('ArrowLeft');
  expect([await shownIndex(page), await page.evaluate(() => rv.list.length)]).toEqual([0, 4]);
  await expect(page.locator('#rvState')).toHaveText('Starred');
  await page.keyboard.press('Escape');
  await expect(page.locator('.tile')).toHaveCount(3);
});

test('the next video among the following three is loaded ahead on the idle player; four ahead is not', async ({ page }) => {
  await open(page, 'pppvp');
  const idle = () => page.evaluate(() => {
    const s = rv.vids[1 - rv.active];
    return { id: s.id, src: s.el.getAttribute('src') !== null, preload: s.el.preload };
  });
  const video = await page.evaluate(() => state.clips[3].id);
  await expect.poll(() => idle(page)).toEqual({ id: video, src: true, preload: 'auto' });

  await page.goto('/index.html');
  await page.evaluate(() => { window.queueThumbs = async () => {}; });
  await folder(page, 'ppppv');
  await page.evaluate(() => { goStep(3); openReview(null); });
  await painted(page);
  expect((await idle(page)).id).toBeNull();
  await page.keyboard.press('ArrowRight');
  const fifth = await page.evaluate(() => state.clips[4].id);
  await expect.poll(async () => (await idle(page)).id).toBe(fifth);
});

test('a preloaded video starts at once by swapping players; others start after 140 ms', async ({ page }) => {
  await open(page, 'vpvv');
  const slots = (reopen = false) => page.evaluate(reopen => {
    if (reopen) { closeReview(); openReview(null); }
    return { active: rv.active, ids: rv.vids.map(s => s.id), timer: rv.timer !== null,
      shown: rv.vids.map(s => !s.el.hidden), poster: !$('#review .poster').hidden };
  }, reopen);
  const [v0, v2, v3] = await page.evaluate(() => [0, 2, 3].map(k => state.clips[k].id));
  // The first video is held by no player yet: it waits, while the next one is loaded on the idle player.
  const first = await slots(true);
  expect(first).toMatchObject({ active: 0, timer: true, shown: [false, false] });
  expect(first.ids[0]).toBeNull();
  await expect.poll(async () => (await slots()).ids[1]).toBe(v2);
  await page.waitForFunction(() => !rv.vids[0].el.hidden && !rv.vids[0].el.paused);
  expect(await slots()).toMatchObject({ active: 0, ids: [v0, v2], timer: false, shown: [true, false], poster: false });

  await page.keyboard.press('ArrowRight');   // a photo: both players paused and hidden
  expect(await page.evaluate(() => rv.vids.map(s => [s.el.hidden, s.el.paused]))).toEqual([[true, true], [true, true]]);
  await page.keyboard.press('ArrowRight');   // the preloaded video: the idle player becomes the active one
  expect(await slots()).toMatchObject({ active: 1, timer: false });
  await expect.poll(async () => (await slots()).ids).toEqual([v3, v2]);
  await page.waitForFunction(() => !rv.vids[1].el.hidden && !rv.vids[1].el.paused && rv.vids[1].el.currentTime < 1);

  // Space pauses and plays the shown video.
  await page.keyboard.press('Space');
  expect(await page.evaluate(() => rv.vids[1].el.paused)).toBe(true);
  await page.keyboard.press('Space');
  expect(await page.evaluate(() => rv.vids[1].el.paused)).toBe(false);

  // Fast skipping: a video that no player holds, left before its delayed start, is never loaded.
  await page.evaluate(() => { rvMove(-1); rvMove(-1); rvMove(1); });
  await page.waitForTimeout(300);
  expect(await page.evaluate(v0 => [rv.i, rv.timer, rv.vids.some(s => s.id === v0), rv.vids.map(s => s.el.hidden)], v0))
    .toEqual([1, null, false, [true, true]]);
});

test('photos are prepared around the shown item and shown by swapping canvases', async ({ page }) => {
  await open(page, 'pppppppppppp', null);
  await page.evaluate(() => { closeReview(); openReview(state.clips[5].id); });
  const ids = k => page.evaluate(k => k.map(i => state.clips[i].id), k);
  await page.waitForFunction(() => !$('#rvCanvas').hidden);
  const around = (await ids([3, 4, 5, 6, 7, 8, 9])).sort((a, b) => a - b);
  await expect.poll(() => page.evaluate(() => [...rv.bitmaps.keys()].sort((a, b) => a - b))).toEqual(around);
  const r = await page.evaluate(async () => {
    const c5 = $('#rvCanvas');
    const prepared = await rv.bitmaps.get(state.clips[6].id);
    const dropped = await rv.bitmaps.get(state.clips[3].id);
    rvMove(1);
    await new Promise(requestAnimationFrame);
    return { c5: [c5.width, c5.height], swapped: $('#rvCanvas') === prepared, only: document.querySelectorAll('#rvCanvas').length,
      oldId: c5.id, posterHidden: $('#review .poster').hidden, dropped: [dropped.width, dropped.height] };
  });
  expect(r).toEqual({ c5: [200, 100], swapped: true, only: 1, oldId: '', posterHidden: true, dropped: [0, 0] });
  // The new neighbour is asked for once the swap has been painted.
  const next = (await ids([4, 5, 6, 7, 8, 9, 10])).sort((a, b) => a - b);
  await expect.poll(() => page.evaluate(() => [...rv.bitmaps.keys()].sort((a, b) => a - b))).toEqual(next);

  await page.keyboard.press('Escape');
  expect(await page.evaluate(() => [rv.bitmaps.size, $('#rvCanvas').width])).toEqual([0, 0]);
});

test('a photo finished after the person moved on is not shown', async ({ page }) => {
  await open(page, 'pv');
  await page.evaluate(() => {
    closeReview();
    const orig = photoCanvas;
    window.release0 = null;
    window.photoCanvas = (b, w, o) => new Promise(res => { window.release0 = () => res(orig(b, w, o)); });
    openReview(null);
  });
  await page.waitForFunction(() => window.release0);
  await page.evaluate(() => { rvMove(1); window.release0(); });
  await page.waitForTimeout(300);
  expect(await page.evaluate(() => [rv.i, $('#rvCanvas').hidden])).toEqual([1, true]);
});

test.describe('photo width follows the screen', () => {
  for (const [dpr, width] of [[2, 2560], [1, 1440]]) {
    test.describe(`ratio ${dpr}`, () => {
      test.use({ viewport: { width: 1440, height: 900 }, deviceScaleFactor: dpr });
      test(`a window 1440 wide at ratio ${dpr} prepares photos ${width} wide`, async ({ page }) => {
        await page.goto('/index.html');
        await page.evaluate(() => {
          window.queueThumbs = async () => {};
          window.widths = [];
          const orig = photoCanvas;
          window.photoCanvas = (b, w, o) => { widths.push(w); return orig(b, w, o); };
        });
        await folder(page, 'bp');
        await page.evaluate(() => { goStep(3); openReview(null); });
        await page.waitForFunction(() => !$('#rvCanvas').hidden);
        const r = await page.evaluate(async () => ({ widths,
          sizes: await Promise.all(rv.list.map(async c => { const cv = await rv.bitmaps.get(c.id); return [cv.width, cv.height]; })) }));
        expect(r.widths).toEqual([width, width]);
        expect(r.sizes).toEqual([[width, width * 3 / 4], [200, 100]]);   // a smaller photo keeps its size
      });
    });
  }
});

test('closing frees both players and every prepared photo', async ({ page }) => {
  await open(page, 'vpv');
  await page.waitForFunction(() => rv.vids[0].id !== null && rv.vids[1].id !== null);
  const urls = await page.evaluate(() => rv.vids.map(s => s.url));
  await page.keyboard.press('Escape');
  const r = await page.evaluate(async urls => ({
    slots: rv.vids.map(s => [s.id, s.url, s.free, s.el.getAttribute('src')]),
    timer: rv.timer, bitmaps: rv.bitmaps.size,
    revoked: await Promise.all(urls.map(u => fetch(u).then(() => false, () => true))),
  }), urls);
  expect(r).toEqual({ slots: [[null, null, null, null], [null, null, null, null]], timer: null, bitmaps: 0, revoked: [true, true] });
});
