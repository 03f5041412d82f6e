// Helpers for the planning tests: real JPEG files made by the page's own canvas, loaded through
// the page's intake, and a compact view of the plan.

// items: [{ path: 'Trip/A/a1.jpg', at: '2024-06-03T08:00:00' }], `at` in the page's local time.
// The photos carry no shot date, so each item's date is its file's modified time.
// Resolves to a map from file name to clip id.
async function loadMedia(page, items) {
  return page.evaluate(async (items) => {
    const canvas = document.createElement('canvas');
    canvas.width = 32;
    canvas.height = 18;
    const ctx = canvas.getContext('2d');
    const entries = [];
    for (const [i, it] of items.entries()) {
      ctx.fillStyle = `hsl(${(i * 47) % 360}, 60%, 50%)`;
      ctx.fillRect(0, 0, 32, 18);
      const blob = await new Promise((r) => canvas.toBlob(r, 'image/jpeg', 0.8));
      const name = it.path.split('/').pop();
      const file = new File([blob], name, { type: 'image/jpeg', lastModified: new Date(it.at).getTime() });
      entries.push({ file, path: it.path });
    }
    await loadFiles(entries);
    return Object.fromEntries(state.clips.map((c) => [c.name, c.id]));
  }, items);
}

// The plan as names without extensions: [{ items: ['a1', 'a2'], date, done }].
function planOf(page) {
  return page.evaluate(() => state.posts.map((p) => ({
    items: p.clipIds.map((id) => state.byId[id].name.replace(/\.[^.]*$/, '')),
    date: p.date,
    done: p.done,
  })));
}

// Sets ratings by file name (without extension): { a1: 1, b2: -1 }.
function rate(page, ratings) {
  return page.evaluate((ratings) => {
    for (const c of state.clips) {
      const r = ratings[c.name.replace(/\.[^.]*$/, '')];
      if (r !== undefined) c.rating = r;
    }
  }, ratings);
}

// A day's items, `count` of them `minutes` apart from `start` (local 'YYYY-MM-DDTHH:MM').
function series(folder, prefix, count, start, minutes = 1, from = 1) {
  const t0 = new Date(start + ':00Z').getTime();
  return Array.from({ length: count }, (_, i) => {
    const t = new Date(t0 + i * minutes * 60000).toISOString().slice(0, 19);
    return { path: `${folder}/${prefix}${from + i}.jpg`, at: t };
  });
}

// Opens the page with the given items loaded, at the Plan step with these settings.
async function atPlanStep(page, items, { groupBy = 'session', perPost = '3', perWeek = '3', start = '2024-06-03' } = {}) {
  await page.goto('/index.html');
  await loadMedia(page, items);
  await page.selectOption('#groupBy', groupBy);
  await page.click('[data-pane="2"] [data-go="3"]');
  await page.click('[data-pane="3"] [data-go="4"]');
  await page.fill('#perPost', perPost);
  await page.fill('#perWeek', perWeek);
  await page.fill('#startDate', start);
}

// Presses Auto-plan, answering a question if one comes; resolves to the question's text or null.
async function pressAutoPlan(page, answer = 'accept') {
  let asked = null;
  const onDialog = (d) => { asked = d.message(); return answer === 'accept' ? d.accept() : d.dismiss(); };
  page.on('dialog', onDialog);
  await page.click('#autoBtn');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  page.off('dialog', onDialog);
  return asked;
}

module.exports = { loadMedia, planOf, rate, series, atPlanStep, pressAutoPlan };

