// The preview overlay: caption, video and photo, closing and what it releases.
const { test, expect } = require('@playwright/test');
const { rawFiles, loadFolder } = require('./thumb-media');

test.use({ timezoneId: 'Europe/Berlin', locale: 'en-GB' });

async function setup(page) {
  rawFiles();
  await page.goto('/index.html');
  await page.evaluate(() => { window.queueThumbs = async () => {}; });
  await page.evaluate(() => { window.mp4Meta = async () => ({}); });
  await loadFolder(page, [
    { src: 'pictures/landscape.mp4', path: 'Trip/Day 1/DJI_0001.mp4', lastModified: Date.UTC(2026, 2, 14, 9, 0) },
    { src: 'pictures/portrait.mp4', path: 'Trip/clip <b>.mp4', lastModified: Date.UTC(2026, 2, 14, 9, 1) },
    { src: 'pictures/big.jpg', path: 'Trip/big.jpg', lastModified: Date.UTC(2026, 2, 14, 9, 2) },
    { src: 'pictures/raw/o6.ARW', path: 'Trip/o6.ARW', lastModified: Date.UTC(2026, 2, 14, 9, 3) },
  ]);
}

const idOf = (page, name) => page.evaluate(n => state.clips.find(c => c.name === n).id, name);

test('captions: path, day and time, the camera unless it is Other, as plain text', async ({ page }) => {
  await setup(page);
  const when = await page.evaluate(() => `${fmtDay(state.clips[0].date)} ${fmtTime(state.clips[0].date)}`);
  await page.evaluate(id => preview(id), await idOf(page, 'DJI_0001.mp4'));
  await expect(page.locator('#modal .cap')).toHaveText(`Trip/Day 1/DJI_0001.mp4 · ${when} · DJI · click outside to close`);
  await page.click('#modal .cap');
  await page.evaluate(id => preview(id), await idOf(page, 'clip <b>.mp4'));
  await expect(page.locator('#modal .cap')).toHaveText(/^Trip\/clip <b>\.mp4 · .* · click outside to close$/);
  await expect(page.locator('#modal .cap')).not.toHaveText(/Other/);
  await expect(page.locator('#modal .cap b')).toHaveCount(0);
});

test('a video plays; clicks on it stay, clicks beside it close and release it; Escape does nothing', async ({ page }) => {
  await setup(page);
  await page.evaluate(id => preview(id), await idOf(page, 'DJI_0001.mp4'));
  await expect(page.locator('#modal')).toBeVisible();
  await expect(page.locator('#modal img')).toBeHidden();
  await page.waitForFunction(() => { const v = $('#modal video'); return !v.paused && v.currentTime > 0; });
  const url = await page.evaluate(() => $('#modal video').src);
  await page.click('#modal video');
  await page.keyboard.press('Escape');
  await expect(page.locator('#modal')).toBeVisible();
  // A click on the dimmed background.
  await page.mouse.click(5, 5);
  await expect(page.locator('#modal')).toBeHidden();
  const r = await page.evaluate(async url => ({
    src: $('#modal video').getAttribute('src'), paused: $('#modal video').paused,
    revoked: await fetch(url).then(() => false, () => true),
  }), url);
  expect(r).toEqual({ src: null, paused: true, revoked: true });

  // The next video preview shows its own item.
  await page.evaluate(id => preview(id), await idOf(page, 'clip <b>.mp4'));
  await page.waitForFunction(() => $('#modal video').videoHeight > 0);
  expect(await page.evaluate(() => [$('#modal video').videoWidth, $('#modal video').videoHeight])).toEqual([1080, 1920]);
});

test('photos: the file, or the data of a raw thumbnail; a raw without one cannot be previewed', async ({ page }) => {
  await setup(page);
  await page.evaluate(id => preview(id), await idOf(page, 'big.jpg'));
  await expect(page.locator('#modal video')).toBeHidden();
  await page.waitForFunction(() => $('#modal img').naturalWidth > 0);
  expect(await page.evaluate(() => $('#modal img').naturalWidth)).toBe(4000);
  const url = await page.evaluate(() => $('#modal img').src);
  await page.click('#modal img');
  await expect(page.locator('#modal')).toBeVisible();
  await page.click('#modal .cap');
  await expect(page.locator('#modal')).toBeHidden();
  expect(await page.evaluate(async url => [$('#modal img').getAttribute('src'), await fetch(url).then(() => false, () => true)], url))
    .toEqual([null, true]);

  const raw = await idOf(page, 'o6.ARW');
  await page.evaluate(id => preview(id), raw);
  await expect(page.locator('#modal .cap')).toHaveText(/click outside to close\. This format can't be previewed here\.$/);
  expect(await page.evaluate(() => $('#modal img').getAttribute('src'))).toBeNull();
  await page.click('#modal .cap');

  // Once its thumbnail is made, the preview shows the embedded JPEG as it is stored (not turned).
  await page.evaluate(async id => { await makePhotoThumb(state.byId[id]); preview(id); }, raw);
  await page.waitForFunction(() => $('#modal img').naturalWidth > 0);
  expect(await page.evaluate(() => [$('#modal img').naturalWidth, $('#modal img').naturalHeight])).toEqual([320, 213]);
  await expect(page.locator('#modal .cap')).toHaveText(/click outside to close$/);
});
