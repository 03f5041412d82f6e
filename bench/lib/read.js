// Measures read_range through the real bridge against cat / a direct read in the same run.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir } = require('../../tests/app/harness');

const { median } = require('./stats');
const SIZE = 64 << 20;
const ROUNDS = 7;

(async () => {
  const dir = tempDir('vantrel-bench-read-');
  const file = path.join(dir, 'clip.bin');
  const chunk = Buffer.alloc(1 << 20);
  const fd = fs.openSync(file, 'w');
  for (let i = 0; i < 64; i++) { chunk.fill(i); fs.writeSync(fd, chunk); }
  fs.closeSync(fd);

  const app = await startApp();
  try {
    const ours = [];
    const peer = [];
    const fresh = [];
    for (let round = 0; round < ROUNDS; round++) {
      const t0 = process.hrtime.bigint();
      execFileSync('sh', ['-c', `cat '${file}' > /dev/null`]);
      peer.push(Number(process.hrtime.bigint() - t0) / 1e6);
      // What any reader pays to fill a buffer it has just made (cat reuses one small buffer):
      // a block this large is always fresh memory from the system.
      const t1 = process.hrtime.bigint();
      const into = Buffer.allocUnsafeSlow(SIZE);
      const fd = fs.openSync(file, 'r');
      for (let got = 0; got < SIZE;) got += fs.readSync(fd, into, got, SIZE - got, got);
      fs.closeSync(fd);
      fresh.push(Number(process.hrtime.bigint() - t1) / 1e6);
      const ms = await app.run(`
        const t0 = performance.now();
        const buf = await vantrelHost.invoke('read_range', { path: ${JSON.stringify(file)}, start: 0, len: ${SIZE} });
        const t1 = performance.now();
        if (buf.byteLength !== ${SIZE}) throw new Error('short read');
        return t1 - t0;`);
      ours.push(ms);
    }
    // The page's clock is coarse (1 ms), so time batches of calls one after another.
    const small = await app.run(`
      const times = [];
      for (let b = 0; b < 15; b++) {
        const t0 = performance.now();
        for (let i = 0; i < 400; i++)
          await vantrelHost.invoke('read_range', { path: ${JSON.stringify(file)}, start: (b * 400 + i) * 4096, len: 16 });
        times.push((performance.now() - t0) / 400);
      }
      return times;`);
    // The bare cost of a call: path_exists on the empty path is one failing stat in the page's
    // own process; the peer is the cheapest call that goes to the window and back.
    const floor = await app.run(`
      const here = [], window = [];
      for (let b = 0; b < 15; b++) {
        let t0 = performance.now();
        for (let i = 0; i < 400; i++) await vantrelHost.invoke('path_exists', { path: '' });
        here.push((performance.now() - t0) / 400);
        t0 = performance.now();
        for (let i = 0; i < 40; i++) await vantrelHost.call('application', 'name');
        window.push((performance.now() - t0) / 40);
      }
      return [here, window];`);
    const direct = [];
    const buf = Buffer.alloc(16);
    for (let i = 0; i < 200; i++) {
      const t0 = process.hrtime.bigint();
      const f = fs.openSync(file, 'r');
      fs.readSync(f, buf, 0, 16, i * 4096);
      fs.closeSync(f);
      direct.push(Number(process.hrtime.bigint() - t0) / 1e6);
    }
    const mbps = (ms) => (SIZE / 1e6) / (ms / 1000);
    const o = mbps(median(ours));
    const p = mbps(median(peer));
    const s = median(small);
    const d = median(direct);
    const n = mbps(median(fresh));
    const f = median(floor[0]);
    const w = median(floor[1]);
    console.log(`read-64mib: ${o.toFixed(0)} MB/s (peer cat ${p.toFixed(0)} MB/s, ratio ${(o / p).toFixed(3)}, target ratio >= 0.5)`);
    console.log(`read-64mib-fresh: ${n.toFixed(0)} MB/s (peer cat ${p.toFixed(0)} MB/s, ratio ${(n / p).toFixed(3)}, target none: a plain read into a fresh buffer, the floor under read-64mib)`);
    console.log(`read-small: ${s.toFixed(4)} ms (peer open+pread ${d.toFixed(3)} ms, ratio ${(s / d).toFixed(2)}, target <= 0.05 ms)`);
    console.log(`call-floor: ${f.toFixed(4)} ms (peer window round trip ${w.toFixed(3)} ms, ratio ${(f / w).toFixed(3)}, target none: the least a host call costs)`);
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(0); });
