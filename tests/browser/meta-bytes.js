// Small byte builders for the exact box and IFD edge cases of the metadata readers. Each
// returns a plain array of byte values, to be handed to the page.

function u32be(v) { return [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255]; }
function u16be(v) { return [(v >>> 8) & 255, v & 255]; }
function u64be(v) { const hi = Math.floor(v / 2 ** 32), lo = v % 2 ** 32; return [...u32be(hi), ...u32be(lo)]; }
function ascii(s) { return Array.from(s, c => c.charCodeAt(0) & 255); }

// An ISO box: size, type, payload.
function box(type, payload = []) { return [...u32be(8 + payload.length), ...ascii(type), ...payload]; }
// A box with a 64-bit large size (size field 1).
function largeBox(type, payload = [], large = 16 + payload.length) {
  return [...u32be(1), ...ascii(type), ...u64be(large), ...payload];
}
// A movie header: version 1 uses 8-byte times and duration, anything else 4-byte ones.
function mvhd({ version = 0, created = 0, timescale = 1000, duration = 0 } = {}) {
  const body = version === 1
    ? [1, 0, 0, 0, ...u64be(created), ...u64be(0), ...u32be(timescale), ...u64be(duration)]
    : [version, 0, 0, 0, ...u32be(created), ...u32be(0), ...u32be(timescale), ...u32be(duration)];
  return box('mvhd', [...body, ...new Array(80).fill(0)]);
}
const MAC_EPOCH = 2082844800;
const macSeconds = iso => Date.parse(iso) / 1000 + MAC_EPOCH;

// A TIFF structure written at explicit offsets (offsets count from the header at 0).
class Tiff {
  constructor(size, le = true) {
    this.b = new Array(size).fill(0);
    this.le = le;
    const order = le ? [0x49, 0x49] : [0x4D, 0x4D];
    this.put(0, order); this.w16(2, 42); this.w32(4, 8);
  }
  put(o, bytes) { bytes.forEach((v, i) => { this.b[o + i] = v; }); return this; }
  w16(o, v) { return this.put(o, this.le ? [v & 255, (v >>> 8) & 255] : u16be(v)); }
  w32(o, v) { return this.put(o, this.le ? u32be(v).reverse() : u32be(v)); }
  text(o, s) { return this.put(o, [...ascii(s), 0]); }
  // entries: [tag, type, count, value]; value is the 4-byte field (a number) or, for a type 3
  // single value, the 2-byte number at the field's start.
  ifd(off, entries, next = 0) {
    this.w16(off, entries.length);
    entries.forEach(([tag, type, count, value], k) => {
      const e = off + 2 + 12 * k;
      this.w16(e, tag); this.w16(e + 2, type); this.w32(e + 4, count);
      if (type === 3 && count === 1) this.w16(e + 8, value); else this.w32(e + 8, value);
    });
    this.w32(off + 2 + 12 * entries.length, next);
    return this;
  }
  bytes() { return this.b.slice(); }
}

// Inline text of at most 3 characters plus its zero, as a 4-byte field value.
function inlineText(s, le) {
  const a = [...ascii(s), 0, 0, 0, 0].slice(0, 4);
  return le ? (a[0] | a[1] << 8 | a[2] << 16 | a[3] << 24) >>> 0 : ((a[0] << 24) | (a[1] << 16) | (a[2] << 8) | a[3]) >>> 0;
}

// Crafted TIFF shapes that once stalled or broke the walk, each 512 KiB with a date, a camera and
// (in the chain) a preview pair that must survive them.
const HEAD = 524288;

// A big-endian IFD0 whose entries after the first two all point (Exif IFD) at a directory that
// starts 10 bytes into the entry: its count is the low half of that same offset, and its entries
// are the ones still to come in IFD0, which point on in turn. Read naively, every entry walks most
// of the rest again.
function ifdWeb() {
  const b = Buffer.alloc(HEAD);
  b.write('MM', 0, 'latin1');
  b.writeUInt16BE(42, 2);
  b.writeUInt32BE(8, 4);
  const textAt = HEAD - 40;
  const n = Math.floor((textAt - 8 - 2 - 4) / 12);
  b.writeUInt16BE(n, 8);
  for (let k = 0; k < n; k++) {
    const e = 10 + 12 * k;
    if (k === 0) { b.writeUInt16BE(0x0132, e); b.writeUInt16BE(2, e + 2); b.writeUInt32BE(20, e + 4); b.writeUInt32BE(textAt, e + 8); continue; }
    if (k === 1) { b.writeUInt16BE(0x0110, e); b.writeUInt16BE(2, e + 2); b.writeUInt32BE(3, e + 4); b.write('X1', e + 8, 'latin1'); continue; }
    b.writeUInt16BE(0x8769, e); b.writeUInt16BE(4, e + 2); b.writeUInt32BE(1, e + 4); b.writeUInt32BE(e + 10, e + 8);
  }
  b.write('2024:05:06 07:08:09\0', textAt, 'latin1');
  return b;
}

// A little-endian IFD0 with date, make, model and a preview pair, then `count` empty directories
// chained by their next-IFD links.
function ifdChain(count = 80000) {
  const b = Buffer.alloc(HEAD);
  b.write('II', 0, 'latin1');
  b.writeUInt16LE(42, 2);
  b.writeUInt32LE(8, 4);
  const entries = [[0x9003, 2, 20, 200], [0x010F, 2, 6, 230], [0x0110, 2, 5, 240], [0x0201, 4, 1, 4000], [0x0202, 4, 1, 9000]];
  b.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag, type, n, value], k) => {
    const e = 10 + 12 * k;
    b.writeUInt16LE(tag, e); b.writeUInt16LE(type, e + 2); b.writeUInt32LE(n, e + 4); b.writeUInt32LE(value, e + 8);
  });
  const first = 300;
  b.writeUInt32LE(first, 10 + 12 * entries.length);
  b.write('2024:05:06 07:08:09\0', 200, 'latin1');
  b.write('Maker\0', 230, 'latin1');
  b.write('Z 9\0', 240, 'latin1');
  if (first + 6 * count > HEAD) throw new Error('chain too long for 512 KiB');
  for (let i = 0; i < count; i++) {
    const off = first + 6 * i;
    b.writeUInt16LE(0, off);
    b.writeUInt32LE(i + 1 < count ? off + 6 : 0, off + 2);
  }
  return b;
}

module.exports = { u32be, u16be, u64be, ascii, box, largeBox, mvhd, macSeconds, MAC_EPOCH, Tiff, inlineText, ifdWeb, ifdChain };
