const { test, expect } = require('@playwright/test');

test('the page opens in browser mode without the host bridge', async ({ page }) => {
  await page.goto('/index.html');
  await expect(page).toHaveTitle('Vantrel');
  expect(await page.evaluate(() => typeof window.vantrelHost)).toBe('undefined');
});
