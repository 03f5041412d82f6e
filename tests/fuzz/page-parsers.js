// Fuzzes the page's metadata parsers (mp4Meta, photoMeta, parseTiff, exifDate) in Chromium for a
// bounded time: real files made by tests/fixtures/make-media.sh and crafted TIFF shapes, mutated
// deterministically from a printed seed. Fails on an exception the callers do not expect, a result
// of the wrong shape, or an input that takes a parser over 100 ms; the input is saved under the
// build folder. Replay the same run with FUZZ_SEED=<seed>; one saved input with FUZZ_INPUT=<file>.
const fs = require('fs');
const path = require('path');
const B = require('../browser/meta-bytes');
const { installFuzz } = require('./page-side');

const ROOT = path.resolve(__dirname, '../..');
const BUILD = path.resolve(ROOT, process.env.BUILD || 'build');
const PAGE = process.env.VANTREL_PAGE ? path.resolve(process.env.VANTREL_PAGE) : path.join(ROOT, 'src/index.html');
const MEDIA = path.join(BUILD, 'test-media');
const OUT = path.join(BUILD, 'page-fuzz');
const SECONDS = Number(process.env.FUZZ_PAGE_SECONDS || 60);
const SEED = process.env.FUZZ_SEED !== undefined ? Number(process.env.FUZZ_SEED) >>> 0 : Math.floor(Math.random() * 2 ** 32);
const BATCH_MS = 250, BATCH_MAX = 400, HUNG_MS = 30000;

function seedFiles() {
  if (process.env.FUZZ_INPUT) {
    return [{ name: path.basename(process.env.FUZZ_INPUT), bytes: fs.readFileSync(process.env.FUZZ_INPUT) }];
  }
  const files = [];
  const walk = dir => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(jpe?g|png|heic|arw|mp4|mov|m4v)$/i.test(e.name) && fs.statSync(p).size <= 1 << 20) {
        files.push({ name: path.relative(MEDIA, p), bytes: fs.readFileSync(p) });
      }
    }
  };
  if (!fs.existsSync(MEDIA)) throw new Error(`no test media in ${MEDIA}: run tests/fixtures/make-media.sh ${MEDIA}`);
  walk(MEDIA);
  // Shapes that once stalled or broke the TIFF walk, and a TIFF behind a JPEG's Exif segment.
  files.push({ name: 'crafted/ifd-web', bytes: B.ifdWeb() });
  files.push({ name: 'crafted/ifd-chain', bytes: B.ifdChain() });
  const t = new B.Tiff(400, true);
  t.text(300, 'Maker').ifd(8, [[0x010F, 2, 6, 300], [0x8769, 4, 1, 100], [0x014A, 4, 2, 200]], 8);
  t.ifd(100, [[0x9003, 2, 20, 320]]).text(320, '2023:07:14 18:05:09').put(200, [...B.u32be(100).reverse(), ...B.u32be(8).reverse()]);
  const tiff = Buffer.from(t.bytes());
  const app1 = Buffer.concat([Buffer.from([0xFF, 0xE1]), Buffer.from(B.u16be(8 + tiff.length)), Buffer.from('Exif\0\0', 'latin1'), tiff]);
  files.push({ name: 'crafted/jpeg-exif', bytes: Buffer.concat([Buffer.from([0xFF, 0xD8]), app1, Buffer.from([0xFF, 0xDA, 0, 2])]) });
  return files;
}

async function openPage(browser, files) {
  const page = await browser.newPage();
  await page.route('http://fuzz.local/**', route => route.fulfill({ path: PAGE, contentType: 'text/html' }));
  await page.goto('http://fuzz.local/index.html');
  await page.evaluate(([src, files, seed]) => {
    const bin = s => Uint8Array.from(atob(s), c => c.charCodeAt(0));
    (0, eval)('(' + src + ')')(files.map(f => ({ name: f.name, bytes: bin(f.bytes) })), seed);
  }, [installFuzz.toString(), files.map(f => ({ name: f.name, bytes: f.bytes.toString('base64') })), SEED]);
  return page;
}

// Resolves with the page's answer, or with 'hung' when the page does not answer in time.
function within(promise, ms) {
  let timer;
  return Promise.race([promise, new Promise(res => { timer = setTimeout(() => res('hung'), ms); })])
    .finally(() => clearTimeout(timer));
}

async function save(browser, files, failure) {
  fs.mkdirSync(OUT, { recursive: true });
  const page = await openPage(browser, files);
  const bytes = Buffer.from(await page.evaluate(k => fuzz.bytes(k), failure.k), 'base64');
  await page.close();
  const file = path.join(OUT, `failure-${SEED}-${failure.k}.bin`);
  fs.writeFileSync(file, bytes);
  fs.writeFileSync(file.replace(/\.bin$/, '.txt'), JSON.stringify({ seed: SEED, ...failure }, null, 2) + '\n');
  return file;
}

(async () => {
  const files = seedFiles();
  console.log(`page-fuzz: seed ${SEED} (replay: FUZZ_SEED=${SEED}), ${files.length} seed files, ${SECONDS} s`);
  const { chromium } = require('@playwright/test');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
  let failure = null, k = 0;
  try {
    let page = await openPage(browser, files);
    const end = Date.now() + SECONDS * 1000;
    const onlyFile = !!process.env.FUZZ_INPUT;
    while (Date.now() < end && !failure) {
      const r = await within(page.evaluate(([k, ms, max]) => fuzz.batch(k, ms, max), [k, BATCH_MS, onlyFile ? 1 : BATCH_MAX]), HUNG_MS);
      if (r === 'hung') {
        // Find the input that hangs: one at a time from the batch's start, each in a fresh page.
        await page.close();
        for (let j = k; j < k + BATCH_MAX && !failure; j++) {
          const p = await openPage(browser, files);
          const one = await within(p.evaluate(j => fuzz.runOne(j), j), HUNG_MS);
          if (one === 'hung') failure = { k: j, parser: '?', fault: `no answer in ${HUNG_MS} ms` };
          else if (one) failure = one;
          await p.close().catch(() => {});
        }
        if (!failure) failure = { k, parser: '?', fault: 'a batch hung but no single input did' };
        break;
      }
      k = r.next;
      failure = r.failure;
      if (onlyFile) break;
    }
    if (!failure) await page.close();
    if (failure) {
      const file = await save(browser, files, failure);
      console.error(`page-fuzz: ${failure.parser} on input ${failure.k} (from ${failure.from}, ${failure.length} bytes): ${failure.fault}`);
      console.error(`page-fuzz: input saved as ${file}; replay with FUZZ_SEED=${SEED}, or this input with FUZZ_INPUT=${file}`);
    }
  } finally {
    await browser.close();
  }
  console.log(`page-fuzz: ${k} inputs, ${failure ? 1 : 0} failed`);
  console.log(`${failure ? 0 : 1} passed, ${failure ? 1 : 0} failed`);
  process.exit(failure ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
