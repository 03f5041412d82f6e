// What a person would see as broken in the page as it is drawn: controls that overlap, stick out
// of the column that holds them or cut their own text, columns that scroll sideways, a status
// line outside its box. Shared by the browser and the app layout tests.

// Runs in the page and refers to nothing outside itself (the app tests send its source text).
// Gives the problems as text, an empty list when there are none.
function layoutProblems() {
  const problems = [];
  const label = (el) => {
    if (el === document.documentElement) return 'the window';
    const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    const name = el.id ? '#' + el.id : el.tagName.toLowerCase() + cls;
    const text = (el.getAttribute('aria-label') || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 32);
    return text ? `${name} "${text}"` : name;
  };
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const px = (v) => Math.round(v * 10) / 10;

  // Columns and panels that scroll sideways, and the page itself.
  for (const el of document.querySelectorAll('*')) {
    if (!shown(el)) continue;
    const x = getComputedStyle(el).overflowX;
    if ((x === 'auto' || x === 'scroll') && el.scrollWidth > el.clientWidth + 1) {
      problems.push(`${label(el)} scrolls sideways by ${el.scrollWidth - el.clientWidth}px`);
    }
  }
  if (document.documentElement.scrollWidth > innerWidth + 1) problems.push('the page scrolls sideways');

  // The inside of every ancestor that cuts off what overflows it, the window last.
  const clipsOf = (el) => {
    const out = [];
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const r = a.getBoundingClientRect();
      const left = r.left + a.clientLeft, top = r.top + a.clientTop;
      out.push({ el: a, left, top, right: left + a.clientWidth, bottom: top + a.clientHeight });
    }
    out.push({ el: document.documentElement, left: 0, top: 0, right: innerWidth, bottom: innerHeight });
    return out;
  };

  const selector = 'button, input, select, label.check, .ph .actions label, .tabs, #status, #stepper svg, .brand';
  const boxes = [];
  for (const el of document.querySelectorAll(selector)) {
    if (!shown(el) || el.type === 'hidden') continue;
    const r = el.getBoundingClientRect();
    const clips = clipsOf(el);
    // What of it is on screen; a control scrolled out of its column is not looked at.
    const vis = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (const c of clips) {
      vis.left = Math.max(vis.left, c.left); vis.top = Math.max(vis.top, c.top);
      vis.right = Math.min(vis.right, c.right); vis.bottom = Math.min(vis.bottom, c.bottom);
    }
    if (vis.right - vis.left < 1 || vis.bottom - vis.top < 1) continue;
    // Columns scroll up and down, never sideways: nothing may reach past their sides.
    for (const c of clips) {
      const out = Math.max(c.left - r.left, r.right - c.right);
      if (out > 0.5) problems.push(`${label(el)} sticks out of ${label(c.el).slice(0, 40)} by ${px(out)}px`);
    }
    boxes.push({ el, vis });
  }

  // No two controls drawn over each other (a control and what it holds aside).
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i], b = boxes[j];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.vis.right, b.vis.right) - Math.max(a.vis.left, b.vis.left);
      const h = Math.min(a.vis.bottom, b.vis.bottom) - Math.max(a.vis.top, b.vis.top);
      if (w > 1 && h > 1) problems.push(`${label(a.el)} and ${label(b.el)} overlap by ${px(w)} × ${px(h)}px`);
    }
  }

  // Text cut inside its own control: a button's, and every choice a list can show.
  const ctx = document.createElement('canvas').getContext('2d');
  for (const { el } of boxes) {
    if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) {
      problems.push(`${label(el)} runs ${el.scrollWidth - el.clientWidth}px out of its button`);
    }
    if (el.tagName !== 'SELECT') continue;
    const cs = getComputedStyle(el);
    ctx.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    for (const o of el.options) {
      const w = ctx.measureText(o.text).width;
      if (w > room + 0.5) problems.push(`#${el.id} cuts "${o.text}": ${px(w)}px of text in ${px(room)}px`);
    }
  }

  // The status line stays inside the header, and its whole text is at hand.
  const status = document.getElementById('status');
  const s = status.getBoundingClientRect(), top = document.querySelector('.top').getBoundingClientRect();
  if (status.textContent && (s.top < top.top - 0.5 || s.bottom > top.bottom + 0.5 || s.left < top.left - 0.5 || s.right > top.right + 0.5)) {
    problems.push(`the status line reaches out of the header (${px(s.top)}..${px(s.bottom)} in ${px(top.top)}..${px(top.bottom)})`);
  }
  const cs = getComputedStyle(status);
  if (cs.overflowY === 'visible' && status.scrollHeight > status.clientHeight + 1) {
    problems.push(`the status text runs ${status.scrollHeight - status.clientHeight}px out of its box, over what is below`);
  }
  if (cs.overflowX === 'visible' && status.scrollWidth > status.clientWidth + 1) {
    problems.push(`the status text runs ${status.scrollWidth - status.clientWidth}px out of its box, over what is beside it`);
  }
  if (status.title !== status.textContent) problems.push('the status line\'s title is not its whole text');
  return problems;
}

// A status line as long as a failed save into a deep folder.
const LONG_STATUS = "Couldn't save the plan: /home/someone/Videos/2026/Summer trip to the coast/Day 3 - harbour" +
  '/exports/plans/working copies/plan-final-final-2.csv: Permission denied (the folder belongs to another user ' +
  'and cannot be written)';

module.exports = { layoutProblems, LONG_STATUS };
