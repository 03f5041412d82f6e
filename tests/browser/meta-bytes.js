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

module.exports = { u32be, u16be, u64be, ascii, box, largeBox, mvhd, macSeconds, MAC_EPOCH, Tiff, inlineText };
