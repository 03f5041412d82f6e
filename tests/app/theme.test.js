// The window's own parts follow the page's dark look: the menu bar's labels are light on dark,
// and a drop-down list of the page opens as a dark pop-up. Read from the screen under Xvfb.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const { startApp, waitFor } = require('./harness');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Mean and brightest grey level (0 to 1) of a part of the screen.
function levels(x, y, w, h) {
  const out = execFileSync('import', ['-window', 'root', '-crop', `${w}x${h}+${x}+${y}`, '-colorspace', 'Gray',
    '-format', '%[fx:mean] %[fx:maxima]', 'info:']).toString().trim().split(' ').map(Number);
  return { mean: out[0], max: out[1] };
}

test('the window matches the dark page', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const id = await waitFor(() => {
    try { return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Vantrel$']).toString().trim().split('\n')[0]; } catch (_) { return false; }
  }, 'the window');
  const [, wx, wy] = /Position: (\d+),(\d+)/.exec(execFileSync('xdotool', ['getwindowgeometry', id]).toString()).map(Number);

  await t.test('the menu bar has light labels on a dark bar', () => {
    const bar = levels(wx, wy, 240, 22);
    assert.ok(bar.mean < 0.3, `menu bar mean ${bar.mean}`);
    assert.ok(bar.max > 0.75, `menu bar labels ${bar.max}`);
  });

  await t.test('a drop-down list opens as a dark pop-up', async () => {
    // Step 2's grouping list, shown without a folder for the test.
    const r = await app.run(`
      document.querySelectorAll('.pane').forEach(p => p.classList.toggle('active', p.dataset.pane === '2'));
      const b = $('#groupBy').getBoundingClientRect();
      return { x: b.x, y: b.y, w: b.width, h: b.height, top: window.outerHeight - window.innerHeight };`);
    const sx = Math.round(wx + r.x + r.w / 2), sy = Math.round(wy + r.top + r.y + r.h / 2);
    execFileSync('xdotool', ['mousemove', String(sx), String(sy), 'click', '1']);
    await sleep(1000);
    // The pop-up lists five choices below the field.
    const list = levels(Math.round(wx + r.x + 4), Math.round(wy + r.top + r.y + r.h + 4), Math.round(r.w - 8), 100);
    execFileSync('xdotool', ['key', 'Escape']);
    assert.ok(list.mean < 0.35, `pop-up mean ${list.mean}`);
    assert.ok(list.max > 0.75, `pop-up labels ${list.max}`);
  });
});
