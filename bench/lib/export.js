// Times the page's export in the real app (dialog answer to result text) against cp -al (link)
// and cp -a (copy) of the same files, alternating, in the same run: 1,000 items linked and
// copied, and 8,000 items linked. Beside each figure, the floor the page cannot go below: as many
// host calls as items, one at a time, each doing nothing but a failing look-up. Beside a linked
// figure also the file work that export must do, alone: a folder per post, and per item a look
// at the chosen folder and a link; the floor and that work together bound the figure from below.
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir } = require('../../tests/app/harness');

const { median } = require('./stats');
const PER_POST = 10;
const ROUNDS = 3;

// A footage folder of count files of size bytes, each with its own first bytes.
function makeFootage(dir, count, size) {
  fs.mkdirSync(dir);
  const chunk = crypto.randomBytes(size);
  const files = [];
  for (let i = 0; i < count; i++) {
    const f = path.join(dir, `C${String(i).padStart(4, '0')}.MP4`);
    chunk.writeUInt32LE(i, 0);
    fs.writeFileSync(f, chunk);
    files.push(f);
  }
  return files;
}

(async () => {
  const dir = tempDir('vantrel-bench-export-');
  const cards = {
    1000: { folder: path.join(dir, 'CARD'), size: 256 * 1024 },
    // The links' speed does not depend on the size of what they link.
    8000: { folder: path.join(dir, 'CARD8K'), size: 4096 },
  };
  for (const [count, card] of Object.entries(cards)) card.files = makeFootage(card.folder, Number(count), card.size);

  const app = await startApp();
  await app.driver.manage().setTimeouts({ script: 600000 });
  try {
    // A plan of posts of ten items each over the card's files, the posts panel drawn, as it is
    // when someone exports.
    const plan = (card) => app.run(`
      const files = args[0], size = args[1];
      state.clips = files.map((abs, id) => ({
        id, key: 'CARD/' + abs.split('/').pop() + '|' + size, name: abs.split('/').pop(), path: 'CARD/' + abs.split('/').pop(),
        file: { path: abs, name: abs.split('/').pop(), size, lastModified: 0 },
        kind: 'video', raw: false, date: new Date(2026, 0, 1, 0, id), dateFromFile: true, duration: 0, jpegs: [],
        orient: 1, camera: 'Other', thumb: null, rating: 0, session: 1 }));
      state.byId = Object.fromEntries(state.clips.map(c => [c.id, c]));
      state.posts = [];
      for (let i = 0; i < files.length; i += ${PER_POST}) {
        state.posts.push({ id: nextPostId++, clipIds: state.clips.slice(i, i + ${PER_POST}).map(c => c.id), done: false,
          date: dayKey(new Date(2026, 0, 1 + i / ${PER_POST})) });
      }
      goStep(5);
      refreshPlan();`, card.files, card.size);

    const ours = async (dest, link) => {
      fs.mkdirSync(dest);  // the folder dialog gives a folder that exists
      const r = await app.run(`
        $('#linkFiles').checked = args[1];
        await vantrelHost.test.queueDialogAnswer(args[0]);
        const t0 = performance.now();
        await exportFolders();
        return [performance.now() - t0, $('#status').textContent];`, dest, link);
      if (!r[1].startsWith('Exported ')) throw new Error(r[1]);
      return r[0];
    };
    const peer = (card, dest, flags) => {
      const t0 = process.hrtime.bigint();
      execFileSync('cp', [flags, card.folder, dest]);
      return Number(process.hrtime.bigint() - t0) / 1e6;
    };
    // count host calls one at a time: path_exists on the empty path, one failing look-up each.
    const floor = (count) => app.run(`
      const t0 = performance.now();
      for (let i = 0; i < args[0]; i++) await vantrelHost.invoke('path_exists', { path: '' });
      return performance.now() - t0;`, count);
    // The system calls a linked export makes for its files, from node (whole paths, where the host
    // links into an open folder): a folder per post; per item, the chosen folder looked up and a link.
    const fileWork = (card, dest) => {
      fs.mkdirSync(dest);
      const t0 = process.hrtime.bigint();
      let folder = dest;
      card.files.forEach((f, i) => {
        if (i % PER_POST === 0) fs.mkdirSync(folder = path.join(dest, `Post ${i / PER_POST + 1}`));
        fs.statSync(dest);
        fs.linkSync(f, path.join(folder, `${i % PER_POST + 1}_${path.basename(f)}`));
      });
      return Number(process.hrtime.bigint() - t0) / 1e6;
    };

    const figures = [];
    for (const [figure, count, link, flags, target] of [
      ['export-link', 1000, true, '-al', 1.5], ['export-link-8k', 8000, true, '-al', 2.0], ['export-copy', 1000, false, '-a', 1.5]]) {
      const card = cards[count];
      await plan(card);
      const mine = [], theirs = [], floors = [], works = [];
      for (let round = -1; round < ROUNDS; round++) {  // round -1 warms both up
        const a = path.join(dir, `ours-${figure}`), b = path.join(dir, `peer-${figure}`), c = path.join(dir, `work-${figure}`);
        const m = await ours(a, link);
        const p = peer(card, b, flags);
        const f = await floor(count);
        const w = link ? fileWork(card, c) : NaN;
        if (round >= 0) { mine.push(m); theirs.push(p); floors.push(f); works.push(w); }
        console.error(`${figure} round ${round}: ${m.toFixed(0)} ms, peer ${p.toFixed(0)} ms, floor ${f.toFixed(0)} ms` +
          (link ? `, file work ${w.toFixed(0)} ms` : ''));
        for (const d of [a, b, c]) fs.rmSync(d, { recursive: true, force: true });
      }
      figures.push([figure, count, median(mine), median(theirs), median(floors), link ? median(works) : NaN, flags, target]);
    }
    for (const [figure, count, m, p, f, w, flags, target] of figures) {
      console.log(`${figure}: ${m.toFixed(1)} ms (peer cp ${flags} ${p.toFixed(1)} ms, ratio ${(m / p).toFixed(2)}, target <= ${target}) ` +
        `(floor, ${count} host calls one at a time: ${f.toFixed(1)} ms, ratio ${(f / p).toFixed(2)})` +
        (Number.isNaN(w) ? '' : ` (file work alone: ${w.toFixed(1)} ms; floor and file work: ratio ${((f + w) / p).toFixed(2)})`));
    }
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(0); });
