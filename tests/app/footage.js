// Snapshots of a footage folder, to show that nothing the app does changes a byte or a time.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

function snapshot(dir) {
  const out = {};
  (function walk(d) {
    for (const name of fs.readdirSync(d).sort()) {
      const p = path.join(d, name);
      const st = fs.lstatSync(p);
      const rel = path.relative(dir, p);
      if (st.isDirectory()) { out[rel + '/'] = { mode: st.mode, mtimeNs: String(fs.statSync(p, { bigint: true }).mtimeNs) }; walk(p); continue; }
      const big = fs.lstatSync(p, { bigint: true });
      out[rel] = {
        size: st.size, mode: st.mode, mtimeNs: String(big.mtimeNs),
        sha: st.isFile() ? crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex') : fs.readlinkSync(p),
      };
    }
  })(dir);
  return out;
}

module.exports = { snapshot };
