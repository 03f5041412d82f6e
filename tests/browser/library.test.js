// The Sort step and the library grid: filters, days, groups, tiles, badges, looks.
const { test, expect } = require('@playwright/test');

// Puts whole clip records in the state; dates are local [y, m, d, h, mi].
async function setClips(page, specs) {
  await page.evaluate(specs => {
    state.clips = specs.map((s, i) => ({
      id: s.id ?? i, key: (s.path || 'T/c' + i + '.mp4') + '|1', name: s.name || (s.path || 'T/c' + i + '.mp4').split('/').pop(),
      path: s.path || 'T/c' + i + '.mp4', file: null, kind: s.kind || 'video', raw: !!s.raw,
      date: new Date(s.date[0], s.date[1] - 1, s.date[2], s.date[3] || 0, s.date[4] || 0, s.date[5] || 0),
      dateFromFile: s.dateFromFile !== false, duration: s.duration ?? 0, jpegs: [], orient: 1,
      camera: s.camera || 'Other', thumb: s.thumb || null, rating: s.rating || 0, session: s.session || 1,
    }));
    state.byId = {};
    for (const c of state.clips) state.byId[c.id] = c;
    state.posts = [];
    state.selected = null;
    $('#from').value = '';
    $('#to').value = '';
    goStep(2);  // the Sort step's controls on screen
  }, specs);
}

// The grid as text: day headings, group headings and tile ids, in document order.
const outline = page => page.evaluate(() => Array.from($('#library').querySelectorAll('h3.day small, h4.grp, .tile, .empty'), el =>
  el.matches('.tile') ? Number(el.dataset.id) : el.matches('h3 small') ? 'day ' + el.textContent : el.matches('.empty') ? 'empty' : el.textContent));

test.use({ timezoneId: 'Europe/London', locale: 'en-US' });

test('timeOfDay buckets and folderOf', async ({ page }) => {
  await page.goto('/index.html');
  const r = await page.evaluate(() => ({
    keys: Array.from({ length: 24 }, (_, h) => timeOfDay(h).key).join(''),
    edges: [3, 4, 7, 11, 15, 17, 20].map(h => timeOfDay(h).key),
    labels: ['1', '2', '3', '4', '5', '6'].map(k => timeOfDay([5, 8, 12, 15, 18, 21][Number(k) - 1]).label),
    folders: ['Trip/Day 1/a.mp4', 'a.mp4', '/a.mp4', 'Trip/a.mp4', '/x/a.mp4', 'Trip/'].map(folderOf),
  }));
  expect(r.keys).toBe('666611122223333445556666');
  expect(r.edges).toEqual(['6', '1', '2', '3', '4', '5', '6']);
  expect(r.labels).toEqual(['Sunrise / early morning', 'Morning', 'Midday', 'Afternoon', 'Golden hour / sunset (approx.)', 'Night']);
  expect(r.folders).toEqual(['Trip/Day 1', 'a.mp4', '/a.mp4', 'Trip', '/x', 'Trip']);
});

test('before any folder a render leaves the drop zone; nothing in range shows the empty text', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(() => { render(); renderLibrary(); updateBadges(); });
  await expect(page.locator('#drop')).toBeVisible();
  await setClips(page, [{ date: [2026, 3, 14, 9] }, { date: [2026, 3, 16, 9] }]);
  await page.fill('#from', '2026-03-17');
  await page.fill('#to', '2026-03-15');
  await expect(page.locator('#library .empty')).toHaveText(
    "Nothing matches these settings. Try other dates, or change what's shown in the Sort and Pick steps.");
  await expect(page.locator('#drop')).toHaveCount(0);
  await page.fill('#from', '');
  await page.fill('#to', '');
  const a = await page.evaluate(() => fmtTime(state.clips[0].date));
  expect(await outline(page)).toEqual(['day 1 items', `Shoot at ${a} (1)`, 0, 'day 1 items', `Shoot at ${a} (1)`, 1]);
});

