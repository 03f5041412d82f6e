// The app's memory as the benchmarks measure it: the summed proportional set size (PSS) of the
// window process (found by its own storage folder) and every process under it (the web view's
// web and network processes).
const fs = require('fs');
const path = require('path');

function appProcesses(home) {
  const procs = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      procs.push({ pid: Number(d), ppid, comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch (_) { /* gone meanwhile */ }
  }
  const mine = procs.find(p => {
    if (!p.comm.startsWith('vantrel')) return false;
    try { return fs.readFileSync(`/proc/${p.pid}/environ`, 'utf8').split('\0').includes(`XDG_DATA_HOME=${path.join(home, 'data')}`); } catch (_) { return false; }
  });
  if (!mine) throw new Error('the app process was not found');
  const out = [mine];
  for (let i = 0; i < out.length; i++) for (const p of procs) if (p.ppid === out[i].pid) out.push(p);
  return out;
}

// { bytes: the sum, by: kB by process name }
function pss(home) {
  let kb = 0;
  const by = {};
  for (const p of appProcesses(home)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8'));
      if (!m) continue;
      kb += Number(m[1]);
      by[p.comm] = (by[p.comm] || 0) + Number(m[1]);
    } catch (_) { /* gone meanwhile */ }
  }
  return { bytes: kb * 1024, by };
}

module.exports = { appProcesses, pss };
