// memory-photos-app: in the real app, a folder of 1,000 JPEGs of about 8 MB (24 megapixels) is
// loaded, every thumbnail is made, then review steps through 50 items. The figure is the growth
// of the summed proportional set size (PSS) of the app's processes (the window and the web
// view's web and network processes) over the same app idle with no folder, which is the peer.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, waitFor, BUILD } = require('../../tests/app/harness');
const { linkedCard, makePhoto24 } = require('./camera-media');
const { appProcesses, pss } = require('./app-memory');

const COUNT = Number(process.env.MEMORY_COUNT || 1000);
const STEPS = Number(process.env.MEMORY_STEPS || 50);
const DISTINCT = 8;
const MiB = 1024 * 1024;
const sleep = ms => new Promise(r => setTimeout(r, ms));

// A few distinct real photos with shot dates; the folder holds hard links to them under other
// names, which the page cannot tell from copies (its keys are path and size).
function makeFolder() {
  const root = path.join(BUILD, 'bench-memory-photos');
  const src = path.join(root, 'src');
  fs.mkdirSync(src, { recursive: true });
  for (let k = 0; k < DISTINCT; k++) {
    const f = path.join(src, `P${k}.jpg`);
    if (fs.existsSync(f)) continue;
    makePhoto24(f + '.tmp.jpg', k);
    execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2026:03:14 ${String(8 + k).padStart(2, '0')}:00:00`,
      '-Make=SONY', '-Model=ILCE-7M4', f + '.tmp.jpg']);
    fs.renameSync(f + '.tmp.jpg', f);
  }
  return linkedCard(src, path.join(root, `Card${COUNT}`), COUNT, DISTINCT);
}

const fmt = b => (b / MiB).toFixed(0);

(async () => {
  const folder = makeFolder();
  const app = await startApp();
  let peak = 0, sampler = null;
  try {
    const names = (await app.run('return 1')) && appProcesses(app.home).map(p => p.comm);
    console.error(`memory: ${COUNT} photos in ${folder}; processes ${names.join(', ')}`);
    await sleep(5000);
    const idle = [pss(app.home), await sleep(1000), pss(app.home)].filter(Boolean).reduce((a, b) => (a.bytes < b.bytes ? a : b));
    console.error(`memory: idle ${fmt(idle.bytes)} MiB ${JSON.stringify(Object.fromEntries(Object.entries(idle.by).map(([k, v]) => [k, Math.round(v / 1024)])))}`);
    sampler = setInterval(() => { try { peak = Math.max(peak, pss(app.home).bytes); } catch (_) { /* app closing */ } }, 1000);

    const t0 = Date.now();
    await app.run(`
      const orig = queueThumbs;
      window.thumbsDone = false;
      window.queueThumbs = () => orig().then(() => { window.thumbsDone = true; });
      await vantrelHost.test.queueDialogAnswer(args[0]);
      openFolder();`, folder);
    await waitFor(() => app.run(`return /^Loaded /.test($('#status').textContent);`), 'the load message', 600000);
    const loaded = Date.now() - t0;
    await waitFor(() => app.run('return thumbsDone;'), 'every thumbnail', 3600000);
    const thumbs = await app.run('return state.clips.filter(c => c.thumb).length;');
    console.error(`memory: loaded in ${(loaded / 1000).toFixed(1)} s, ${thumbs} thumbnails in ${((Date.now() - t0) / 1000).toFixed(0)} s`);

    if (process.env.MEMORY_DEBUG) {
      for (const wait of [3000, 10000]) {
        await sleep(wait);
        const m = pss(app.home);
        console.error(`memory: thumbnails made, ${wait / 1000} s later ${fmt(m.bytes)} MiB ${JSON.stringify(Object.fromEntries(Object.entries(m.by).map(([k, v]) => [k, Math.round(v / 1024)])))}`);
      }
    }
    await app.run('goStep(3); openReview(state.clips[0].id); await rv.bitmaps.get(state.clips[0].id);');
    for (let k = 0; k < STEPS; k++) {
      await app.run('rvMove(1); await rv.bitmaps.get(rv.list[rv.i].id); await new Promise(r => setTimeout(r, 100));');
    }
    await sleep(3000);
    clearInterval(sampler);
    const end = pss(app.home);
    peak = Math.max(peak, end.bytes);
    console.error(`memory: after review ${fmt(end.bytes)} MiB ${JSON.stringify(Object.fromEntries(Object.entries(end.by).map(([k, v]) => [k, Math.round(v / 1024)])))}, peak ${fmt(peak)} MiB`);
    if (process.env.MEMORY_DEBUG) {
      for (const p of appProcesses(app.home)) {
        const groups = {};
        let name = '';
        for (const line of fs.readFileSync(`/proc/${p.pid}/smaps`, 'utf8').split('\n')) {
          const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
          if (head) { name = head[1] || '[anon]'; continue; }
          const m = /^Pss:\s+(\d+)/.exec(line);
          if (m) groups[name] = (groups[name] || 0) + Number(m[1]);
        }
        const top = Object.entries(groups).sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ${Math.round(v / 1024)}`);
        console.error(`memory: ${p.comm} ${top.join('; ')}`);
      }
    }
    const growth = end.bytes - idle.bytes;
    console.log(`memory-photos-app: ${fmt(growth)} MiB (peer idle ${fmt(idle.bytes)} MiB, ratio ${(growth / idle.bytes).toFixed(2)}, ` +
      'target growth <= 384 MiB at the end, peak growth <= 640 MiB) ' +
      `(peak growth ${fmt(peak - idle.bytes)} MiB; ${COUNT} photos, ${thumbs} thumbnails, ${STEPS} review steps)`);
  } finally {
    if (sampler) clearInterval(sampler);
    await app.stop();
    fs.rmSync(app.home, { recursive: true, force: true });
  }
})().catch(e => { console.error(e); process.exit(1); });
