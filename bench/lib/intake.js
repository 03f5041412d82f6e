// intake-app and intake-browser: time from choosing a folder of mixed real items to the load
// message, against `exiftool -fast` reading the same fields from the same files in the same run.
// Beside intake-browser, its floor in the same browser: one File-slice read of every item (the
// least an intake through the browser's file reads can do), eight at a time as the intake reads.
const { execFileSync } = require('child_process');
const os = require('os');
const path = require('path');
const { makeFolder } = require('./intake-media');

const ROOT = path.resolve(__dirname, '../..');
const COUNT = Number(process.env.INTAKE_COUNT || 2000);
const ROUNDS = Number(process.env.INTAKE_ROUNDS || 5);
const { median } = require('./stats');
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

// The fields the page takes: shot dates, movie length, make and model, orientation.
const EXIF_ARGS = ['-fast', '-j', '-n', '-r', '-q', '-q', '-CreateDate', '-Duration', '-DateTimeOriginal', '-ModifyDate',
  '-Make', '-Model', '-Orientation'];
function exiftool(folder) {
  const t0 = process.hrtime.bigint();
  const out = execFileSync('exiftool', [...EXIF_ARGS, folder], { maxBuffer: 256 << 20 });
  const t = ms(t0);
  const n = JSON.parse(out.toString()).length;
  if (n !== COUNT) throw new Error(`exiftool read ${n} files, expected ${COUNT}`);
  return t;
}

// In the page: the time from the trigger (noted by the caller as window.__t0) to the load message.
const WATCH = `
  window.__loaded = new Promise(resolve => {
    const mo = new MutationObserver(() => {
      const t = $('#status').textContent;
      if (t.startsWith('Loaded ')) { mo.disconnect(); resolve({ ms: performance.now() - window.__t0, text: t }); }
    });
    mo.observe($('#status'), { childList: true, characterData: true, subtree: true });
  });`;

async function browserRounds(folder) {
  const { chromium } = require('@playwright/test');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage();
  await page.goto('file://' + (process.env.VANTREL_PAGE || path.join(ROOT, 'src/index.html')));
  // The trigger is the folder input's change event: the browser has listed the chosen folder.
  const ours = [];
  const api = {
    // Fresh files from a fresh selection each time: a file's first read also measures it.
    async floor() {
      await page.reload();
      await page.evaluate(() => $('#dirInput').addEventListener('change', (e) => {
        e.stopImmediatePropagation();
        const files = Array.from(e.target.files).filter((f) => isMedia(f.name));
        window.__floor = (async () => {
          const t0 = performance.now();
          let next = 0;
          await Promise.all(Array.from({ length: 8 }, async () => {
            while (next < files.length) await files[next++].slice(0, PHOTO_STEP).arrayBuffer();
          }));
          return { ms: performance.now() - t0, reads: files.length };
        })();
      }, true));
      await page.setInputFiles('#dirInput', folder);
      return page.evaluate(() => window.__floor);
    },
    async once() {
      // A fresh page each round: the last round's thumbnail work must not run into this one.
      await page.reload();
      await page.evaluate(() => $('#dirInput').addEventListener('change', () => { window.__t0 = performance.now(); }, true));
      await page.evaluate(WATCH + '; undefined');
      await page.setInputFiles('#dirInput', folder);
      const r = await page.evaluate(() => window.__loaded);
      if (!r.text.startsWith(`Loaded `)) throw new Error(r.text);
      ours.push(r.ms);
      return r;
    },
    ours,
    close: () => browser.close(),
  };
  return api;
}

async function appRounds(folder) {
  const { startApp, waitFor } = require('../../tests/app/harness');
  const app = await startApp();
  const ours = [];
  return {
    async once() {
      await app.driver.navigate().refresh();
      await waitFor(() => app.driver.executeScript('return document.readyState === "complete" && !!window.vantrelHost'), 'the page');
      await app.run(`${WATCH}; await vantrelHost.test.queueDialogAnswer(${JSON.stringify(folder)});`);
      // The trigger is the click on Choose folder: dialog answer, scan, reads, sorting, drawing.
      const r = await app.run(`window.__t0 = performance.now(); openFolder(); return await window.__loaded;`);
      ours.push(r.ms);
      return r;
    },
    ours,
    close: () => app.stop(),
  };
}

function line(name, ours, peer, target, note) {
  const o = median(ours), p = median(peer);
  console.log(`${name}: ${(o / 1000).toFixed(3)} s (peer exiftool-fast ${(p / 1000).toFixed(3)} s, ratio ${(o / p).toFixed(3)}, target <= ${target})${note ? ' ' + note : ''}`);
}

(async () => {
  const root = path.join(os.tmpdir(), 'vantrel-bench-intake');
  const t0 = process.hrtime.bigint();
  const folder = makeFolder(root, COUNT);
  const made = ms(t0);
  const bytes = execFileSync('du', ['-sb', folder]).toString().split('\t')[0];
  console.error(`intake: ${COUNT} items, ${(Number(bytes) / 1e6).toFixed(0)} MB, ready in ${(made / 1000).toFixed(1)} s`);
  exiftool(folder);  // warm the page cache for both sides

  const which = process.argv[2] || 'both';
  const modes = which === 'both' ? ['browser', 'app'] : [which];
  for (const mode of modes) {
    const side = mode === 'app' ? await appRounds(folder) : await browserRounds(folder);
    const peer = [];
    const floors = [];
    let text = '';
    try {
      await side.once();  // warm-up, not counted
      side.ours.length = 0;
      for (let r = 0; r < ROUNDS; r++) {
        peer.push(exiftool(folder));
        text = (await side.once()).text;
        if (side.floor) floors.push(await side.floor());
      }
    } finally {
      await side.close();
    }
    console.error(`intake-${mode}: ${text}; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    let note = `(${COUNT} items, median of ${ROUNDS})`;
    if (floors.length) {
      const f = median(floors.map((x) => x.ms));
      note = `(${COUNT} items, median of ${ROUNDS}; floor, one File-slice read of each item, 8 at a time: ` +
        `${(f / 1000).toFixed(3)} s, ${(f / floors[0].reads).toFixed(2)} ms a read, ratio to the peer ${(f / median(peer)).toFixed(3)})`;
    }
    line(`intake-${mode}`, side.ours, peer, mode === 'app' ? 0.25 : 0.6, note);
  }
})().catch((e) => { console.error(e); process.exit(1); });
