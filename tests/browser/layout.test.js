// The frame at a wide and at the narrowest window: the Sort step, the Plan step after an export
// and a long status line. No control may overlap another, reach out of its column or cut its
// own text, and nothing may scroll sideways. Each case also leaves a screenshot to look at in
// the test's output folder.
const { test, expect } = require('@playwright/test');
const { loadMedia, series, pressAutoPlan } = require('./plan-media');
const { layoutProblems, LONG_STATUS } = require('./layout');

test.use({ timezoneId: 'Europe/Berlin', locale: 'en-US' });

// Two days of photos, some with long names, and the Sort step's day range filled in.
async function loadTrip(page) {
  await page.goto('/index.html');
  await loadMedia(page, [
    ...series('Summer trip', 'IMG_', 8, '2026-06-01T08:00', 1, 1001),
    ...series('Summer trip/Harbour at dawn with the long lens', 'DSC_very_long_file_name_from_a_camera_', 5, '2026-06-02T06:30'),
  ]);
  await page.fill('#from', '2026-06-01');
  await page.fill('#to', '2026-06-02');
}

async function look(page, testInfo, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: testInfo.outputPath(`${name}.png`) });
  expect(await page.evaluate(layoutProblems), name).toEqual([]);
}

for (const [width, height] of [[1440, 900], [1024, 640]]) {
  test.describe(`${width} wide`, () => {
    test.use({ viewport: { width, height } });

    test('Sort step', async ({ page }, testInfo) => {
      await loadTrip(page);
      await expect(page.locator('[data-pane="2"]')).toBeVisible();
      await look(page, testInfo, `sort-${width}`);
      // Both date fields show whole inside the rail.
      const [from, to, rail] = await page.evaluate(() => ['#from', '#to', '.rail'].map((s) => {
        const r = $(s).getBoundingClientRect();
        return [r.left, r.right];
      }));
      expect(to[0]).toBeGreaterThan(from[1]);
      expect(to[1]).toBeLessThanOrEqual(rail[1] - 20);
    });

    test('Plan step after an export, and the Export step', async ({ page }, testInfo) => {
      await page.addInitScript(() => {
        window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('dest', { create: true });
      });
      await loadTrip(page);
      await page.click('[data-pane="2"] [data-go="3"]');
      await page.click('[data-pane="3"] [data-go="4"]');
      await page.fill('#startDate', '2026-12-21');
      await pressAutoPlan(page);
      await page.evaluate(async () => {
        // A re-edit that is short of items: the card head with every tag it can carry.
        state.posts[1].reedit = true;
        state.posts[1].clipIds.pop();
        refreshPlan();
        await exportFolders();
      });
      await expect(page.locator('#status')).toContainText('Exported');
      await look(page, testInfo, `plan-${width}`);
      await page.click('[data-pane="4"] [data-go="5"]');
      await look(page, testInfo, `export-${width}`);
    });

    test('a long status line', async ({ page }, testInfo) => {
      await loadTrip(page);
      await page.evaluate((text) => { goStep(4); status(text); }, LONG_STATUS);
      await look(page, testInfo, `status-${width}`);
      await expect(page.locator('#status')).toHaveAttribute('title', LONG_STATUS);
      // It stays clear of the posts column's tabs below the header.
      const [status, tabs] = await page.evaluate(() => ['#status', '.tabs'].map((s) => $(s).getBoundingClientRect().bottom));
      expect(status).toBeLessThan(tabs - 20);
    });
  });
}
