// What the window painted, read back from the X screen by the screen watcher
// (host/tests/screen_watch.cpp, built as vantrel_screen_watch): the page's tree can hold a text
// that never reaches the screen while its thread is busy.
//
//   const { grab, watch, placeOnScreen, sameStrip } = require('./screen');
//   const at = await placeOnScreen(app);          // page px -> screen px of the app's window
//   const w = watch(at(rect));                    // pictures whenever the rectangle changes
//   const pictures = await w.stop();              // [{ at: wall-clock ms, w, h, rgb }]
const { spawn, execFileSync } = require('child_process');
const path = require('path');
const { BUILD } = require('./harness');

const WATCHER = path.join(BUILD, 'host/tests/vantrel_screen_watch');

// Splits the watcher's output into pictures.
function parse(buf) {
  const out = [];
  let p = 0;
  while (p < buf.length) {
    const nl = buf.indexOf(10, p);
    if (nl < 0) break;
    const [tag, at, w, h] = buf.toString('latin1', p, nl).split(' ');
    const size = Number(w) * Number(h) * 3;
    if (tag !== 'F' || nl + 1 + size > buf.length) break;
    out.push({ at: Number(at), w: Number(w), h: Number(h), rgb: buf.subarray(nl + 1, nl + 1 + size) });
    p = nl + 1 + size;
  }
  return out;
}

const rectArgs = r => [r.x, r.y, r.w, r.h].map(v => String(Math.round(v)));

function grab(rect) {
  return parse(execFileSync(WATCHER, ['grab', ...rectArgs(rect)], { maxBuffer: 64 << 20 }))[0];
}

// Pictures of rect whenever it changes on the screen, until stop().
function watch(rect) {
  const proc = spawn(WATCHER, ['watch', ...rectArgs(rect)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const chunks = [];
  proc.stdout.on('data', c => chunks.push(c));
  const ended = new Promise(resolve => proc.on('close', resolve));
  return {
    async stop() {
      proc.kill('SIGTERM');
      await ended;
      return parse(Buffer.concat(chunks));
    },
  };
}

// The box around every pixel that differs between two pictures of the same rectangle.
function changedBox(a, b) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let y = 0; y < a.h; y++) {
    for (let x = 0; x < a.w; x++) {
      const i = (y * a.w + x) * 3;
      if (a.rgb[i] === b.rgb[i] && a.rgb[i + 1] === b.rgb[i + 1] && a.rgb[i + 2] === b.rgb[i + 2]) continue;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

// In the page: the status line shows `text`, then two frames pass; resolves with the text's box.
const SHOW = `
  const s = document.querySelector('#status');
  s.textContent = args[0];
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise(r => setTimeout(r, 150));
  if (!args[0]) return null;
  const range = document.createRange();
  range.selectNodeContents(s);
  const b = range.getBoundingClientRect();
  return { x: b.left, y: b.top, w: b.width, h: b.height };`;

// Shows a text on the status line and finds where it appears on the screen: gives a function from
// a rectangle in page pixels to the same rectangle in screen pixels.
async function placeOnScreen(app, screen = { x: 0, y: 0, w: 1920, h: 1200 }) {
  await app.run(SHOW, '');
  const blank = grab(screen);
  const text = await app.run(SHOW, 'Vantrel finds the window on the screen');
  const shown = grab(screen);
  const box = changedBox(blank, shown);
  if (!box) throw new Error('the status text was not seen on the screen');
  // The text's right edge sits at the box's right edge, its middle at the box's middle.
  const dx = Math.round(box.x + box.w - (text.x + text.w));
  const dy = Math.round(box.y + box.h / 2 - (text.y + text.h / 2));
  return r => ({ x: r.x + dx, y: r.y + dy, w: r.w, h: r.h });
}

// Mean difference per channel between the columns [from, from + width) of two pictures of one size.
function stripDiff(a, b, from, width) {
  let sum = 0, n = 0;
  for (let y = 0; y < a.h; y++) {
    for (let x = from; x < from + width; x++) {
      const i = (y * a.w + x) * 3;
      for (let k = 0; k < 3; k++) { sum += Math.abs(a.rgb[i + k] - b.rgb[i + k]); n++; }
    }
  }
  return n ? sum / n : Infinity;
}

module.exports = { grab, watch, placeOnScreen, changedBox, stripDiff, SHOW, WATCHER };
