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

// Rejects when promise has not settled after ms: a WebDriver call to a page whose process is
// gone never answers, and a test must fail then rather than wait for the suite's limit.
// what may be a function, asked only then, for a name that tells what was running.
function bounded(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(`${typeof what === 'function' ? what() : what} did not answer within ${Math.round(ms / 1000)} s`));
    }, ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function waitFor(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      // A poll may run past the end by its own script limit, never for ever.
      const v = await bounded(Promise.resolve().then(fn), Math.max(end - Date.now(), 0) + 35000, 'a poll');
      if (v) return v;
    } catch (e) { last = e; }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

// A process's short name and parent, or null once it is gone.
function processStat(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = stat.lastIndexOf(')');
    return { name: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) };
  } catch (_) {
    return null;
  }
}

// Processes below pid, by their short name.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const s = processStat(entry);
    if (!s) continue;
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push({ pid: Number(entry), name: s.name });
  }
  const out = [];
  const walk = (p) => { for (const c of children.get(p) || []) { out.push(c); walk(c.pid); } };
  walk(pid);
  return out;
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
    run: pageRunner(driver, driverProc.pid),
    async stop() {
      try { await bounded(driver.quit(), 15000, 'the window'); } catch (_) { /* gone already, or stuck */ }
      const below = descendants(driverProc.pid);
      const exited = new Promise((r) => { if (driverProc.exitCode !== null) r(); else driverProc.on('exit', r); });
      driverProc.kill('SIGTERM');
      try {
        await bounded(exited, 10000, 'WebKitWebDriver');
      } catch (_) {
        driverProc.kill('SIGKILL');
        await exited;
      }
      // A window left behind by a stuck session holds the suite's display and memory.
      for (const p of below) {
        if ((processStat(p.pid) || {}).name === p.name) try { process.kill(p.pid, 'SIGKILL'); } catch (_) { /* just ended */ }
      }
    },
  };
  return app;
}

// The script limit last set on driver's session (WebKitWebDriver's default until then): a run
// that outlasts it by far is one the session will never answer.
function scriptLimit(driver) {
  if (!driver.scriptLimit) {
    driver.scriptLimit = 30000;
    const manage = driver.manage.bind(driver);
    driver.manage = () => {
      const m = manage();
      const set = m.setTimeouts.bind(m);
      m.setTimeouts = async (t) => {
        await set(t);
        if (t.script != null) driver.scriptLimit = t.script;
      };
      return m;
    };
  }
  return driver.scriptLimit;
}

// Runs an async function body in the page of driver's session: `return await ...` works; resolves
// with its value. driverPid, when known, names the processes still running if the page never answers.
function pageRunner(driver, driverPid = null) {
  scriptLimit(driver);
  const what = () => (driverPid ? `the page (running: ${descendants(driverPid).map((p) => p.name).join(', ') || 'nothing'})` : 'the page');
  return (body, ...args) => bounded(driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
       .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: typeof e === 'string' ? e : String(e && e.message || e) }));`,
    ...args), scriptLimit(driver) + 30000, what).then((r) => {
    if (!r.ok) throw Object.assign(new Error(r.e), { pageError: r.e });
    return r.v;
  });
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

module.exports = { STATUS_LOG, startApp, pageRunner, waitFor, bounded, descendants, tempDir, openerStandIn, ROOT, BUILD, BINARY };
