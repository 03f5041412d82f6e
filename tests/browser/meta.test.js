// Metadata readers: MP4/MOV boxes, photo EXIF, raw previews and camera names
// on byte fixtures built here and on real media made by real encoders.
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('child_process');
const path = require('path');
const B = require('./meta-bytes');

const MEDIA = path.resolve(__dirname, '../../build/test-media');
test.beforeAll(() => {
  execFileSync('bash', [path.resolve(__dirname, '../fixtures/make-media.sh'), MEDIA]);
});

// In the page: read bytes with a reader; dates come back as ISO text and local parts. mp4Meta
// also reads in 16-byte steps, one per box header, and must give the same answer that way.
// The bytes travel as base64: a long array of numbers takes seconds to pass to the page.
async function read(page, fn, bytes, name = 'x.mp4') {
  const b64 = Buffer.from(bytes).toString('base64');
  return page.evaluate(async ({ fn, b64, name }) => {
    const bytes = Uint8Array.from(atob(b64), ch => ch.charCodeAt(0));
    const f = new File([bytes], name, { lastModified: 0 });
    const once = async (...more) => {
      try {
        const m = await window[fn](f, ...more);
        if (!m) return null;
        const out = { ...m };
        if (m.date) {
          out.date = m.date.toISOString();
          out.local = [m.date.getFullYear(), m.date.getMonth() + 1, m.date.getDate(), m.date.getHours(), m.date.getMinutes(), m.date.getSeconds()];
        }
        return out;
      } catch (e) {
        return { rejected: String(e && e.name) };
      }
    };
    const r = await once();
    if (fn !== 'mp4Meta') return r;
    const stepped = await once(16);
    return JSON.stringify(stepped) === JSON.stringify(r) ? r : { blockReadDiffers: r, stepped };
  }, { fn, b64, name });
}

const ftyp = B.box('ftyp', B.ascii('isom\0\0\0\0isom'));

