// The step indicator: drawing, locking, accessible names and input; goStep.
const { test, expect } = require('@playwright/test');

async function loadClips(page) {
  await page.evaluate(() => {
    state.clips = [{ id: 0, key: 'Trip/a.mp4|10', rating: 0, date: new Date(2026, 0, 5, 10) },
      { id: 1, key: 'Trip/b.jpg|20', rating: 0, date: new Date(2026, 0, 5, 11) }];
    state.byId = { 0: state.clips[0], 1: state.clips[1] };
  });
}

// Everything of the drawing that decides how it looks, read back from the document.
const readStepper = page => page.evaluate(() => {
  const svg = $('#stepper svg');
  const pts = el => el.getAttribute('points').split(' ').map(p => p.split(',').map(Number));
  const attrs = (el, names) => el && Object.fromEntries(names.map(n => [n, el.getAttribute(n)]));
  const progress = svg.querySelector('.progress');
  return {
    size: [svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox'), svg.getAttribute('role')],
    horizon: attrs(svg.querySelector('.horizon'), ['x1', 'y1', 'x2', 'y2', 'stroke', 'stroke-width']),
    path: { pts: pts(svg.querySelector('.path')),
      ...attrs(svg.querySelector('.path'), ['stroke', 'stroke-width', 'stroke-dasharray', 'stroke-linecap', 'fill']) },
    progress: progress && { pts: pts(progress), ...attrs(progress, ['stroke', 'stroke-width', 'fill']) },
    sun: { fill: svg.querySelector('.sun').getAttribute('fill'),
      at: getComputedStyle(svg.querySelector('.sun')).transform,
      halo: attrs(svg.querySelector('.sun .halo'), ['r', 'opacity']),
      disc: attrs(svg.querySelector('.sun .disc'), ['r']) },
    nodes: [...svg.querySelectorAll('.node')].map(n => ({
      cls: n.getAttribute('class'), step: n.dataset.step, role: n.getAttribute('role'),
      tab: n.getAttribute('tabindex'), label: n.getAttribute('aria-label'),
      ring: attrs(n.querySelector('.ring'), ['cx', 'cy', 'r', 'fill', 'stroke', 'stroke-width']),
      hit: attrs(n.querySelector('.hit'), ['cx', 'cy', 'r']),
      text: n.querySelector('text').textContent,
      textAt: [n.querySelector('text').getAttribute('x'), n.querySelector('text').getAttribute('y')],
    })),
  };
});

const POINTS = [['40', '44'], ['160', '25.6'], ['280', '18'], ['400', '25.6'], ['520', '44']];
const LABELS = ['Bring in', 'Sort', 'Pick', 'Plan', 'Export'];

test('step 1 before any folder: no progress arc, grey rings, steps 2 to 5 locked', async ({ page }) => {
  await page.goto('/index.html');
  const s = await readStepper(page);
  expect(s.size).toEqual(['560', '66', '0 0 560 66', 'list']);
  expect(s.horizon).toEqual({ x1: '10', y1: '50', x2: '550', y2: '50', stroke: '#3A3A3E', 'stroke-width': '1' });
  expect(s.path.pts).toHaveLength(41);
  expect([s.path.pts[0], s.path.pts[10], s.path.pts[20], s.path.pts[40]])
    .toEqual([[40, 44], [160, 25.6], [280, 18], [520, 44]]);
  expect(s.path).toMatchObject({ stroke: '#3A3A3E', 'stroke-width': '2', 'stroke-dasharray': '2 5',
    'stroke-linecap': 'round', fill: 'none' });
  expect(s.progress).toBeNull();
  expect(s.sun).toEqual({ fill: '#6F7385', at: 'matrix(1, 0, 0, 1, 40, 44)',
    halo: { r: '17', opacity: '0.16' }, disc: { r: '10' } });

  s.nodes.forEach((n, i) => {
    expect(n.step).toBe(String(i + 1));
    expect(n.role).toBe('listitem');
    expect(n.text).toBe(`${i + 1}. ${LABELS[i]}`);
    expect(n.textAt).toEqual([POINTS[i][0], '64']);
    expect(n.hit).toEqual({ cx: POINTS[i][0], cy: POINTS[i][1], r: '16' });
  });
  expect(s.nodes[0]).toMatchObject({ cls: 'node current', tab: '0', label: 'Step 1: Bring in (current)', ring: null });
  for (const i of [1, 2, 3, 4]) {
    expect(s.nodes[i]).toMatchObject({ cls: 'node locked', tab: '-1', label: `Step ${i + 1}: ${LABELS[i]}`,
      ring: { cx: POINTS[i][0], cy: POINTS[i][1], r: '5', fill: '#2E2E31', stroke: '#55555A', 'stroke-width': '1.5' } });
  }
});

test('step 4 with a folder loaded: arc to step 4, rings before it in the step colour, step 5 grey', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await page.evaluate(() => goStep(4));
  const s = await readStepper(page);
  expect(s.progress.pts).toHaveLength(41);
  expect([s.progress.pts[0], s.progress.pts[40]]).toEqual([[40, 44], [400, 25.6]]);
  expect(s.progress).toMatchObject({ stroke: '#8790E0', 'stroke-width': '2', fill: 'none' });
  expect(s.sun.fill).toBe('#8790E0');
  expect(s.sun.at).toBe('matrix(1, 0, 0, 1, 400, 25.6)');
  for (const i of [0, 1, 2]) expect(s.nodes[i].ring).toMatchObject({ fill: '#8790E0', stroke: '#8790E0' });
  expect(s.nodes[3]).toMatchObject({ cls: 'node current', ring: null, label: 'Step 4: Plan (current)' });
  expect(s.nodes[4].ring).toMatchObject({ fill: '#2E2E31', stroke: '#55555A' });
  expect(s.nodes.map(n => n.tab)).toEqual(['0', '0', '0', '0', '0']);
  expect(s.nodes.some(n => n.cls.includes('locked'))).toBe(false);

  // And on screen: the sun's disc, a passed ring and a coming ring, read from the rendered pixels.
  const png = (await page.locator('#stepper svg').screenshot()).toString('base64');
  const px = await page.evaluate(async ({ png, at }) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + png;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return at.map(([x, y]) => [...g.getImageData(x, y, 1, 1).data.slice(0, 3)]);
  }, { png, at: [[400, 26], [160, 26], [520, 44]] });
  const near = (got, want) => got.every((v, i) => Math.abs(v - want[i]) <= 3);
  expect(near(px[0], [0x87, 0x90, 0xE0]), `sun ${px[0]}`).toBe(true);
  expect(near(px[1], [0x87, 0x90, 0xE0]), `ring 2 ${px[1]}`).toBe(true);
  expect(near(px[2], [0x2E, 0x2E, 0x31]), `ring 5 ${px[2]}`).toBe(true);
});

