// Browser-mode tests: the page on its own in Debian's Chromium (never a downloaded browser).
const { defineConfig } = require('@playwright/test');
const port = Number(process.env.VANTREL_PORT || 4173);

module.exports = defineConfig({
  testDir: '.',
  testMatch: '*.test.js',
  timeout: 60_000,
  workers: 4,
  reporter: [['list']],
  outputDir: '../../build/playwright-results',
  use: {
    browserName: 'chromium',
    baseURL: `http://127.0.0.1:${port}`,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    },
  },
  webServer: {
    command: `node ${__dirname}/server.js`,
    env: { PORT: String(port), ...(process.env.VANTREL_PAGE ? { VANTREL_PAGE: process.env.VANTREL_PAGE } : {}) },
    url: `http://127.0.0.1:${port}/index.html`,
    reuseExistingServer: false,
  },
});
