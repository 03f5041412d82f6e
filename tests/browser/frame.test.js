// The page's frame: modes, panes, controls, layout by step and window width.
const { test, expect } = require('@playwright/test');

const fakeHost = () => {
  window.vantrelHost = {
    invoke: async () => false,
    mediaUrl: p => 'media://localhost/' + encodeURIComponent(p),
    dialog: { open: async () => null },
    event: { listen: async () => () => {} },
  };
};

async function loadClips(page) {
  await page.evaluate(() => {
    state.clips = [{ id: 0, key: 'Trip/a.mp4|10', rating: 0, date: new Date(2026, 0, 5, 10) }];
    state.byId = { 0: state.clips[0] };
  });
}

test('browser mode: no native class, pane 1 only, browser hint shown, app-only parts hidden', async ({ page }) => {
  await page.goto('/index.html');
  await expect(page).toHaveTitle('Vantrel');
  expect(await page.evaluate(() => [NATIVE, document.documentElement.classList.contains('native')]))
    .toEqual([false, false]);

  await expect(page.locator('.pane.active')).toHaveCount(1);
  await expect(page.locator('.pane[data-pane="1"]')).toBeVisible();
  for (const n of [2, 3, 4, 5]) await expect(page.locator(`.pane[data-pane="${n}"]`)).toBeHidden();

  await expect(page.locator('#drop .note')).toHaveText(
    'Works with MP4 and MOV videos and JPG, PNG, HEIC and raw photos. Best in Chrome or Edge.');
  await expect(page.locator('#drop .web-only')).toBeVisible();
  await expect(page.locator('#status')).toHaveText('');
  await expect(page.locator('#postsPanel')).toBeHidden();
  for (const id of ['#lastBtn', '#review', '#modal', '#dirInput']) await expect(page.locator(id)).toBeHidden();

  // Even with a folder loaded and step 5 shown, the link-files box stays out of a browser.
  await loadClips(page);
  await page.evaluate(() => goStep(5));
  await expect(page.locator('#linkFiles')).toBeHidden();
  await expect(page.locator('.pane[data-pane="5"] .note.native-only')).toBeHidden();
});

test('app mode: native class, link-files box ticked at step 5, browser hint hidden', async ({ page }) => {
  await page.addInitScript(fakeHost);
  await page.goto('/index.html');
  expect(await page.evaluate(() => [NATIVE, document.documentElement.classList.contains('native')]))
    .toEqual([true, true]);
  await expect(page.locator('#drop .web-only')).toBeHidden();
  expect(await page.locator('#drop .note').innerText()).toBe(
    'Works with MP4 and MOV videos and JPG, PNG, HEIC and raw photos.');

  await loadClips(page);
  await page.evaluate(() => goStep(5));
  await expect(page.locator('#linkFiles')).toBeVisible();
  await expect(page.locator('#linkFiles')).toBeChecked();
  // The label is a row: box and text side by side.
  expect(await page.locator('label:has(#linkFiles)').evaluate(el => getComputedStyle(el).display)).toBe('flex');
  await expect(page.getByText('Linked files work like normal files')).toBeVisible();
});

// Column widths by step and window width; "over 1100px" means 1101 already takes the wide layout.
const layouts = [
  { width: 1440, step: 1, rail: 300, posts: 0, head: 300 },
  { width: 1440, step: 4, rail: 300, posts: 380, head: 300 },
  { width: 1440, step: 5, rail: 300, posts: 380, head: 300 },
  { width: 1101, step: 4, rail: 300, posts: 380, head: 300 },
  { width: 1100, step: 1, rail: 300, posts: 0, head: 200 },
  { width: 1100, step: 4, rail: 260, posts: 330, head: 200 },
  { width: 900, step: 3, rail: 300, posts: 0, head: 200 },
];
for (const l of layouts) {
  test(`layout at ${l.width}px, step ${l.step}`, async ({ page }) => {
    await page.setViewportSize({ width: l.width, height: 800 });
    await page.goto('/index.html');
    await loadClips(page);
    await page.evaluate(n => goStep(n), l.step);
    const m = await page.evaluate(() => {
      const w = sel => $(sel).getBoundingClientRect().width;
      const head = getComputedStyle($('.top')).gridTemplateColumns.split(' ').map(parseFloat);
      const top = $('.layout').getBoundingClientRect().top;
      // A long message stays in the header's last column and never pushes the columns down.
      status("Exported 100 post folders (1000 linked). Open a post's folder when it's due and edit its clips in any app.");
      const st = $('#status').getBoundingClientRect();
      return { rail: w('.rail'), lib: w('#library'), posts: w('#postsPanel'), head,
        postsShown: getComputedStyle($('#postsPanel')).display !== 'none',
        layoutH: $('.layout').getBoundingClientRect().bottom,
        status: [st.left, st.right, getComputedStyle($('#status')).textAlign], moved: $('.layout').getBoundingClientRect().top - top };
    });
    expect(m.rail).toBe(l.rail);
    expect(m.posts).toBe(l.posts);
    expect(m.postsShown).toBe(l.posts > 0);
    expect(m.lib).toBe(l.width - l.rail - l.posts);
    expect([m.head[0], m.head[2]]).toEqual([l.head, l.head]);
    expect(m.layoutH).toBe(800); // the layout takes all the height below the header
    expect(m.status).toEqual([l.width - 20 - l.head, l.width - 20, 'right']);
    expect(m.moved).toBe(0);
  });
}