test('days ascending with their item counts; bounds inclusive; the Show select', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [
    { date: [2026, 3, 14, 9], kind: 'video' }, { date: [2026, 3, 14, 9, 5], kind: 'photo' },
    { date: [2026, 3, 15, 23, 59], kind: 'photo' }, { date: [2026, 3, 16, 0, 1], kind: 'video' },
  ]);
  await page.evaluate(() => { state.groupBy = 'none'; $('#groupBy').value = 'none'; $('#from').value = '2026-03-15'; $('#to').value = '2026-03-16'; render(); });
  expect(await outline(page)).toEqual(['day 1 items', 2, 'day 1 items', 3]);
  const heads = await page.locator('h3.day').allInnerTexts();
  expect(heads[0]).toContain(await page.evaluate(() => fmtDay(state.clips[2].date)));
  await page.evaluate(() => { $('#from').value = ''; $('#to').value = ''; });
  await page.selectOption('#show', 'photo');
  expect(await outline(page)).toEqual(['day 1 items', 1, 'day 1 items', 2]);
  await page.selectOption('#show', 'video');
  expect(await outline(page)).toEqual(['day 1 items', 0, 'day 1 items', 3]);
  // Don't group: no group headings, one grid per day.
  expect(await page.locator('h4.grp').count()).toBe(0);
  expect(await page.locator('.dayblock > .grid').count()).toBe(2);
});

for (const tz of ['America/New_York', 'Asia/Tokyo']) {
  test.describe(`groups in ${tz}`, () => {
    test.use({ timezoneId: tz });

    test('time of day: Night holds 02:00 and 22:00 before Morning', async ({ page }) => {
      await page.goto('/index.html');
      await setClips(page, [{ date: [2026, 3, 14, 2] }, { date: [2026, 3, 14, 9] }, { date: [2026, 3, 14, 22] }]);
      await page.selectOption('#groupBy', 'tod');
      expect(await outline(page)).toEqual(['day 3 items', 'Night (2)', 0, 2, 'Morning (1)', 1]);
      expect(await page.evaluate(() => state.clips.map(groupKey))).toEqual(['6', '2', '6']);
    });
  });
}

test('shoot headings: one time for the same minute, a range otherwise', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [
    { date: [2026, 3, 14, 9, 0, 5], session: 1 }, { date: [2026, 3, 14, 9, 0, 50], session: 1 },
    { date: [2026, 3, 14, 13, 0], session: 2 }, { date: [2026, 3, 14, 13, 25], session: 2 },
  ]);
  await page.evaluate(() => render());
  const [a, b, c] = await page.evaluate(() => [fmtTime(state.clips[0].date), fmtTime(state.clips[2].date), fmtTime(state.clips[3].date)]);
  expect(await outline(page)).toEqual(['day 4 items', `Shoot at ${a} (2)`, 0, 1, `Shoot ${b} – ${c} (2)`, 2, 3]);
  expect(await page.evaluate(() => state.clips.map(groupKey))).toEqual(['s1', 's1', 's2', 's2']);
});

test('camera and folder groups collect a day\'s items wherever they fall, in order of first item', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [
    { date: [2026, 3, 14, 8], camera: 'Sony', path: 'Trip/Day 1/a.mp4' },
    { date: [2026, 3, 14, 9], camera: 'DJI', path: 'Trip/b.mp4' },
    { date: [2026, 3, 14, 10], camera: 'Sony', path: 'Trip/Day 1/c.mp4' },
    { date: [2026, 3, 14, 11], camera: '<i>Cam & "Co"</i>', path: 'Trip/<b>x & y<b>/d.mp4' },
  ]);
  await page.selectOption('#groupBy', 'camera');
  expect(await outline(page)).toEqual(['day 4 items', 'Sony (2)', 0, 2, 'DJI (1)', 1, '<i>Cam & "Co"</i> (1)', 3]);
  await page.selectOption('#groupBy', 'folder');
  expect(await outline(page)).toEqual(['day 4 items', 'Trip / Day 1 (2)', 0, 2, 'Trip (1)', 1, 'Trip / <b>x & y<b> (1)', 3]);
  expect(await page.locator('#library i:not(.rate):not(.badge), #library b').count()).toBe(0);
  await page.selectOption('#groupBy', 'none');
  expect(await outline(page)).toEqual(['day 4 items', 0, 1, 2, 3]);
  // Any other grouping value: one "All clips" group.
  await page.evaluate(() => { state.groupBy = 'odd'; renderLibrary(); });
  expect(await outline(page)).toEqual(['day 4 items', 'All clips (4)', 0, 1, 2, 3]);
});

