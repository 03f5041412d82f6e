// Times the page's export of 1,000 items in the real app (dialog answer to result text) against
// cp -al (link) and cp -a (copy) of the same files, alternating, in the same run.
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir } = require('../../tests/app/harness');

const { median } = require('./stats');
const ITEMS = 1000;
const PER_POST = 10;
const SIZE = 256 * 1024;
const ROUNDS = 3;

(async () => {
  const dir = tempDir('vantrel-bench-export-');
  const footage = path.join(dir, 'CARD');
  fs.mkdirSync(footage);
  const chunk = crypto.randomBytes(SIZE);
  const files = [];
  for (let i = 0; i < ITEMS; i++) {
    const f = path.join(footage, `C${String(i).padStart(4, '0')}.MP4`);
    chunk.writeUInt32LE(i, 0);
    fs.writeFileSync(f, chunk);
    files.push(f);
  }

  const app = await startApp();
  await app.driver.manage().setTimeouts({ script: 600000 });
  try {
    await app.run(`
      const files = args[0];
      state.clips = files.map((abs, id) => ({
        id, key: 'CARD/' + abs.split('/').pop() + '|${SIZE}', name: abs.split('/').pop(), path: 'CARD/' + abs.split('/').pop(),
        file: { path: abs, name: abs.split('/').pop(), size: ${SIZE}, lastModified: 0 },
        kind: 'video', raw: false, date: new Date(2026, 0, 1, 0, id), dateFromFile: true, duration: 0, jpegs: [],
        orient: 1, camera: 'Other', thumb: null, rating: 0, session: 1 }));
      state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
      state.posts = [];
      for (let i = 0; i < files.length; i += ${PER_POST}) {
        state.posts.push({ id: nextPostId++, clipIds: state.clips.slice(i, i + ${PER_POST}).map(c => c.id), done: false,
          date: addDaysKey(i / ${PER_POST}) });
      }
      function addDaysKey(n) { const d = new Date(2026, 0, 1 + n); return dayKey(d); }
      // The posts panel is drawn, as it is when someone exports.
      goStep(5);
      refreshPlan();`, files);

    const ours = async (dest, link) => {
      const r = await app.run(`
        $('#linkFiles').checked = args[1];
        await vantrelHost.test.queueDialogAnswer(args[0]);
        const t0 = performance.now();
        await exportFolders();
        return [performance.now() - t0, $('#status').textContent];`, dest, link);
      if (!r[1].startsWith('Exported ')) throw new Error(r[1]);
      return r[0];
    };
    const peer = (dest, flags) => {
      const t0 = process.hrtime.bigint();
      execFileSync('cp', [flags, footage, dest]);
      return Number(process.hrtime.bigint() - t0) / 1e6;
    };

    const figures = [];
    for (const [figure, link, flags] of [['export-link', true, '-al'], ['export-copy', false, '-a']]) {
      const mine = [], theirs = [];
      for (let round = -1; round < ROUNDS; round++) {  // round -1 warms both up
        const a = path.join(dir, `ours-${figure}`), b = path.join(dir, `peer-${figure}`);
        const m = await ours(a, link);
        const p = peer(b, flags);
        if (round >= 0) { mine.push(m); theirs.push(p); }
        console.error(`${figure} round ${round}: ${m.toFixed(0)} ms, peer ${p.toFixed(0)} ms`);
        fs.rmSync(a, { recursive: true, force: true });
        fs.rmSync(b, { recursive: true, force: true });
      }
      figures.push([figure, median(mine), median(theirs), flags]);
    }
    for (const [figure, m, p, flags] of figures) {
      console.log(`${figure}: ${m.toFixed(1)} ms (peer cp ${flags} ${p.toFixed(1)} ms, ratio ${(m / p).toFixed(2)}, target <= 1.5)`);
    }
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(0); });