test.describe('MP4/MOV boxes', () => {
  test('a movie box of millions of children: the walk stops at its bound and reads only what it walks', async ({ page }) => {
    const r = await page.evaluate(async () => {
      // moov holding `empty` 8-byte boxes, then (or first) its header; built here, 64 MiB at most.
      const make = (empty, headerFirst) => {
        const mv = [0, 0, 0, 108, 0x6d, 0x76, 0x68, 0x64, 0, 0, 0, 0, ...new Array(8).fill(0), 0, 0, 0, 1, 0, 0, 0, 9, ...new Array(84).fill(0)];
        const u = new Uint8Array(8 + empty * 8 + mv.length);
        const dv = new DataView(u.buffer);
        dv.setUint32(0, u.length);
        u.set([0x6d, 0x6f, 0x6f, 0x76], 4);
        let p = 8;
        if (headerFirst) { u.set(mv, p); p += mv.length; }
        for (let k = 0; k < empty; k++, p += 8) { dv.setUint32(p, 8); u.set([0x66, 0x72, 0x65, 0x65], p + 4); }
        if (!headerFirst) u.set(mv, p);
        return u;
      };
      const out = {};
      for (const [name, empty, first] of [['header after 1,023 children', 1023, false], ['header after 1,024 children', 1024, false],
        ['header after 8,000,000 children', 8e6, false], ['header first, 8,000,000 children after', 8e6, true]]) {
        const f = new File([make(empty, first)], 'x.mp4');
        let reads = 0, bytes = 0;
        const file = { size: f.size, slice: (s, e) => { reads++; bytes += Math.min(e, f.size) - s; return f.slice(s, e); } };
        const m = await mp4Meta(file);
        out[name] = { duration: m && m.duration, reads, underBlocks: bytes <= 2 * 16384 };
      }
      return out;
    });
    expect(r).toEqual({
      'header after 1,023 children': { duration: 9, reads: 1, underBlocks: true },
      'header after 1,024 children': { duration: null, reads: 1, underBlocks: true },
      'header after 8,000,000 children': { duration: null, reads: 1, underBlocks: true },
      'header first, 8,000,000 children after': { duration: 9, reads: 1, underBlocks: true },
    });
  });

  test.use({ timezoneId: 'UTC' });
  test.beforeEach(async ({ page }) => { await page.goto('/index.html'); });

  test('moov behind a media box with a 64-bit size gives its date and length', async ({ page }) => {
    const moov = B.box('moov', B.mvhd({ created: B.macSeconds('2026-03-14T09:26:53Z'), timescale: 1000, duration: 4500 }));
    const bytes = [...ftyp, ...B.largeBox('mdat', new Array(40).fill(7)), ...moov];
    expect(await read(page, 'mp4Meta', bytes)).toMatchObject({ date: '2026-03-14T09:26:53.000Z', duration: 4.5 });
  });

  test('the 64th top-level box is found, the 65th is not', async ({ page }) => {
    const moov = B.box('moov', B.mvhd({ created: B.macSeconds('2020-01-01T00:00:00Z'), timescale: 10, duration: 20 }));
    const free = n => Array.from({ length: n }, () => B.box('free')).flat();
    expect(await read(page, 'mp4Meta', [...free(63), ...moov])).toMatchObject({ duration: 2 });
    expect(await read(page, 'mp4Meta', [...free(64), ...moov])).toBeNull();
  });

  test('only direct children of moov count: a nested mvhd is not found', async ({ page }) => {
    const nested = B.box('moov', B.box('trak', B.mvhd({ created: B.macSeconds('2020-01-01T00:00:00Z') })));
    expect(await read(page, 'mp4Meta', [...ftyp, ...nested])).toBeNull();
    // After another child it is found; a later moov is never looked at.
    const direct = B.box('moov', [...B.box('udta', [1, 2, 3]), ...B.mvhd({ timescale: 2, duration: 3 })]);
    const later = B.box('moov', B.mvhd({ timescale: 1, duration: 99 }));
    expect(await read(page, 'mp4Meta', [...direct, ...later])).toEqual({ date: null, duration: 1.5 });
  });

  test('version 1 with 8-byte fields; version 0 with timescale 0 has length 0', async ({ page }) => {
    const v1 = B.box('moov', B.mvhd({ version: 1, created: B.macSeconds('2024-06-01T12:00:00Z'), timescale: 600, duration: 6000 }));
    expect(await read(page, 'mp4Meta', v1)).toMatchObject({ date: '2024-06-01T12:00:00.000Z', duration: 10 });
    const v0 = B.box('moov', B.mvhd({ created: B.macSeconds('2024-06-01T12:00:00Z'), timescale: 0, duration: 6000 }));
    expect(await read(page, 'mp4Meta', v0)).toMatchObject({ duration: 0 });
    // Any version byte other than 1 is read with the 4-byte layout.
    const v7 = B.box('moov', B.mvhd({ version: 7, timescale: 4, duration: 2 }));
    expect(await read(page, 'mp4Meta', v7)).toEqual({ date: null, duration: 0.5 });
  });

  test('creation time at or before 1970, or a year or more ahead, gives no date but keeps the length', async ({ page }) => {
    const m = created => B.box('moov', B.mvhd({ created, timescale: 1, duration: 5 }));
    expect(await read(page, 'mp4Meta', m(B.MAC_EPOCH))).toEqual({ date: null, duration: 5 });
    expect(await read(page, 'mp4Meta', m(B.MAC_EPOCH + 1))).toEqual({ date: null, duration: 5 });
    const ahead = Math.floor(Date.now() / 1000) + B.MAC_EPOCH + 367 * 86400;
    expect(await read(page, 'mp4Meta', m(ahead))).toEqual({ date: null, duration: 5 });
    const soon = Math.floor(Date.now() / 1000) + B.MAC_EPOCH + 300 * 86400;
    expect((await read(page, 'mp4Meta', m(soon))).date).not.toBeNull();
  });

  test('size 0: a moov runs to the end of the file, any other box ends the walk', async ({ page }) => {
    const mv = B.mvhd({ timescale: 1, duration: 7 });
    const moov0 = [...B.u32be(0), ...B.ascii('moov'), ...mv];
    expect(await read(page, 'mp4Meta', [...ftyp, ...moov0])).toEqual({ date: null, duration: 7 });
    const mdat0 = [...B.u32be(0), ...B.ascii('mdat'), 1, 2, 3, 4];
    expect(await read(page, 'mp4Meta', [...ftyp, ...mdat0, ...B.box('moov', mv)])).toBeNull();
  });

  test('box lengths below 8 stop the walk, at the top and inside moov', async ({ page }) => {
    const mv = B.box('moov', B.mvhd({ timescale: 1, duration: 7 }));
    for (const size of [2, 7]) {
      expect(await read(page, 'mp4Meta', [...B.u32be(size), ...B.ascii('free'), ...mv])).toBeNull();
    }
    expect(await read(page, 'mp4Meta', [...B.largeBox('free', [], 7), ...mv])).toBeNull();
    const badChild = B.box('moov', [...B.u32be(4), ...B.ascii('udta'), ...B.mvhd()]);
    expect(await read(page, 'mp4Meta', badChild)).toBeNull();
  });

  test('fields past the bytes that exist make the read fail', async ({ page }) => {
    // A 64-bit size that lies in the last 8 to 15 bytes of the file.
    expect(await read(page, 'mp4Meta', [...ftyp, ...B.u32be(1), ...B.ascii('mdat'), 0, 0, 0]))
      .toEqual({ rejected: 'RangeError' });
    // A moov that claims more than the file holds, before its mvhd is reached.
    const claim = [...B.u32be(4096), ...B.ascii('moov'), ...B.box('udta', [1, 2])];
    expect(await read(page, 'mp4Meta', claim)).toEqual({ rejected: 'RangeError' });
    // An mvhd cut off by the end of the file.
    const cut = B.box('moov', B.mvhd({ timescale: 1, duration: 3 })).slice(0, 30);
    expect(await read(page, 'mp4Meta', cut)).toEqual({ rejected: 'RangeError' });
    // Shorter than 8 bytes: nothing to walk.
    expect(await read(page, 'mp4Meta', [0, 0, 0, 8, 0x6d])).toBeNull();
  });

  test('box headers come from blocks: a movie box near the start costs one read, one behind the media data two', async ({ page }) => {
    const moov = B.box('moov', B.mvhd({ created: B.macSeconds('2026-03-14T09:26:53Z'), timescale: 1000, duration: 4500 }));
    const big = B.box('moov', [...B.mvhd({ timescale: 1, duration: 3 }), ...B.box('udta', new Array(40000).fill(1))]);
    const cases = [
      ['moov after ftyp', [...ftyp, ...moov, ...B.box('mdat', new Array(50000).fill(7))], 1],
      ['moov behind the media data', [...ftyp, ...B.box('mdat', new Array(50000).fill(7)), ...moov], 2],
      // Only the header walk and the movie header's fields are read, not the rest of the box.
      ['a moov longer than a block', [...ftyp, ...big], 1],
    ];
    for (const [what, bytes, reads] of cases) {
      const r = await page.evaluate(async (bytes) => {
        const f = new File([new Uint8Array(bytes)], 'x.mp4');
        let count = 0;
        const file = { size: f.size, slice: (s, e) => { count++; return f.slice(s, e); } };
        const m = await mp4Meta(file);
        return { count, duration: m && m.duration };
      }, bytes);
      expect([what, r.count], what).toEqual([what, reads]);
      expect(r.duration, what).toBeGreaterThan(0);
    }
  });
});