test('tiles: attributes, thumbnail or name, time with the file-date mark, lengths and kinds, badge and play', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [
    { date: [2026, 3, 14, 9, 5], kind: 'video', duration: 75.4, name: 'a&b.mp4', path: 'T/a&b.mp4' },
    { date: [2026, 3, 14, 9, 6], kind: 'video', duration: 0 },
    { date: [2026, 3, 14, 9, 7], kind: 'photo', raw: true, dateFromFile: false, path: 'T/x.ARW' },
    { date: [2026, 3, 14, 9, 8], kind: 'photo', thumb: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' },
  ]);
  await page.evaluate(() => render());
  const t = await page.evaluate(() => Array.from(document.querySelectorAll('.tile'), el => ({
    id: el.dataset.id, title: el.title, thumb: el.querySelector('.thumb').innerHTML, meta: el.querySelector('.meta span').textContent,
    rate: !!el.querySelector('.meta span i.rate'), dur: el.querySelector('.dur').textContent, badge: el.querySelector('i.badge').textContent,
    play: [el.querySelector('button.play').dataset.play, el.querySelector('button.play').title, el.querySelector('button.play').textContent],
  })));
  const time = await page.evaluate(() => state.clips.map(c => fmtTime(c.date)));
  expect(t[0]).toEqual({ id: '0', title: 'T/a&b.mp4', thumb: '<span>a&amp;b.mp4</span>', meta: time[0], rate: true, dur: '1:15', badge: '', play: ['0', 'Preview', '▶'] });
  expect(t[1].dur).toBe('');
  expect([t[2].meta, t[2].dur]).toEqual([time[2] + ' *', 'RAW photo']);
  // Only tiles near the view fetch and decode their pictures.
  expect(t[3].thumb).toBe('<img loading="lazy" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" alt="" data-tid="3">');
  expect(t[3].dur).toBe('Photo');
  expect(await page.evaluate(() => Object.keys(tileEls).map(Number).sort() + ':' + (tileEls[2] === document.querySelector('.tile[data-id="2"]'))))
    .toBe('0,1,2,3:true');
});

test('rating filter, hide-used, and what filtered() leaves to its callers', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [
    { date: [2026, 3, 14, 9], rating: 1 }, { date: [2026, 3, 14, 9, 1], rating: -1 },
    { date: [2026, 3, 14, 9, 2], rating: 0 }, { date: [2026, 3, 14, 9, 3], rating: 1 },
  ]);
  await page.evaluate(() => render());
  const ids = () => page.evaluate(() => Array.from(document.querySelectorAll('.tile'), el => Number(el.dataset.id)));
  const cases = { all: [0, 1, 2, 3], unrated: [2], starred: [0, 3], notrejected: [0, 2, 3], rejected: [1] };
  for (const [v, want] of Object.entries(cases)) {
    await page.evaluate(v => { $('#rateFilter').value = v; renderLibrary(); }, v);
    expect(await ids(), v).toEqual(want);
    expect(await page.evaluate(() => [filtered().length, filtered(true).map(c => c.id)])).toEqual([4, want]);
  }
  await page.evaluate(() => { $('#rateFilter').value = 'all'; state.posts = [{ id: 1, clipIds: [0], done: true, date: '2026-01-01' }, { id: 2, clipIds: [2], done: false, date: '2026-02-01' }]; });
  await page.evaluate(() => { $('#hideUsed').checked = true; $('#hideUsed').dispatchEvent(new Event('change')); });
  expect(await ids()).toEqual([1, 3]);
  expect(await page.evaluate(() => filtered(true).length)).toBe(4);
});

