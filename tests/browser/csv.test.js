// The plan as CSV: the exact text, and the download of the Export step.
const fs = require('fs');
const { test, expect } = require('@playwright/test');

// Clips as the intake would leave them, only the fields the CSV reads mattering here.
async function setPlan(page, paths, posts) {
  await page.evaluate(({ paths, posts }) => {
    state.clips = paths.map((p, id) => ({ id, key: p + '|1', name: p.split('/').pop(), path: p, rating: 0 }));
    state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
    state.posts = posts;
  }, { paths, posts });
}

test('planCsv writes every post in plan order, every cell quoted, nothing else escaped', async ({ page }) => {
  await page.goto('/index.html');
  await setPlan(page,
    ['Trip/day1/IMG_0420.MOV', 'Trip/say "cheese".jpg', 'Trip/a,b;c.mp4', 'Trip/two\nlines.mp4', 'Trip/day2/ü clip.mov'],
    [
      // posted first: the open post after it is number 2, as its export folder is
      { id: 7, clipIds: [0], done: true, date: '2026-12-20' },
      // 99 names no loaded clip and is left out
      { id: 3, clipIds: [1, 99, 2], done: false, date: '2026-12-24' },
      { id: 4, clipIds: [], done: false, date: '2026-12-26' },
      { id: 5, clipIds: [3, 4], done: true },
    ]);
  const csv = await page.evaluate(() => planCsv());
  expect(csv).toBe([
    '"Post","Date","Posted","Clips"',
    '"1","2026-12-20","yes","Trip/day1/IMG_0420.MOV"',
    '"2","2026-12-24","no","Trip/say ""cheese"".jpg ; Trip/a,b;c.mp4"',
    '"3","2026-12-26","no",""',
    '"4","","yes","Trip/two\nlines.mp4 ; Trip/day2/ü clip.mov"',
  ].join('\n'));
  // Reading it changes nothing.
  expect(await page.evaluate(() => state.posts.map(p => p.clipIds))).toEqual([[0], [1, 99, 2], [], [3, 4]]);
});

test('the download is "posting-plan.csv": UTF-8 without a byte-order mark, no final line feed, released after 2 s', async ({ page }) => {
  await page.goto('/index.html');
  await setPlan(page, ['Trip/été.mp4'], [{ id: 1, clipIds: [0], done: false, date: '2026-12-24' }]);
  await page.evaluate(() => {
    window.urls = { made: [], released: [] };
    const make = URL.createObjectURL, free = URL.revokeObjectURL;
    URL.createObjectURL = b => { const u = make(b); urls.made.push([u, b.type]); return u; };
    URL.revokeObjectURL = u => { urls.released.push(u); free(u); };
    goStep(5);
  });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#csvBtn')]);
  expect(download.suggestedFilename()).toBe('posting-plan.csv');
  const bytes = fs.readFileSync(await download.path());
  expect(bytes).toEqual(Buffer.from('"Post","Date","Posted","Clips"\n"1","2026-12-24","no","Trip/été.mp4"', 'utf8'));
  const made = await page.evaluate(() => urls.made);
  expect(made.map(m => m[1])).toEqual(['text/csv']);
  expect(await page.evaluate(() => urls.released)).toEqual([]);
  await page.waitForFunction(() => urls.released.length === 1, null, { timeout: 5000 });
  expect(await page.evaluate(() => urls.released)).toEqual([made[0][0]]);
});

test('with no posts the download button only says so', async ({ page }) => {
  await page.goto('/index.html');
  await setPlan(page, ['Trip/a.mp4'], []);
  let downloads = 0;
  page.on('download', () => downloads++);
  await page.evaluate(() => {
    window.madeUrls = 0;
    const make = URL.createObjectURL;
    URL.createObjectURL = b => { madeUrls++; return make(b); };
    goStep(5);
    status('before');
  });
  await page.click('#csvBtn');
  expect(await page.textContent('#status')).toBe('Plan some posts first, then download the plan.');
  expect(await page.evaluate(() => [madeUrls, state.posts.length])).toEqual([0, 0]);
  expect(downloads).toBe(0);
});
