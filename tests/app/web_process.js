// The processes of one running app, found by its storage folder, and a new WebDriver session on
// that same app: WebKitWebDriver ends its session when the page's web process dies.
const fs = require('fs');
const net = require('net');
const path = require('path');
const { spawn } = require('child_process');
const { Builder } = require('selenium-webdriver');
const { waitFor } = require('./harness');

// { pid, ppid, comm, inspector } of each process whose environment names home's data folder.
function appProcesses(home) {
  const mark = `XDG_DATA_HOME=${path.join(home, 'data')}`;
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (!env.includes(mark)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const inspector = env.find((e) => e.startsWith('WEBKIT_INSPECTOR_SERVER='));
      out.push({
        pid: Number(pid),
        ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]),
        comm: fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(),
        inspector: inspector ? inspector.split('=')[1] : null,
      });
    } catch (_) { /* gone meanwhile, or not ours */ }
  }
  return out;
}

// The window process and its web processes.
function windowProcesses(home) {
  const all = appProcesses(home);
  const shell = all.find((p) => p.comm.startsWith('vantrel'));
  if (!shell) throw new Error('the app is not running');
  return { shell, web: all.filter((p) => p.ppid === shell.pid && p.comm.startsWith('WebKitWebProces')) };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
    srv.on('error', reject);
  });
}

// A new session on the running app (through its inspector address); stop() ends both.
async function attach(home) {
  const { shell } = windowProcesses(home);
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
  const server = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${server}/status`)).ok, 'WebKitWebDriver');
  const driver = await new Builder().usingServer(server)
    .withCapabilities({ browserName: 'vantrel', 'webkitgtk:browserOptions': { targetAddress: shell.inspector } })
    .build();
  return {
    driver,
    async stop() {
      try { await driver.quit(); } catch (_) { /* the window may be gone */ }
      driverProc.kill('SIGTERM');
    },
  };
}

module.exports = { appProcesses, windowProcesses, attach };