test('badges, classes and their looks; updateBadges touches only tiles whose key changed', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [
    { date: [2026, 3, 14, 9] }, { date: [2026, 3, 14, 9, 1], rating: 1 }, { date: [2026, 3, 14, 9, 2], rating: -1 }, { date: [2026, 3, 14, 9, 3] },
  ]);
  await page.evaluate(() => {
    state.posts = [{ id: 7, clipIds: [0, 1], done: false, date: '2026-04-01' }, { id: 8, clipIds: [3], done: true, date: '2026-04-02' },
      { id: 9, clipIds: [0, 3, 0], done: false, date: '2026-04-03' }];
    state.selected = 8;
    render();
    goStep(4);
  });
  const snap = () => page.evaluate(() => Array.from(document.querySelectorAll('.tile'), el => [el.className, el.querySelector('.badge').textContent, el._state]));
  expect(await page.evaluate(() => postNumbersByClip())).toEqual({ 0: [1, 3, 3], 1: [1], 3: [2, 3] });
  expect(await snap()).toEqual([
    ['tile used', 'P1 P3 P3', 'P1 P3 P3|0|0'],
    ['tile used starred', 'P1', 'P1|0|1'],
    ['tile rejected', '', '|0|-1'],
    ['tile used insel', 'P2 P3', 'P2 P3|1|0'],
  ]);
  const style = await page.evaluate(() => {
    const cs = sel => getComputedStyle(document.querySelector(sel));
    const rate = sel => getComputedStyle(document.querySelector(sel), '::before');
    return {
      used: cs('.tile[data-id="0"]').opacity, insel: [cs('.tile[data-id="3"]').opacity, cs('.tile[data-id="3"]').outlineColor],
      emptyBadge: cs('.tile[data-id="2"] .badge').display, badge: [cs('.tile[data-id="0"] .badge').display, cs('.tile[data-id="0"] .badge').backgroundColor],
      star: [rate('.tile[data-id="1"] .rate').content, rate('.tile[data-id="1"] .rate').color],
      reject: [rate('.tile[data-id="2"] .rate').content, cs('.tile[data-id="2"] .thumb').filter, cs('.tile[data-id="2"] .thumb').opacity],
      cursor: cs('.tile').cursor,
    };
  });
  expect(style).toEqual({
    used: '0.4', insel: ['1', 'rgb(142, 151, 255)'], emptyBadge: 'none', badge: ['block', 'rgb(142, 151, 255)'],
    star: ['"★ "', 'rgb(142, 151, 255)'], reject: ['"✕ "', 'grayscale(1)', '0.35'], cursor: 'pointer',
  });

  // A no-change update writes nothing; a selection change touches exactly the two tiles involved.
  const changes = await page.evaluate(() => {
    const seen = [];
    const mo = new MutationObserver(rs => rs.forEach(r => seen.push(r.target.closest('.tile').dataset.id)));
    mo.observe($('#library'), { subtree: true, attributes: true, childList: true, characterData: true });
    updateBadges();
    const none = mo.takeRecords().length;
    state.selected = 7;
    updateBadges();
    const touched = [...new Set(mo.takeRecords().map(r => r.target.closest('.tile').dataset.id))].sort();
    mo.disconnect();
    return [none, touched];
  });
  expect(changes).toEqual([0, ['0', '1', '3']]);
  expect((await snap()).map(s => s[0])).toEqual(['tile used insel', 'tile used starred insel', 'tile rejected', 'tile used']);
  // Tiles of steps 1 and 2 keep the default cursor.
  await page.evaluate(() => goStep(2));
  expect(await page.evaluate(() => getComputedStyle(document.querySelector('.tile')).cursor)).toBe('default');
});

test('every render re-registers the tiles with the tile watcher', async ({ page }) => {
  await page.goto('/index.html');
  await setClips(page, [{ date: [2026, 3, 14, 9] }, { date: [2026, 3, 15, 9] }]);
  const r = await page.evaluate(() => {
    const log = [];
    window.onScreen = new Set([5]);
    window.tileWatcher = { disconnect: () => log.push('disconnect:' + onScreen.size), observe: el => log.push('observe ' + el.dataset.id) };
    renderLibrary();
    const first = log.splice(0);
    $('#from').value = '2026-03-15';
    renderLibrary();
    return [first, log, onScreen.size];
  });
  expect(r).toEqual([['disconnect:1', 'observe 0', 'observe 1'], ['disconnect:0', 'observe 1'], 0]);
});

