// Runs inside the page (its source is injected as text): deterministic mutations of the seed
// files and one run of the page's parsers on each input, checked against what their callers
// accept. Everything here depends only on (seed, input number), so any input can be made again.
/* global mp4Meta, photoMeta, photoHead, parseTiff, exifDate, isTiffAt */
function installFuzz(seedFiles, seed) {
  const SLOW_MS = 100;
  const MAX_LEN = 1 << 20;
  // A flood (below) grows an input up to this: a crafted file's size, past what the other steps reach.
  const FLOOD_LEN = 72 << 20;
  const enc = s => Array.from(s, c => c.charCodeAt(0) & 255);
  const MARKS = ['moov', 'mvhd', 'mdat', 'ftyp', 'Exif', 'FUJI', 'II*\0', 'MM\0*', '\xff\xd8\xff\xe1', '\xff\xda',
    '2024:05:06 07:08:09', '\0\0\0\x01'].map(enc);
  const BYTES = [0, 1, 2, 7, 8, 0x0c, 0x2a, 0x49, 0x4d, 0x7f, 0x80, 0xd8, 0xda, 0xe1, 0xfe, 0xff];
  const WORDS = [0, 1, 2, 4, 7, 8, 12, 16, 42, 0x0111, 0x0117, 0x0132, 0x014a, 0x0201, 0x0202, 0x8769, 0x9003,
    0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff, 2082844800, 524288];

  // mulberry32: small, fast and the same on every engine.
  const rng = s => () => {
    s = (s + 0x6D2B79F5) | 0;
    let x = Math.imul(s ^ (s >>> 15), 1 | s);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };

  function mutate(r, src) {
    let b = src.slice();
    const below = n => Math.floor(r() * n);
    // Parsers look at the first 512 KiB, headers mostly at the start: aim there more often.
    const at = () => (b.length ? (r() < 0.6 ? below(Math.min(b.length, 4096)) : below(b.length)) : 0);
    const put = (p, bytes) => { for (let i = 0; i < bytes.length && p + i < b.length; i++) b[p + i] = bytes[i]; };
    const word = () => (r() < 0.8 ? WORDS[below(WORDS.length)] : below(b.length + 64));
    const rounds = 1 + below(r() < 0.8 ? 4 : 16);
    for (let k = 0; k < rounds; k++) {
      const p = at();
      switch (below(10)) {
        case 0: if (b.length) b[p] ^= 1 << below(8); break;
        case 1: if (b.length) b[p] = BYTES[below(BYTES.length)]; break;
        case 2: case 3: {
          const v = word() >>> 0, le = r() < 0.5, wide = r() < 0.6;
          const bytes = wide ? [v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255, v & 255] : [(v >>> 8) & 255, v & 255];
          put(p, le ? bytes.reverse() : bytes);
          break;
        }
        case 4: put(p, MARKS[below(MARKS.length)]); break;
        case 5: {  // copy a stretch over another place
          const from = at(), n = 1 + below(64);
          put(p, Array.from(b.subarray(from, from + n)));
          break;
        }
        case 6: {  // insert a copy of a stretch
          const from = at(), n = 1 + below(r() < 0.9 ? 64 : 4096);
          const piece = b.slice(from, from + n);
          const out = new Uint8Array(Math.min(Math.max(MAX_LEN, b.length), b.length + piece.length));
          out.set(b.subarray(0, p));
          out.set(piece.subarray(0, out.length - p), p);
          if (p + piece.length < out.length) out.set(b.subarray(p, p + out.length - p - piece.length), p + piece.length);
          b = out;
          break;
        }
        case 7: {  // cut a stretch out
          const n = 1 + below(r() < 0.9 ? 64 : 4096);
          const out = new Uint8Array(Math.max(0, b.length - Math.min(n, b.length - p)));
          out.set(b.subarray(0, p));
          out.set(b.subarray(p + n).subarray(0, out.length - p), p);
          b = out;
          break;
        }
        case 8: b = b.slice(0, below(b.length + 1)); break;
        case 9: {  // splice: the head of this input and the tail of another seed
          const other = seedFiles[below(seedFiles.length)].bytes;
          const q = below(other.length + 1);
          const out = new Uint8Array(Math.min(Math.max(MAX_LEN, b.length), p + other.length - q));
          out.set(b.subarray(0, Math.min(p, out.length)));
          if (out.length > p) out.set(other.subarray(q, q + out.length - p), p);
          b = out;
          break;
        }
      }
    }
    if (r() < 1 / 64) b = flood(r, b);
    return b;
  }

  // Up to millions of copies of an empty box or of a short stretch, put in at one place; the
  // movie box around that place, if any, is grown to hold them.
  function flood(r, b) {
    const below = n => Math.floor(r() * n);
    // Right inside a movie box half the time (where a walk would meet the copies first), else anywhere near the start.
    let p = below(Math.min(b.length, 65536) + 1);
    if (r() < 0.5) {
      for (let q = 4; q + 4 <= b.length; q++) {
        if (b[q] === 0x6d && b[q + 1] === 0x6f && b[q + 2] === 0x6f && b[q + 3] === 0x76) { p = q + 4; break; }
      }
    }
    const from = below(b.length);  // so a unit cut from the input is never empty
    const unit = r() < 0.6 || !b.length ? Uint8Array.from(enc('\0\0\0\x08free')) : b.slice(from, from + 1 + below(16));
    const count = Math.floor((1 + below(FLOOD_LEN - b.length)) / unit.length);
    if (count <= 0) return b;  // no room for one more copy of the unit
    const added = count * unit.length;
    const out = new Uint8Array(b.length + added);
    out.set(b.subarray(0, p));
    out.set(unit, p);
    // Doubling copies: a few dozen calls, not millions.
    for (let have = unit.length; have < added; have *= 2) out.copyWithin(p + have, p, p + Math.min(have, added - have));
    out.set(b.subarray(p), p + added);
    for (let q = Math.min(p, b.length) - 4; q >= 4; q--) {
      if (out[q] !== 0x6d || out[q + 1] !== 0x6f || out[q + 2] !== 0x6f || out[q + 3] !== 0x76) continue;
      const v = new DataView(out.buffer);
      const size = v.getUint32(q - 4);
      if (size > 1 && q - 4 + size >= p && size + added <= 0xffffffff) v.setUint32(q - 4, size + added);
      break;
    }
    return out;
  }

  const rngFor = (k, part) => rng((seed ^ Math.imul(k + 1, 0x9E3779B1) ^ Math.imul(part + 1, 0x85EBCA77)) >>> 0);

  // Input k: the seed files themselves first, then mutants.
  function input(k) {
    if (k < seedFiles.length) return { bytes: seedFiles[k].bytes, from: seedFiles[k].name };
    const r = rngFor(k, 0);
    const s = seedFiles[Math.floor(r() * seedFiles.length)];
    return { bytes: mutate(r, s.bytes), from: s.name };
  }

  // The parsers' file interface, answered from memory: the run times the parsers, not the browser's reads.
  const memFile = bytes => ({
    size: bytes.length,
    slice: (s = 0, e = bytes.length) => ({ arrayBuffer: async () => bytes.slice(Math.max(0, s), Math.min(bytes.length, e)).buffer }),
  });

  const latin1 = u => { let s = ''; for (let i = 0; i < u.length; i++) s += String.fromCharCode(u[i]); return s; };

  // What each parser may do, by its callers: photoMeta rejects only when its read fails (never
  // here); mp4Meta may reject with the RangeError of a field past the bytes; parseTiff throws only
  // when the header itself lies past the view; exifDate never throws. Results keep their shape.
  const checks = {
    async photoMeta(bytes) {
      const m = await photoMeta(memFile(bytes));
      if (!m || !(m.date === null || (m.date instanceof Date && !isNaN(m.date)))) return 'bad date ' + String(m && m.date);
      if (!Array.isArray(m.jpegs) || m.jpegs.some(p => p.length !== 2 || !p.every(Number.isFinite))) return 'bad jpegs';
      if (m.jpegs.some((p, i) => i && m.jpegs[i - 1][1] < p[1])) return 'jpegs not longest first';
      if (!Number.isFinite(m.orientation)) return 'bad orientation';
      if (!(m.camera === null || typeof m.camera === 'string')) return 'bad camera';
      return null;
    },
    // Reading the head in steps never changes an answer: the start of the head (the first step's
    // length, or any other) either defers to more bytes or gives what the whole head gives.
    async photoHead(bytes, r) {
      const head = bytes.subarray(0, 524288);
      const same = (a, b) => JSON.stringify({ ...a, date: a.date && a.date.getTime() }) === JSON.stringify({ ...b, date: b.date && b.date.getTime() });
      const whole = photoHead(head, true);
      if (!same(await photoMeta(memFile(bytes)), whole)) return 'stepped read differs from one read';
      for (const n of [65536, Math.floor(r() * (head.length + 1)), Math.floor(r() * Math.min(head.length + 1, 4096))]) {
        if (n >= head.length) continue;
        const part = photoHead(head.slice(0, n), false);
        if (part && !same(part, whole)) return `the first ${n} bytes give another answer`;
      }
      return null;
    },
    // Box headers taken from blocks give what one 16-byte read per header gives, rejections included.
    async mp4Meta(bytes) {
      const outcome = (block) => mp4Meta(memFile(bytes), block).then(
        (v) => ({ v, text: JSON.stringify(v && { ...v, date: v.date && v.date.getTime() }) }),
        (e) => ({ e, text: 'rejected ' + (e && e.name) }));
      const [got, stepped] = [await outcome(), await outcome(16)];
      if (got.text !== stepped.text) return `block reads give ${got.text}, 16-byte reads ${stepped.text}`;
      if (got.e) return got.e instanceof RangeError ? null : 'rejected with ' + (got.e && got.e.name) + ': ' + (got.e && got.e.message);
      const m = got.v;
      if (m === null) return null;
      if (!(m.date === null || (m.date instanceof Date && !isNaN(m.date)))) return 'bad date';
      if (!Number.isFinite(m.duration) || m.duration < 0) return 'bad duration ' + m.duration;
      return null;
    },
    async parseTiff(bytes, r) {
      const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      // At a header when there is one, else anywhere (also past the end).
      let t = -1;
      for (let p = 0; p + 4 <= bytes.length && p < 65536; p++) if (isTiffAt(bytes, p)) { t = p; break; }
      if (t < 0 || r() < 0.3) t = Math.floor(r() * (bytes.length + 16));
      try {
        const info = parseTiff(v, t);
        if (info !== null && !Array.isArray(info.jpegs)) return 'bad TiffInfo';
      } catch (e) {
        if (e instanceof RangeError && t + 8 > bytes.length) return null;
        return `threw at header ${t} of ${bytes.length}: ${e && e.name}: ${e && e.message}`;
      }
      return null;
    },
    async exifDate(bytes, r) {
      // Text as the readers pass it: a stretch of the input, and a real date with a few characters changed.
      const p = Math.floor(r() * Math.max(1, bytes.length - 19));
      const texts = [latin1(bytes.subarray(p, p + 19 + Math.floor(r() * 8)))];
      const d = Array.from('2024:02:29 23:59:59');
      for (let n = Math.floor(r() * 4); n > 0; n--) d[Math.floor(r() * d.length)] = '0189: -\x00x'[Math.floor(r() * 9)];
      texts.push(d.join(''));
      for (const s of texts) {
        const v = exifDate(s);
        if (!(v === null || (v instanceof Date && !isNaN(v)))) return 'bad date for ' + JSON.stringify(s);
      }
      return null;
    },
  };

  async function runOne(k) {
    const { bytes, from } = input(k);
    for (const [c, [name, check]] of Object.entries(checks).entries()) {
      // A slow input is timed twice more: only the fastest of three counts, so a pause of the
      // engine or of the machine is not taken for the parser's own cost.
      let best = Infinity, fault = null;
      for (let tries = 0; tries < 3 && best > SLOW_MS; tries++) {
        const t0 = performance.now();
        try {
          fault = await check(bytes, rngFor(k, c + 1));
        } catch (e) {
          fault = 'escaped ' + (e && e.name) + ': ' + (e && e.message);
        }
        best = Math.min(best, performance.now() - t0);
        if (fault) break;
      }
      if (!fault && best > SLOW_MS) fault = `took ${best.toFixed(0)} ms`;
      if (fault) return { k, parser: name, fault, from, length: bytes.length };
    }
    return null;
  }

  window.fuzz = {
    count: seedFiles.length,
    // Inputs from k on for about `ms` milliseconds, at most `max` of them; stops at the first fault.
    async batch(k, ms, max) {
      const end = performance.now() + ms;
      let n = 0;
      while (n < max && performance.now() < end) {
        const f = await runOne(k + n);
        n++;
        if (f) return { next: k + n, failure: f };
      }
      return { next: k + n, failure: null };
    },
    runOne,
    bytes(k) { return btoa(latin1(input(k).bytes)); },
  };
}

module.exports = { installFuzz };