// Local-time rules, in two zones on either side of UTC.
for (const tz of ['America/New_York', 'Asia/Tokyo']) {
  test.describe(`local time in ${tz}`, () => {
    test.use({ timezoneId: tz });
    test.beforeEach(async ({ page }) => { await page.goto('/index.html'); });

    test('the 1995 limit uses the local year of a UTC creation time', async ({ page }) => {
      const bytes = B.box('moov', B.mvhd({ created: B.macSeconds('1995-01-01T03:00:00Z'), timescale: 1, duration: 1 }));
      const r = await read(page, 'mp4Meta', bytes);
      // Five hours behind UTC it is still 1994 locally: rejected; ahead of UTC: accepted, unshifted.
      if (tz === 'America/New_York') expect(r).toEqual({ date: null, duration: 1 });
      else expect(r).toMatchObject({ date: '1995-01-01T03:00:00.000Z', local: [1995, 1, 1, 12, 0, 0] });
    });

    test('exifDate: local wall time, carries, and years taken as written', async ({ page }) => {
      const r = await page.evaluate(() => {
        const f = s => { const d = exifDate(s); return d && [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]; };
        return {
          plain: f('2023:07:14 18:05:09'), tail: f('2023:07:14 18:05:09.123+02:00'),
          month13: f('2023:13:01 00:00:00'), day0: f('2023:03:00 12:00:00'), feb30: f('2019:02:30 10:00:00'),
          hour24: f('2023:12:31 24:00:00'), y99: f('0099:01:01 00:00:00'), y0095: f('0095:06:01 00:00:00'),
          y1994: f('1994:12:31 23:59:59'), carry1995: f('1994:12:31 23:59:60'), y1995: f('1995:01:01 00:00:00'),
          future: f((new Date().getFullYear() + 2) + ':01:01 00:00:00'),
          blank: f('    :  :     :  :  '), short: f('2023:07:14 18:05'), none: f(undefined), slash: f('2023/07/14 18:05:09'),
          sameInstant: exifDate('2023:07:14 18:05:09').getTime() === new Date(2023, 6, 14, 18, 5, 9).getTime(),
        };
      });
      expect(r).toEqual({
        plain: [2023, 7, 14, 18, 5, 9], tail: [2023, 7, 14, 18, 5, 9],
        month13: [2024, 1, 1, 0, 0, 0], day0: [2023, 2, 28, 12, 0, 0], feb30: [2019, 3, 2, 10, 0, 0],
        hour24: [2024, 1, 1, 0, 0, 0], y99: null, y0095: null,
        y1994: null, carry1995: [1995, 1, 1, 0, 0, 0], y1995: [1995, 1, 1, 0, 0, 0],
        future: null, blank: null, short: null, none: null, slash: null, sameInstant: true,
      });
    });

    test('real media: video dates are UTC instants, photo dates local wall times', async ({ page }) => {
      const r = await page.evaluate(async () => {
        const get = async n => new File([await (await fetch('/media/intake/' + n)).blob()], n);
        const v = await mp4Meta(await get('dated_fast.mp4'));
        const p = await photoMeta(await get('apple.jpg'));
        return { v: v.date.toISOString(), p: [p.date.getHours(), p.date.getMinutes(), p.date.getSeconds()] };
      });
      expect(r).toEqual({ v: '2026-03-14T09:00:00.000Z', p: [18, 5, 9] });
    });
  });
}