test('the grid\'s look', async ({ page }) => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto('/index.html');
  await setClips(page, Array.from({ length: 12 }, (_, i) => ({ date: [2026, 3, 14, 9, i] })));
  await page.evaluate(() => render());
  const s = await page.evaluate(() => {
    const cs = sel => getComputedStyle(document.querySelector(sel));
    return {
      lib: [cs('#library').paddingTop, cs('#library').paddingLeft, cs('#library').paddingBottom, cs('#library').overflowY],
      day: [cs('.dayblock').contentVisibility, cs('h3.day').position, cs('h3.day').top, cs('h3.day').fontSize, cs('h3.day').zIndex],
      small: [cs('h3.day small').fontSize, cs('h3.day small').marginLeft, cs('h3.day small').fontWeight],
      grp: [cs('h4.grp').fontSize, cs('h4.grp').color, cs('h4.grp').fontWeight],
      gap: cs('.grid').gap, cols: cs('.grid').gridTemplateColumns.split(' ').length,
      thumb: Math.round(document.querySelector('.thumb').getBoundingClientRect().width / document.querySelector('.thumb').getBoundingClientRect().height * 100) / 100,
      play: [cs('.play').opacity, cs('.play').width, cs('.play').borderRadius],
      meta: [cs('.meta').display, cs('.meta').justifyContent, cs('.meta').fontSize],
    };
  });
  expect(s.lib).toEqual(['4px', '24px', '60px', 'auto']);
  expect(s.day).toEqual(['auto', 'sticky', '-4px', '17px', '2']);
  expect(s.small).toEqual(['13px', '6px', '400']);
  expect(s.grp).toEqual(['13px', 'rgb(184, 184, 189)', '500']);
  expect(s.gap).toBe('10px');
  expect(s.cols).toBeGreaterThanOrEqual(4);
  expect(s.thumb).toBeCloseTo(16 / 9, 1);
  expect(s.play).toEqual(['0', '26px', '50%']);
  expect(s.meta).toEqual(['flex', 'space-between', '12px']);
  await page.hover('.tile[data-id="0"]');
  expect(await page.evaluate(() => getComputedStyle(document.querySelector('.tile[data-id="0"] .play')).opacity)).toBe('1');
});

// A card-sized grid: 3,000 items over 30 days, 100 a day in shoots of 20.
const bigGrid = () => Array.from({ length: 3000 }, (_, i) => {
  const day = Math.floor(i / 100), k = i % 100;
  return { date: [2026, 3, 1 + day, 8 + Math.floor(k / 20), k % 20], session: day * 5 + Math.floor(k / 20) + 1 };
});

