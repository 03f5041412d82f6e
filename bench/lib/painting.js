// The engine's floor for frame gaps on this machine at this moment: a script for the page that
// does nothing but change one element's text every frame for ms milliseconds, and returns the
// longest gap between its frames. text: an expression of n, the frame's number.
function paintingPage(selector, ms, text = 'String(n)') {
  return `
  const el = document.querySelector(${JSON.stringify(selector)});
  const f = [], t0 = performance.now();
  let n = 0;
  await new Promise(res => {
    const tick = () => {
      f.push(performance.now());
      el.textContent = ${text};
      n++;
      if (performance.now() - t0 < ${ms}) requestAnimationFrame(tick); else res();
    };
    requestAnimationFrame(tick);
  });
  el.textContent = '';
  let g = 0;
  for (let i = 1; i < f.length; i++) g = Math.max(g, f[i] - f[i - 1]);
  return g;`;
}

module.exports = { paintingPage };