test.describe('photo EXIF and previews on byte fixtures', () => {
  test.use({ timezoneId: 'Europe/Berlin' });
  test.beforeEach(async ({ page }) => { await page.goto('/index.html'); });

  const ORDERS = [true, false];

  test('a big-endian raw: IFD1 JPEG pair (50,000) before the IFD0 strip pair (1,000)', async ({ page }) => {
    const t = new B.Tiff(400, false);
    t.ifd(8, [[0x0111, 4, 1, 300], [0x0117, 4, 1, 1000], [0x0112, 3, 1, 6]], 100);
    t.ifd(100, [[0x0201, 4, 1, 5000], [0x0202, 4, 1, 50000]]);
    const r = await read(page, 'photoMeta', t.bytes(), 'a.arw');
    expect(r).toEqual({ date: null, camera: null, jpegs: [[5000, 50000], [300, 1000]], orientation: 6 });
  });

  for (const le of ORDERS) {
    test(`IFD rules (${le ? 'II' : 'MM'}): strip count 3, loops, depth 5, SubIFDs, cut entries`, async ({ page }) => {
      // IFD0 -> Exif(d1) -> Exif(d2) -> Exif(d3) -> Exif(d4) -> Exif(d5, never read).
      const t = new B.Tiff(1200, le);
      t.text(900, 'Deep Make').text(940, 'Model Four');
      t.ifd(8, [[0x8769, 4, 1, 100], [0x0111, 4, 3, 700], [0x0117, 4, 3, 800], [0x0201, 4, 1, 10], [0x0202, 4, 1, 20]], 8);
      t.ifd(100, [[0x8769, 4, 1, 150]]);
      t.ifd(150, [[0x8769, 4, 1, 200]]);
      t.ifd(200, [[0x8769, 4, 1, 250]]);
      t.ifd(250, [[0x0110, 2, 11, 940], [0x8769, 4, 1, 300]]);
      t.ifd(300, [[0x010F, 2, 10, 900]]);
      const r = await page.evaluate(b => parseTiff(new DataView(new Uint8Array(b).buffer), 0), t.bytes());
      // The next-IFD link back to IFD0 reads it once; strip count 3 gives no strip pair.
      expect(r).toEqual({ jpegs: [[10, 20]], model: 'Model Four' });
    });
  }

  test('crafted shapes: entries pointing into the entries still to come, and a chain of 80,000 next links', async ({ page }) => {
    // DataView reads are counted: the web must cost bounded work, not a walk of the rest per entry.
    await page.evaluate(() => {
      window.viewReads = 0;
      for (const f of ['getUint8', 'getUint16', 'getUint32']) {
        const orig = DataView.prototype[f];
        DataView.prototype[f] = function (...a) { viewReads++; return orig.apply(this, a); };
      }
    });
    const web = await read(page, 'photoMeta', Array.from(B.ifdWeb()), 'web.dng');
    expect(web).toMatchObject({ local: [2024, 5, 6, 7, 8, 9], camera: 'X1', jpegs: [], orientation: 1 });
    expect(await page.evaluate(() => viewReads)).toBeLessThan(1e6);
    // Walked without recursion, the chain keeps what IFD0 holds instead of losing all of it.
    const chain = await read(page, 'photoMeta', Array.from(B.ifdChain()), 'chain.dng');
    expect(chain).toMatchObject({ local: [2024, 5, 6, 7, 8, 9], camera: 'Maker Z 9', jpegs: [[4000, 9000]], orientation: 1 });
  });

  test('a directory as large as the head holds is read to its last entry', async ({ page }) => {
    // The largest IFD0 a 512 KiB head can hold, and one of 10,040 entries whose Exif directory
    // comes after it: the values stand in their last entries.
    const head = 524288, most = Math.floor((head - 8 - 2 - 4) / 12);
    for (const [n, exifAt] of [[most, 0], [10040, 8 + 2 + 12 * 10040 + 4]]) {
      const t = new B.Tiff(head, true);
      const filler = Array.from({ length: n - 2 }, () => [0x9999, 3, 1, 0]);
      const last = exifAt ? [0x8769, 4, 1, exifAt] : [0x0112, 3, 1, 6];
      t.ifd(8, [...filler, [0x0110, 2, 3, B.inlineText('X1', true)], last]);
      if (exifAt) t.ifd(exifAt, [...Array.from({ length: 20 }, () => [0x9999, 3, 1, 0]), [0x0112, 3, 1, 6]]);
      const r = await page.evaluate(b => parseTiff(new DataView(new Uint8Array(b).buffer), 0), t.bytes());
      expect(r, `${n} entries`).toEqual({ jpegs: [], model: 'X1', orientation: 6 });
    }
  });

  test('SubIFDs: up to four, read in order, their pairs before the linking IFD; next IFD after', async ({ page }) => {
    const t = new B.Tiff(1400, true);
    t.put(600, [...B.u32be(200).reverse(), ...B.u32be(260).reverse(), ...B.u32be(320).reverse(), ...B.u32be(380).reverse(), ...B.u32be(440).reverse()]);
    t.ifd(8, [[0x014A, 4, 5, 600], [0x0201, 4, 1, 1], [0x0202, 4, 1, 100]], 500);
    for (const [off, len] of [[200, 200], [260, 260], [320, 320], [380, 380], [440, 440]]) {
      t.ifd(off, [[0x0201, 4, 1, off], [0x0202, 4, 1, len]]);
    }
    t.ifd(500, [[0x0111, 3, 1, 900], [0x0117, 3, 1, 50]]);
    t.ifd(1000, [[0x014A, 4, 1, 200]]);
    const r = await page.evaluate(b => parseTiff(new DataView(new Uint8Array(b).buffer), 0), t.bytes());
    expect(r.jpegs).toEqual([[200, 200], [260, 260], [320, 320], [380, 380], [1, 100], [900, 50]]);
  });

  test('an entry past the bytes ends its IFD; earlier values stay, no pair, no next link', async ({ page }) => {
    const t = new B.Tiff(60, true);
    t.ifd(8, [[0x0112, 3, 1, 8], [0x0201, 4, 1, 5], [0x0202, 4, 1, 6], [0x0110, 2, 4, B.inlineText('X1', true)], [0x010F, 2, 2, 0]], 8);
    const bytes = t.bytes().slice(0, 10 + 12 * 3 + 4);  // the fourth entry is cut
    const r = await page.evaluate(b => parseTiff(new DataView(new Uint8Array(b).buffer), 0), bytes);
    expect(r).toEqual({ jpegs: [], orientation: 8 });
  });

  test('texts: inline and offset values, first value wins, counts 0 and 1 are empty, white space trimmed', async ({ page }) => {
    const t = new B.Tiff(300, true);
    t.text(200, '  Maker Corp  ');
    t.ifd(8, [[0x010F, 2, 15, 200], [0x010F, 2, 4, B.inlineText('Zed', true)], [0x0110, 2, 3, B.inlineText('X1', true)],
      [0x0132, 2, 1, 0], [0x9003, 2, 0, 0], [0x0112, 3, 1, 0], [0x0112, 3, 1, 3]]);
    const r = await page.evaluate(b => parseTiff(new DataView(new Uint8Array(b).buffer), 0), t.bytes());
    expect(r).toEqual({ jpegs: [], make: 'Maker Corp', model: 'X1', dateTime: '', dateOriginal: '', orientation: 0 });
    // A header past the view throws; a value other than 42 gives nothing.
    const e = await page.evaluate(() => {
      const v = new DataView(new Uint8Array([0x49, 0x49, 0x2A, 0]).buffer);
      try { parseTiff(v, 0); return 'no throw'; } catch (err) { return err.name; }
    });
    expect(e).toBe('RangeError');
    expect(await page.evaluate(() => parseTiff(new DataView(new Uint8Array([0x49, 0x49, 43, 0, 8, 0, 0, 0]).buffer), 0))).toBeNull();
  });

  test('camera names from Make and Model', async ({ page }) => {
    const cases = [
      ['Maker Corp', 'maker x1', 'maker x1'], ['Maker Corp', 'X1', 'Maker X1'], [null, 'X1', 'X1'],
      ['Maker Corp', null, null], ['SONY', 'ILCE-7M4', 'SONY ILCE-7M4'], ['Canon', 'Canon EOS R5', 'Canon EOS R5'],
    ];
    for (const [make, model, want] of cases) {
      const t = new B.Tiff(300, true);
      const e = [];
      // Texts of up to 3 characters lie in the entry itself.
      const field = (tag, s, at) => {
        if (s.length + 1 <= 4) return [tag, 2, s.length + 1, B.inlineText(s, true)];
        t.text(at, s);
        return [tag, 2, s.length + 1, at];
      };
      if (make) e.push(field(0x010F, make, 200));
      if (model) e.push(field(0x0110, model, 240));
      t.ifd(8, e);
      expect((await read(page, 'photoMeta', t.bytes(), 'a.dng')).camera, `${make} / ${model}`).toBe(want);
    }
  });

  function jpegWithExif(tiff, { app0 = true } = {}) {
    const seg = [0xFF, 0xE1, ...B.u16be(2 + 6 + tiff.length), ...B.ascii('Exif'), 0, 0, ...tiff];
    const a0 = app0 ? [0xFF, 0xE0, ...B.u16be(16), ...new Array(14).fill(0x41)] : [];
    return [0xFF, 0xD8, ...a0, ...seg, 0xFF, 0xDA, 0, 8, 1, 2, 3, 4, 5, 6, 0xFF, 0xD9];
  }

  test('JPEG: APP0 of length 16, then APP1 Exif: the TIFF header at byte 30; its pairs are not previews', async ({ page }) => {
    const t = new B.Tiff(200, true);
    t.text(100, '2023:07:14 18:05:09');
    t.text(130, '    :  :     :  :  ');
    t.ifd(8, [[0x9003, 2, 20, 130], [0x0132, 2, 20, 100], [0x0201, 4, 1, 10], [0x0202, 4, 1, 20], [0x0112, 3, 1, 6]]);
    const bytes = jpegWithExif(t.bytes());
    expect(bytes.slice(30, 34)).toEqual([0x49, 0x49, 0x2A, 0]);
    const r = await read(page, 'photoMeta', bytes, 'a.jpg');
    expect(r).toMatchObject({ local: [2023, 7, 14, 18, 5, 9], jpegs: [], orientation: 6, camera: null });
  });

  test('text fallback: first match only, first 256 KiB only', async ({ page }) => {
    const sos = d => [0xFF, 0xD8, 0xFF, 0xDA, 0, 8, ...B.ascii(' junk ' + d + ' more')];
    // The start of scan comes first: no EXIF; the text date is normalised.
    expect((await read(page, 'photoMeta', sos('2019:02:30 10:00:00'), 'a.jpg')).local).toEqual([2019, 3, 2, 10, 0, 0]);
    expect((await read(page, 'photoMeta', sos('1990:01:01 00:00:00 and 2019:02:03 10:00:00'), 'a.jpg')).date).toBeNull();
    const far = [...new Array(262144 - 10).fill(0x20), ...B.ascii('2019:02:03 10:00:00')];
    expect((await read(page, 'photoMeta', far, 'a.png')).date).toBeNull();
    const near = [...new Array(262144 - 19).fill(0x20), ...B.ascii('2019:02:03 10:00:00')];
    expect((await read(page, 'photoMeta', near, 'a.png')).local).toEqual([2019, 2, 3, 10, 0, 0]);
    // Near misses around colons never count; the first whole date does, wherever it starts.
    const texts = [
      ['2019:02:03 10:00:00 at the start', [2019, 2, 3, 10, 0, 0]],
      [':::: 2019:02:03 10:00:0x 2019:23:03 10:00:00 \x85\x9d 2021:12:31 23:59:58', [2021, 12, 31, 23, 59, 58]],
      ['1899:02:03 10:00:00 19:02:03 10:00:00 2020:02:29 07:08:09', [2020, 2, 29, 7, 8, 9]],
      ['no date 2019-02-03 10:00:00', null],
    ];
    for (const [text, local] of texts) {
      const bytes = [...text].map(ch => ch.charCodeAt(0));
      const r = await read(page, 'photoMeta', bytes, 'a.png');
      expect([text, local ? r.local : r.date]).toEqual([text, local]);
    }
    // The TIFF search passes over lone I and M bytes and half headers to the first whole one.
    const t = new B.Tiff(100, false);
    t.text(40, '2022:01:02 03:04:05');
    t.ifd(8, [[0x0132, 2, 20, 40]]);
    const decoys = [0, 0, 0, 0, 0x49, 0x49, 0x2A, 1, 0x4D, 0x4D, 0, 0x2B, 0x49, 0x4D, 0x4D, 0x49, 0x49, 0];
    expect((await read(page, 'photoMeta', [...decoys, ...t.bytes()], 'a.heic')).local).toEqual([2022, 1, 2, 3, 4, 5]);
    // Only 512 KiB are read: a TIFF header beyond that is never found.
    const late = [...new Array(524288).fill(0), 0x49, 0x49, 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    expect(await read(page, 'photoMeta', late, 'a.heic')).toEqual({ date: null, camera: null, jpegs: [], orientation: 1 });
  });

  test('RAF: the header pair is the only preview; date and camera from the first TIFF found', async ({ page }) => {
    const t = new B.Tiff(300, false);
    t.text(100, 'FUJIFILM').text(120, 'X-T5').text(140, '2024:05:06 07:08:09');
    t.ifd(8, [[0x010F, 2, 9, 100], [0x0110, 2, 5, 120], [0x9003, 2, 20, 140], [0x0201, 4, 1, 10], [0x0202, 4, 1, 99999]]);
    const head = [...B.ascii('FUJIFILMCCD-RAW 0201'), ...new Array(64).fill(0x20)];
    const raf = [...head, ...B.u32be(4096), ...B.u32be(777), ...new Array(12).fill(0), ...t.bytes()];
    expect(raf.slice(84, 88)).toEqual(B.u32be(4096));
    const r = await read(page, 'photoMeta', raf, 'a.RAF');
    expect(r).toMatchObject({ local: [2024, 5, 6, 7, 8, 9], camera: 'FUJIFILM X-T5', jpegs: [[4096, 777]], orientation: 1 });
    // 92 bytes or fewer: no pair; 93: the pair, whatever its values.
    const short = [...B.ascii('FUJI'), ...new Array(80).fill(0), ...B.u32be(5), ...B.u32be(6)];
    expect(short.length).toBe(92);
    expect((await read(page, 'photoMeta', short, 'a.raf')).jpegs).toEqual([]);
    expect((await read(page, 'photoMeta', [...short, 0], 'a.raf')).jpegs).toEqual([[5, 6]]);
  });

  test('the head is read in steps: a small first read when it holds the answer, then as far as the answer needs, the whole head at the third', async ({ page }) => {
    const app2 = n => [0xFF, 0xE2, ...B.u16be(n + 2), ...new Array(n).fill(0x41)];
    const exifAt = (tiff, pads) => [0xFF, 0xD8, ...pads.flatMap(app2),
      0xFF, 0xE1, ...B.u16be(tiff.length + 8), ...B.ascii('Exif'), 0, 0, ...tiff, 0xFF, 0xDA, 0, 4, 1, 2];
    const dated = () => {
      const t = new B.Tiff(200, true);
      t.text(100, 'SONY').text(120, 'ILCE-7M4').text(140, '2024:05:06 07:08:09');
      return t.ifd(8, [[0x010F, 2, 5, 100], [0x0110, 2, 9, 120], [0x9003, 2, 20, 140], [0x0112, 3, 1, 6]]);
    };
    // A raw whose second directory, with the larger preview, lies past the first 64 KiB.
    const raw = new B.Tiff(100100, false);
    raw.text(60, '2021:01:02 03:04:05');
    raw.ifd(8, [[0x0132, 2, 20, 60], [0x0111, 4, 1, 5000], [0x0117, 4, 1, 1000]], 100000);
    raw.ifd(100000, [[0x0201, 4, 1, 9000], [0x0202, 4, 1, 50000]]);
    const pad = (n, tail) => [...new Array(n).fill(0x20), ...tail];
    const step = 16384, head = 524288;
    const cases = [
      // name, bytes, reads, what comes out
      ['a.jpg', [...exifAt(dated().bytes(), []), ...new Array(300000).fill(7)], [step],
        { local: [2024, 5, 6, 7, 8, 9], camera: 'SONY ILCE-7M4', orientation: 6 }],
      ['small.jpg', exifAt(dated().bytes(), []), [step], { local: [2024, 5, 6, 7, 8, 9] }],
      // The segment walk wants the byte after the first long segment, then still more: the head.
      ['late-exif.jpg', exifAt(dated().bytes(), [35000, 35000]), [step, 2 + 35004 + 11 + 4096 - step, head - (2 + 35004 + 11 + 4096)],
        { local: [2024, 5, 6, 7, 8, 9], camera: 'SONY ILCE-7M4' }],
      // The second directory's place is known: read as far as it and a little more.
      ['far-ifd.arw', raw.bytes(), [step, 100002 + 4096 - step], { local: [2021, 1, 2, 3, 4, 5], jpegs: [[9000, 50000], [5000, 1000]] }],
      // No EXIF in a JPEG: only the text search's span is wanted.
      ['late-text.jpg', [0xFF, 0xD8, 0xFF, 0xDA, 0, 4, 1, 2, ...pad(200000, B.ascii('2019:02:03 10:00:00'))],
        [step, 262144 + 4096 - step], { local: [2019, 2, 3, 10, 0, 0] }],
      ['late-text.png', pad(200000, B.ascii('2019:02:03 10:00:00')), [step, head - step], { local: [2019, 2, 3, 10, 0, 0] }],
      // A HEIF file is read whole at once, up to the head; the same bytes under another name in steps.
      ['late-tiff.heic', pad(80000, dated().bytes()), [head], { local: [2024, 5, 6, 7, 8, 9], camera: 'SONY ILCE-7M4' }],
      ['late-tiff.HEIF', pad(80000, dated().bytes()), [head], { local: [2024, 5, 6, 7, 8, 9], camera: 'SONY ILCE-7M4' }],
      ['late-tiff.tif', pad(80000, dated().bytes()), [step, head - step], { local: [2024, 5, 6, 7, 8, 9], camera: 'SONY ILCE-7M4' }],
      ['nothing.png', pad(70000, []), [step, head - step], { date: null, camera: null, jpegs: [] }],
    ];
    for (const [name, bytes, reads, want] of cases) {
      const r = await page.evaluate(({ bytes, name }) => {
        const u = new Uint8Array(bytes);
        const f = new File([u], name);
        const asked = [];
        const file = { name, size: f.size, slice: (s, e) => { asked.push(e - s); return f.slice(s, e); } };
        const local = d => d && [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
        return photoMeta(file).then(m => {
          const one = photoHead(u.subarray(0, PHOTO_HEAD), true);
          return { ...m, date: m.date && m.date.getTime(), local: local(m.date), asked,
            same: JSON.stringify({ ...m, date: local(m.date) }) === JSON.stringify({ ...one, date: local(one.date) }) };
        });
      }, { bytes, name });
      expect([name, r.asked, r.same]).toEqual([name, reads, true]);
      expect(r, name).toMatchObject(want);
    }
  });

  test('guessCamera by the start of the name', async ({ page }) => {
    const names = {
      'dji_0001.jpg': 'DJI', 'DJI_0002.MP4': 'DJI', 'C0001.MP4': 'Sony', 'C123.MP4': 'Other', 'c1234x.mp4': 'Sony',
      'DSC01234.JPG': 'Sony', '_DSC1234.ARW': 'Sony', 'DSC_1234.NEF': 'Sony', 'MVI_0001.MOV': 'Canon',
      'GOPR0001.MP4': 'GoPro', 'GH011234.MP4': 'GoPro', 'gx010001.mp4': 'GoPro', 'GHX.mp4': 'Other',
      'PXL_20240101.jpg': 'Pixel', 'IMG_0001.HEIC': 'Phone', 'VID_1.mp4': 'Other', 'x_DJI_1.jpg': 'Other',
    };
    const got = await page.evaluate(ns => Object.fromEntries(ns.map(n => [n, guessCamera(n)])), Object.keys(names));
    expect(got).toEqual(names);
  });
});

test.describe('real media made by real encoders', () => {
  test.use({ timezoneId: 'America/Los_Angeles' });

  // What exiftool reads from the same files, for the fields we take.
  function exif(name) {
    const [j] = JSON.parse(execFileSync('exiftool', ['-j', '-n', '-a', '-G1', path.join(MEDIA, 'intake', name)]).toString());
    return j;
  }

  test('videos: dates and lengths with the movie box before and after the media data', async ({ page }) => {
    await page.goto('/index.html');
    const r = await page.evaluate(async names => {
      const out = {};
      for (const n of names) {
        const f = new File([await (await fetch('/media/intake/' + n)).blob()], n);
        const m = await mp4Meta(f);
        out[n] = m && { date: m.date && m.date.toISOString(), duration: Math.round(m.duration * 1000) / 1000 };
      }
      return out;
    }, ['dated_fast.mp4', 'dated_end.mov', 'nodate.m4v', 'nodate_end.mp4']);
    expect(r).toEqual({
      'dated_fast.mp4': { date: '2026-03-14T09:00:00.000Z', duration: 2 },
      'dated_end.mov': { date: '2026-03-14T09:20:00.000Z', duration: 3 },
      'nodate.m4v': { date: null, duration: 1 },
      'nodate_end.mp4': { date: null, duration: 1 },
    });
    // The same lengths as exiftool reads from the movie header.
    for (const n of Object.keys(r)) expect(Math.abs(exif(n)['QuickTime:Duration'] - r[n].duration)).toBeLessThan(0.01);
  });

  test('photos: JPEG EXIF, PNG, HEIC and a TIFF raw', async ({ page }) => {
    await page.goto('/index.html');
    const names = ['apple.jpg', 'sony.jpg', 'maker.jpg', 'makerx.jpg', 'model_only.jpg', 'make_only.jpg',
      'noexif.jpg', 'plain.png', 'tagged.heic', 'raw.arw'];
    const r = await page.evaluate(async names => {
      const out = {};
      for (const n of names) {
        const f = new File([await (await fetch('/media/intake/' + n)).blob()], n);
        const m = await photoMeta(f);
        const d = m.date;
        out[n] = { ...m, date: d && [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()] };
      }
      return out;
    }, names);
    expect(r['apple.jpg']).toEqual({ date: [2026, 3, 14, 18, 5, 9], camera: 'Apple iPhone 15', jpegs: [], orientation: 6 });
    expect(r['sony.jpg']).toEqual({ date: [2026, 3, 14, 9, 10, 0], camera: 'SONY ILCE-7M4', jpegs: [], orientation: 1 });
    expect(r['maker.jpg']).toMatchObject({ date: [2026, 3, 15, 22, 0, 0], camera: 'maker x1' });
    expect(r['makerx.jpg']).toMatchObject({ date: [2023, 7, 14, 18, 5, 9], camera: 'Maker X1' });
    expect(r['model_only.jpg']).toMatchObject({ date: [2026, 3, 15, 2, 0, 0], camera: 'X1' });
    expect(r['make_only.jpg']).toMatchObject({ date: [2026, 3, 15, 9, 0, 0], camera: null });
    expect(r['noexif.jpg']).toEqual({ date: null, camera: null, jpegs: [], orientation: 1 });
    expect(r['plain.png']).toEqual({ date: null, camera: null, jpegs: [], orientation: 1 });
    expect(r['tagged.heic']).toMatchObject({ date: [2026, 3, 16, 12, 30, 0], camera: 'Apple iPhone 15', jpegs: [] });
    // The raw's two strips, longest first, where exiftool finds them.
    const x = exif('raw.arw');
    expect(r['raw.arw']).toEqual({
      date: [2026, 3, 15, 7, 30, 0], camera: 'SONY ILCE-7M4', orientation: 1,
      jpegs: [[x['IFD1:StripOffsets'], x['IFD1:StripByteCounts']], [x['IFD0:StripOffsets'], x['IFD0:StripByteCounts']]],
    });
    expect(x['IFD1:StripByteCounts']).toBeGreaterThan(x['IFD0:StripByteCounts']);
  });
});

test('a failed read rejects the readers', async ({ page }) => {
  await page.goto('/index.html');
  const r = await page.evaluate(async () => {
    const bad = { size: 100, slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) };
    const out = [];
    for (const f of [mp4Meta, photoMeta]) out.push(await f(bad).then(() => 'resolved', e => e.message));
    return out;
  });
  expect(r).toEqual(['gone', 'gone']);
});