test.describe('a grid larger than one render draws at once', () => {
  test.use({ viewport: { width: 1440, height: 900 } });

  test('days near the view are drawn at once, the rest hold their height; in the end every tile is there, in order', async ({ page }) => {
    await page.goto('/index.html');
    await setClips(page, bigGrid());
    const first = await page.evaluate(() => {
      renderLibrary();
      const secs = Array.from($('#library').children);
      return {
        days: secs.length,
        built: secs.map(s => s.querySelectorAll('.tile').length),
        far: secs.map(s => s.classList.contains('far')),
        farBoxes: secs.filter(s => s.classList.contains('far')).map(s => s.getBoundingClientRect().height),
        height: $('#library').scrollHeight,
        tiles: Object.keys(tileEls).length,
      };
    });
    expect(first.days).toBe(30);
    // The first day's groups on screen are drawn and shown; days far below are not drawn yet and keep a height.
    expect(first.built[0]).toBeGreaterThanOrEqual(40);
    expect(first.far[0]).toBe(false);
    expect(first.built[29]).toBe(0);
    expect(first.far[29]).toBe(true);
    expect(first.tiles).toBeLessThan(3000);
    // Far days have no box; the shown day's margin holds their room.
    expect(Math.max(...first.farBoxes)).toBe(0);
    expect(first.height).toBeGreaterThan(29 * 500);

    await page.evaluate(() => gridDone);
    // Every tile, once, in date order; their marks and the tile map as a whole render gives them.
    const ids = await page.evaluate(() => Array.from(document.querySelectorAll('#library .tile'), t => Number(t.dataset.id)));
    expect(ids).toEqual(Array.from({ length: 3000 }, (_, i) => i));
    expect(await page.evaluate(() => Object.keys(tileEls).length === 3000 &&
      Object.entries(tileEls).every(([id, t]) => t.dataset.id === id && t.isConnected && t._state === '|0|0'))).toBe(true);
    expect(await page.locator('h3.day').count()).toBe(30);
    expect(await page.locator('h4.grp').count()).toBe(150);
    // Hidden days give their tiles no boxes.
    expect(await page.evaluate(() => getComputedStyle($('#library').lastElementChild.firstElementChild).display)).toBe('none');
  });

  test('a hidden day shows its tiles when it comes near, brought up to date with the plan', async ({ page }) => {
    await page.goto('/index.html');
    await setClips(page, bigGrid());
    await page.evaluate(() => { renderLibrary(); return gridDone; });
    // A plan touching the last day; no frame has passed when the day is scrolled to.
    await page.evaluate(() => {
      state.posts = [{ id: 1, clipIds: [2900, 2950], done: false, date: '2026-05-01' }];
      state.selected = 1;
      updateBadges();
      $('#library').scrollTop = $('#library').scrollHeight;
    });
    await expect(page.locator('#library .dayblock').last()).not.toHaveClass(/far/);
    await expect(page.locator('.tile[data-id="2950"]')).toBeVisible();
    expect(await page.evaluate(() => [2900, 2950, 2901].map(id => [tileEls[id].className, tileEls[id].querySelector('.badge').textContent])))
      .toEqual([['tile used insel', 'P1'], ['tile used insel', 'P1'], ['tile', '']]);
    // The first day, now far above, is hidden again and keeps its place.
    await expect(page.locator('#library .dayblock').first()).toHaveClass(/far/);
    await expect(page.locator('.tile[data-id="2950"]')).toBeVisible();
  });

  test('scrolled from top to bottom, the middle of the view always shows the day that lies there', async ({ page }) => {
    await page.goto('/index.html');
    await setClips(page, bigGrid());
    await page.evaluate(() => { renderLibrary(); return gridDone; });
    const seen = await page.evaluate(async () => {
      const lib = $('#library');
      const box = lib.getBoundingClientRect();
      const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      const days = [];
      for (let y = 0; y < lib.scrollHeight - lib.clientHeight; y += 1200) {
        lib.scrollTop = y;
        await frames();
        const el = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const sec = el && el.closest('.dayblock');
        days.push(sec ? gridDays.findIndex(d => d.sec === sec) : -1);
      }
      return days;
    });
    // Never an empty stretch where hidden days' room is held; the days pass in order, to the last.
    expect(seen).not.toContain(-1);
    expect(seen).toEqual([...seen].sort((a, b) => a - b));
    expect(seen[seen.length - 1]).toBeGreaterThanOrEqual(28);
  });

  test('a group of thousands is drawn in grids of a few hundred that read as one', async ({ page }) => {
    await page.goto('/index.html');
    // 3,000 items of one shoot on one day, a second apart.
    await setClips(page, Array.from({ length: 3000 }, (_, i) => ({ date: [2026, 3, 14, 9, 0, i], session: 1 })));
    const r = await page.evaluate(async () => {
      renderLibrary();
      const grids = Array.from(document.querySelectorAll('#library .grid'));
      const drawnAtOnce = document.querySelectorAll('#library .tile').length;
      await gridDone;
      // Scrolled to where the first grid ends and the second begins.
      const lib = $('#library');
      lib.scrollTop += grids[1].getBoundingClientRect().top - lib.getBoundingClientRect().top - 300;
      for (let k = 0; k < 4; k++) await new Promise(res => requestAnimationFrame(() => setTimeout(res, 0)));
      const pos = id => { const b = tileEls[id].getBoundingClientRect(); return [Math.round(b.left), Math.round(b.top), Math.round(b.height)]; };
      return { grids: grids.length, drawnAtOnce, lastFar: grids[grids.length - 1].classList.contains('far'),
        sizes: grids.map(g => g.children.length), heads: document.querySelectorAll('h4.grp').length,
        rows: [pos(0), pos(354), pos(360), pos(366)] };
    });
    expect(r.grids).toBe(9);
    expect(r.drawnAtOnce).toBeLessThan(1000);
    expect(r.lastFar).toBe(true);
    expect(r.sizes).toEqual([360, 360, 360, 360, 360, 360, 360, 360, 120]);
    expect(r.heads).toBe(1);
    // At six columns the next grid starts a row, one row height and gap below the last row of the one before.
    const [a, b, c, d] = r.rows;
    expect(c[0]).toBe(a[0]);
    expect(c[1] - b[1]).toBe(d[1] - c[1]);
    expect(await page.evaluate(() => Array.from(document.querySelectorAll('#library .tile'), t => Number(t.dataset.id)).join())).toBe(
      Array.from({ length: 3000 }, (_, i) => i).join());
  });

  test('a new render while the last one is still drawing leaves only its own tiles', async ({ page }) => {
    await page.goto('/index.html');
    await setClips(page, bigGrid());
    const ids = await page.evaluate(async () => {
      renderLibrary();
      await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
      $('#show').value = 'video';
      state.clips.forEach((c, i) => { c.kind = i % 3 ? 'photo' : 'video'; });
      renderLibrary();
      await gridDone;
      return Array.from(document.querySelectorAll('#library .tile'), t => Number(t.dataset.id));
    });
    expect(ids).toEqual(Array.from({ length: 1000 }, (_, i) => i * 3));
  });
});