test('fields, choices and defaults that the script reads', async ({ page }) => {
  await page.goto('/index.html');
  const selects = {
    groupBy: [['session', 'Shoot (filmed close together)'], ['tod', 'Time of day'], ['camera', 'Camera'],
      ['folder', 'Folder'], ['none', "Don't group"]],
    show: [['all', 'Videos and photos'], ['video', 'Videos only'], ['photo', 'Photos only']],
    rateFilter: [['all', 'Everything'], ['unrated', 'Not reviewed yet'], ['starred', 'Starred'],
      ['notrejected', 'Everything except rejects'], ['rejected', 'Rejected']],
    planFrom: [['notrejected', 'Everything except rejects'], ['starred', 'Starred only']],
  };
  for (const [id, choices] of Object.entries(selects)) {
    const got = await page.evaluate(id => [...$('#' + id).options].map(o => [o.value, o.text]), id);
    expect(got, id).toEqual(choices);
    expect(await page.inputValue('#' + id)).toBe(choices[0][0]);
  }
  const numbers = await page.evaluate(() => ['perPost', 'perWeek'].map(id => {
    const el = $('#' + id); return [el.type, el.value, el.min, el.max];
  }));
  expect(numbers).toEqual([['number', '3', '1', '20'], ['number', '3', '1', '21']]);
  for (const id of ['#from', '#to', '#startDate']) {
    expect(await page.evaluate(id => [$(id).type, $(id).value], id)).toEqual(['date', '']);
  }
  expect(await page.isChecked('#hideUsed')).toBe(false);
  expect(await page.evaluate(() => [$('#dirInput').type, $('#dirInput').webkitdirectory, $('#dirInput').multiple]))
    .toEqual(['file', true, true]);
  expect(await page.evaluate(() => [...document.querySelectorAll('[data-go]')].map(b => [b.dataset.go, b.textContent])))
    .toEqual([['3', 'Next: pick the best'], ['4', 'Next: plan posts'], ['5', 'Next: export'], ['4', 'Back to planning']]);
  expect(await page.evaluate(() => [...document.querySelectorAll('.tabs button')]
    .map(b => [b.dataset.view, b.textContent, b.classList.contains('on')])))
    .toEqual([['list', 'List', true], ['calendar', 'Calendar', false], ['reuse', 'Reuse', false]]);
  await expect(page.locator('#stepper')).toHaveAttribute('aria-label', 'Steps');
  await expect(page.locator('.brand .ver')).toHaveText('0.3.4');
});

test('theme: dark scheme, accent primary buttons, focus ring', async ({ page }) => {
  await page.goto('/index.html');
  const s = await page.evaluate(() => {
    const cs = el => getComputedStyle(el);
    return {
      scheme: cs(document.documentElement).colorScheme,
      body: cs(document.body).backgroundColor,
      rail: cs($('.rail')).backgroundColor,
      primaryBg: cs($('#openBtn')).backgroundColor,
      primaryText: cs($('#openBtn')).color,
      dropBorder: cs($('#drop')).borderTopStyle,
    };
  });
  expect(s).toEqual({ scheme: 'dark', body: 'rgb(27, 27, 28)', rail: 'rgb(35, 35, 37)',
    primaryBg: 'rgb(142, 151, 255)', primaryText: 'rgb(18, 20, 46)', dropBorder: 'dashed' });

  await page.keyboard.press('Tab'); // first stop: the current stepper node, then the Choose folder button
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.activeElement.id)).toBe('openBtn');
  expect(await page.evaluate(() => {
    const cs = getComputedStyle(document.activeElement);
    return [cs.outlineStyle, cs.outlineWidth, cs.outlineColor, cs.outlineOffset];
  })).toEqual(['solid', '2px', 'rgb(142, 151, 255)', '2px']);

  await page.evaluate(() => $('#drop').classList.add('over'));
  expect(await page.evaluate(() => [getComputedStyle($('#drop')).borderTopColor, getComputedStyle($('#drop')).backgroundColor]))
    .toEqual(['rgb(142, 151, 255)', 'rgba(142, 151, 255, 0.06)']);
});

test('the sun glides between steps unless reduced motion is asked for', async ({ page }) => {
  await page.goto('/index.html');
  const sunTransition = () => page.evaluate(() => getComputedStyle($('#stepper .sun')).transitionDuration);
  expect(await sunTransition()).toBe('0.6s, 0.6s');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  expect(await sunTransition()).toBe('0s');
});
