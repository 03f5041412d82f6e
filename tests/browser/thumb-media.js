// Helpers of the pictures tests: raw files built byte by byte around real JPEGs, and loading a
// folder of test media into the page through its own intake.
const fs = require('fs');
const path = require('path');

const MEDIA = path.resolve(__dirname, '../../build/test-media');
const PICS = path.join(MEDIA, 'pictures');

function jpeg(name) { return fs.readFileSync(path.join(PICS, name)); }

// A little-endian TIFF whose IFD0 names one embedded preview (pair) and an orientation, followed
// by the given blocks at the given offsets.
function tiffRaw({ orient = 1, pair = null, blocks = [] }) {
  const entries = [];
  if (orient) entries.push([0x0112, 3, 1, orient]);
  if (pair) entries.push([0x0201, 4, 1, pair[0]], [0x0202, 4, 1, pair[1]]);
  const end = Math.max(64, ...blocks.map(b => b.at + b.bytes.length));
  const buf = Buffer.alloc(end);
  buf.write('II', 0, 'latin1');
  buf.writeUInt16LE(42, 2);
  buf.writeUInt32LE(8, 4);
  buf.writeUInt16LE(entries.length, 8);
  entries.forEach(([tag, type, count, value], k) => {
    const o = 10 + 12 * k;
    buf.writeUInt16LE(tag, o);
    buf.writeUInt16LE(type, o + 2);
    buf.writeUInt32LE(count, o + 4);
    if (type === 3) buf.writeUInt16LE(value, o + 8); else buf.writeUInt32LE(value, o + 8);
  });
  for (const b of blocks) b.bytes.copy(buf, b.at);
  return buf;
}

// Raw files with one embedded preview, padded so that the pair is long enough to be used.
function withPreview(name, orient) {
  const img = jpeg(name);
  const len = Math.max(img.length, 4000);
  return tiffRaw({ orient, pair: [64, len], blocks: [{ at: 64, bytes: Buffer.concat([img, Buffer.alloc(len - img.length)]) }] });
}

// A start marker whose data cannot be decoded.
const BROKEN = Buffer.from([0xFF, 0xD8, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44]);

function rawFiles() {
  const lr = jpeg('lr.jpg');
  const spaced = (nBroken) => {
    const blocks = [];
    for (let k = 0; k < nBroken; k++) blocks.push({ at: 16 + 70000 * k, bytes: BROKEN });
    blocks.push({ at: 16 + 70000 * nBroken, bytes: lr });
    return Buffer.concat([Buffer.alloc(16), tiffRaw({ orient: 0, blocks }).subarray(16)]);
  };
  const files = {
    'o6.ARW': withPreview('lr.jpg', 6),
    'o8.ARW': withPreview('lr.jpg', 8),
    'o3.ARW': withPreview('lr.jpg', 3),
    'o8-upright.ARW': withPreview('lr-tall.jpg', 8),
    'o5.ARW': withPreview('lr.jpg', 5),
    // The only named preview is 1,500 bytes long (a tiny green JPEG); an unnamed one lies before it.
    'small-pair.ARW': (() => {
      const tiny = jpeg('tiny.jpg');
      const tinyAt = 64 + lr.length + 100;
      return tiffRaw({ orient: 1, pair: [tinyAt, 1500], blocks: [
        { at: 64, bytes: lr }, { at: tinyAt, bytes: Buffer.concat([tiny, Buffer.alloc(1500 - tiny.length)]) }] });
    })(),
    // A JPEG that starts before the scan's first offset.
    'at10.ARW': Buffer.concat([Buffer.alloc(10), lr]),
    // Broken starts spaced more than the skip apart, then a good one.
    'tries5.ARW': spaced(5),
    'tries6.ARW': spaced(6),
    // A broken start with a good JPEG inside the skipped stretch after it.
    'skipped.ARW': Buffer.concat([Buffer.alloc(16), BROKEN, Buffer.alloc(992), lr]),
  };
  fs.mkdirSync(path.join(PICS, 'raw'), { recursive: true });
  for (const [name, bytes] of Object.entries(files)) {
    const p = path.join(PICS, 'raw', name);
    if (!fs.existsSync(p) || !fs.readFileSync(p).equals(bytes)) fs.writeFileSync(p, bytes);
  }
  return Object.keys(files);
}

// Loads test media as a folder through the page's intake. files: [{ src: 'pictures/x.jpg',
// path: 'Trip/x.jpg', lastModified? }]. Resolves when loadFiles has finished.
async function loadFolder(page, files) {
  await page.evaluate(async files => {
    const entries = await Promise.all(files.map(async f => {
      const blob = await (await fetch('/media/' + f.src)).blob();
      const name = f.path.split('/').pop();
      return { file: new File([blob], name, { lastModified: f.lastModified || Date.UTC(2026, 2, 14, 9, 0) }), path: f.path };
    }));
    await loadFiles(entries);
  }, files);
}

// Records every thumbnail queue the page starts, so a test can wait for all of them.
async function trackQueues(page) {
  await page.evaluate(() => {
    window.queues = [];
    const orig = queueThumbs;
    window.queueThumbs = () => { const p = orig(); window.queues.push(p); return p; };
  });
}

async function settleQueues(page) {
  await page.waitForFunction(() => window.queues.length > 0);
  await page.evaluate(() => Promise.all(window.queues));
}

// Size and the colours at a few points of an image given by URL (a thumbnail).
async function probe(page, url, points) {
  return page.evaluate(async ([url, points]) => {
    const bmp = await createImageBitmap(await (await fetch(url)).blob());
    const c = document.createElement('canvas');
    c.width = bmp.width; c.height = bmp.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    const name = ([r, g, b]) => (r > 150 && g < 100 && b < 100 ? 'red' : b > 150 && r < 100 ? 'blue'
      : g > 100 && r < 100 && b < 100 ? 'green' : `${r},${g},${b}`);
    return { w: c.width, h: c.height,
      at: points.map(([x, y]) => name(ctx.getImageData(Math.floor(x * c.width), Math.floor(y * c.height), 1, 1).data)) };
  }, [url, points]);
}

module.exports = { MEDIA, PICS, rawFiles, loadFolder, trackQueues, settleQueues, probe };