// The date bounds must keep exactly the items whose local day key lies between them as text,
// whichever way the filter gets there: across midnights, clock changes, odd years and bad dates.
test.describe('the date filter', () => {
  for (const tz of ['Europe/London', 'America/Sao_Paulo']) {
    test.describe(`in ${tz}`, () => {
      test.use({ timezoneId: tz });

      test('keeps what comparing day keys keeps', async ({ page }) => {
        await page.goto('/index.html');
        const r = await page.evaluate(() => {
          const dates = [];
          // Around a day whose clocks go forward at midnight in Sao Paulo (2018-11-04) and one
          // whose clocks change at 01:00 in London (2026-03-29).
          for (const [y, m, d] of [[2018, 10, 3], [2018, 10, 4], [2018, 10, 5], [2026, 2, 28], [2026, 2, 29], [2026, 2, 30]]) {
            const start = new Date(y, m, d).getTime();
            for (const dt of [-1, 0, 1, 3600000, 43200000, 86399999]) dates.push(new Date(start + dt));
          }
          const year = y => { const d = new Date(2000, 5, 1, 12); d.setFullYear(y); return d; };
          dates.push(year(999), year(1000), year(9999), year(10000), new Date(0), new Date(NaN));
          const bounds = ['', '2018-11-04', '2018-11-03', '2018-11-05', '2026-03-29', '0999-06-01', '1000-06-01', '9999-06-01', '10000-06-01'];
          const out = [];
          for (const clips of [dates, dates.slice().reverse()]) {
            state.clips = clips.map((date, i) => ({ id: i, date, kind: i % 3 ? 'photo' : 'video', rating: 0 }));
            for (const from of bounds) {
              for (const to of bounds) {
                for (const show of ['all', 'photo']) {
                  $('#from').value = from; $('#to').value = to; $('#show').value = show;
                  const want = state.clips.filter(c => {
                    const k = dayKey(c.date);
                    return !((from && k < from) || (to && k > to)) && (show === 'all' || c.kind === show);
                  }).map(c => c.id);
                  const got = filtered().map(c => c.id);
                  if (want.join() !== got.join()) out.push({ from: $('#from').value, to: $('#to').value, show, want, got });
                }
              }
            }
          }
          return { wrong: out, fields: bounds.map(b => { $('#from').value = b; return $('#from').value; }) };
        });
        // The date field keeps every bound as given.
        expect(r.fields).toEqual(['', '2018-11-04', '2018-11-03', '2018-11-05', '2026-03-29', '0999-06-01', '1000-06-01', '9999-06-01', '10000-06-01']);
        expect(r.wrong).toEqual([]);
      });
    });
  }
});

