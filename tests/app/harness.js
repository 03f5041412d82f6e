// Starts the automation build of the app under WebKitWebDriver and hands back a WebDriver
// session on its real window. Run the app tests inside xvfb-run (the Makefile does).
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { Builder } = require('selenium-webdriver');

const ROOT = path.resolve(__dirname, '../..');
const BUILD = process.env.VANTREL_BUILD_DIR || path.join(ROOT, 'build');
const BINARY = path.join(BUILD, 'vantrel-automation');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitFor(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) { last = e; }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Options: home (a folder that keeps the app's storage; a new one by default), env (extra
// environment for the app, e.g. PATH with stand-ins first).
async function startApp(options = {}) {
  const home = options.home || tempDir('vantrel-home-');
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    GTK_A11Y: 'none',
    NO_AT_BRIDGE: '1',
    ...(options.env || {}),
  };
  const port = await freePort();
  const log = fs.openSync(path.join(home, 'driver.log'), 'a');
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  const server = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${server}/status`)).ok, 'WebKitWebDriver');
  const driver = await new Builder()
    .usingServer(server)
    .withCapabilities({
      browserName: 'vantrel',
      'webkitgtk:browserOptions': { binary: BINARY, args: [] },
    })
    .build();
  await driver.manage().setTimeouts({ script: 30000 });
  await waitFor(() => driver.executeScript(
    'return document.readyState === "complete" && location.href.startsWith("app://")'), 'the page');
  const app = {
    driver,
    home,
    driverPid: driverProc.pid,  // the app and its web process run below it
    run: pageRunner(driver),
    async stop() {
      try { await driver.quit(); } catch (_) { /* the window may be gone already */ }
      driverProc.kill('SIGTERM');
      await new Promise((r) => { if (driverProc.exitCode !== null) r(); else driverProc.on('exit', r); });
    },
  };
  return app;
}

// Runs an async function body in the page of driver's session: `return await ...` works; resolves
// with its value.
function pageRunner(driver) {
  return (body, ...args) => driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: typeof e === 'string' ? e : String(e && e.message || e) }));`,
    ...args).then((r) => { if (!r.ok) throw Object.assign(new Error(r.e), { pageError: r.e }); return r.v; });
}

// A stand-in for the desktop's opener, first on PATH, that records what it was asked to open.
// Gives the environment for startApp and the file the stand-in writes to.
function openerStandIn(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const opened = path.join(dir, 'opened.txt');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  return { env: { PATH: `${bin}:${process.env.PATH}` }, opened };
}

// Page code: statusLog gets every text the status line is given from here on, also those
// replaced before anything is drawn.
const STATUS_LOG = `
  if (!window.statusLog) {
    window.statusLog = [];
    const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
    Object.defineProperty($('#status'), 'textContent', {
      get() { return text.get.call(this); },
      set(v) { statusLog.push(v); text.set.call(this, v); },
    });
  }
  statusLog.length = 0;`;

module.exports = { STATUS_LOG, startApp, pageRunner, waitFor, tempDir, openerStandIn, ROOT, BUILD, BINARY };