test('each step has its sun colour and place', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  const got = [];
  for (const n of [1, 2, 3, 4, 5]) {
    got.push(await page.evaluate(n => {
      goStep(n);
      const sun = $('#stepper .sun');
      return [sun.getAttribute('fill'), getComputedStyle(sun).transform, document.querySelectorAll('#stepper .ring').length];
    }, n));
  }
  expect(got).toEqual([
    ['#6F7385', 'matrix(1, 0, 0, 1, 40, 44)', 4],
    ['#78809F', 'matrix(1, 0, 0, 1, 160, 25.6)', 4],
    ['#8088C0', 'matrix(1, 0, 0, 1, 280, 18)', 4],
    ['#8790E0', 'matrix(1, 0, 0, 1, 400, 25.6)', 4],
    ['#8E97FF', 'matrix(1, 0, 0, 1, 520, 44)', 4],
  ]);
});

test('locked steps ignore clicks, Enter and Space, and the keys do nothing else', async ({ page }) => {
  await page.goto('/index.html');
  await page.evaluate(() => {
    window.seenKeys = [];
    window.addEventListener('keydown', e => seenKeys.push([e.key, e.defaultPrevented]));
  });
  await page.locator('#stepper .node[data-step="3"] text').click();
  expect(await page.evaluate(() => state.step)).toBe(1);

  await page.locator('#stepper .node[data-step="5"]').focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  expect(await page.evaluate(() => [state.step, $('.layout').dataset.step, seenKeys]))
    .toEqual([1, '1', [['Enter', true], [' ', true]]]);
  await expect(page.locator('.pane[data-pane="1"]')).toBeVisible();

  // goStep itself falls back to step 1 while nothing is loaded.
  expect(await page.evaluate(() => { goStep(4); return [state.step, $('.layout').dataset.step]; })).toEqual([1, '1']);
  await expect(page.locator('.pane.active')).toHaveAttribute('data-pane', '1');
});

test('with a folder loaded, clicks, Enter, Space and the step buttons move between steps', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  await page.evaluate(() => goStep(1));
  const where = () => page.evaluate(() => [state.step, $('.layout').dataset.step,
    [...document.querySelectorAll('.pane.active')].map(p => p.dataset.pane)]);

  await page.locator('#stepper .node[data-step="3"] text').click();
  expect(await where()).toEqual([3, '3', ['3']]);

  // The nodes are drawn anew on every move; the one used from the keyboard keeps the focus.
  const focused = () => page.evaluate(() => document.activeElement.getAttribute('data-step'));
  await page.locator('#stepper .node[data-step="4"]').focus();
  await page.keyboard.press('Enter');
  expect(await where()).toEqual([4, '4', ['4']]);
  expect(await focused()).toBe('4');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  expect(await where()).toEqual([3, '3', ['3']]);
  expect(await focused()).toBe('3');

  await page.locator('#stepper .node[data-step="2"]').focus();
  await page.keyboard.press(' ');
  expect(await where()).toEqual([2, '2', ['2']]);
  expect(await focused()).toBe('2');

  await page.locator('#stepper .node[data-step="5"]').focus();
  await page.keyboard.press('a');
  expect(await where()).toEqual([2, '2', ['2']]);

  await page.getByRole('button', { name: 'Next: pick the best' }).click();
  expect(await where()).toEqual([3, '3', ['3']]);
  await page.getByRole('button', { name: 'Next: plan posts' }).click();
  expect(await where()).toEqual([4, '4', ['4']]);
  await page.getByRole('button', { name: 'Next: export' }).click();
  expect(await where()).toEqual([5, '5', ['5']]);
  await page.getByRole('button', { name: 'Back to planning' }).click();
  expect(await where()).toEqual([4, '4', ['4']]);
});

test('goStep refreshes the pick summary at step 3, the export summary at step 5, badges always', async ({ page }) => {
  await page.goto('/index.html');
  await loadClips(page);
  const calls = await page.evaluate(() => {
    const log = [];
    for (const f of ['updatePickSummary', 'renderExportSummary', 'updateBadges', 'renderLibrary', 'renderPosts']) {
      window[f] = () => log.push(f);
    }
    const out = {};
    for (const n of [1, 3, 4, 5]) { log.length = 0; goStep(n); out[n] = log.slice(); }
    return out;
  });
  expect(calls).toEqual({
    1: ['updateBadges'],
    3: ['updatePickSummary', 'updateBadges'],
    4: ['updateBadges'],
    5: ['renderExportSummary', 'updateBadges'],
  });
});