// A card: 24,000 items over 200 days, 120 a day in two shoots, clips and photos in turn.
const card = () => Array.from({ length: 24000 }, (_, i) => {
  const day = Math.floor(i / 120), k = i % 120;
  return { date: [2026, 1, 1 + day, k < 60 ? 9 : 15, k % 60], session: day * 2 + (k < 60 ? 1 : 2), kind: i % 2 ? 'photo' : 'video' };
});

test.describe('a card of more tiles than are drawn at once', () => {
  test.use({ viewport: { width: 1440, height: 900 } });

  test('is drawn in slices and comes out the same: days, groups, every tile in order', async ({ page }) => {
    await page.goto('/index.html');
    await setClips(page, card());
    const r = await page.evaluate(async () => {
      const before = $('#library').firstElementChild;
      renderLibrary();
      const keptOld = $('#library').firstElementChild === before;
      await gridShown;
      const shown = document.querySelectorAll('#library .dayblock').length;
      await gridDone;
      const labels = [];
      for (let d = 0; d < 200; d++) {
        const day = state.clips.slice(d * 120, d * 120 + 120);
        labels.push(`${fmtDay(day[0].date)}120 items`);
      }
      return {
        keptOld, shown, labels,
        days: Array.from(document.querySelectorAll('#library h3.day'), h => h.textContent),
        groups: Array.from(document.querySelectorAll('#library h4.grp small'), s => s.textContent),
        ids: Array.from(document.querySelectorAll('#library .tile'), t => Number(t.dataset.id)),
        map: Object.keys(tileEls).length === 24000 && Object.entries(tileEls).every(([id, t]) => t.dataset.id === id && t.isConnected),
      };
    });
    // The drop zone stays until the new grid replaces it whole.
    expect(r.keptOld).toBe(true);
    expect(r.shown).toBe(200);
    expect(r.days).toEqual(r.labels);
    expect(r.groups).toEqual(Array(400).fill('(60)'));
    expect(r.ids).toEqual(Array.from({ length: 24000 }, (_, i) => i));
    expect(r.map).toBe(true);
  });

  for (const [name, wait] of [['in the same task', 0], ['a frame apart', 1], ['three frames apart', 3]]) {
    test(`a second filter change ${name} leaves only its own grid and counts`, async ({ page }) => {
      await page.goto('/index.html');
      await setClips(page, card());
      await page.evaluate(() => { renderLibrary(); return gridDone; });
      const r = await page.evaluate(async wait => {
        const frame = () => new Promise(res => requestAnimationFrame(() => setTimeout(res, 0)));
        const pick = v => { $('#show').value = v; $('#show').dispatchEvent(new Event('change')); };
        pick('photo');
        for (let k = 0; k < wait; k++) await frame();
        pick('video');
        await gridDone;
        // Long enough for anything left of the first change to land.
        for (let k = 0; k < 20; k++) await frame();
        return {
          ids: Array.from(document.querySelectorAll('#library .tile'), t => Number(t.dataset.id)),
          map: Object.keys(tileEls).map(Number).sort((a, b) => a - b),
          days: document.querySelectorAll('#library .dayblock').length,
          status: $('#status').textContent,
        };
      }, wait);
      const videos = Array.from({ length: 12000 }, (_, i) => 2 * i);
      expect(r.ids).toEqual(videos);
      expect(r.map).toEqual(videos);
      expect(r.days).toBe(200);
      expect(r.status).toBe('12000 items in range, 12000 not in a post yet');
    });
  }
});
