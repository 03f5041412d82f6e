// The real window: size and title, the bridge, dialogs, access rules, storage, the page itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { startApp, waitFor, ROOT } = require('./harness');

function xwindow(title) {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).toString().trim().split('\n');
  return ids[0];
}

test('the window, the bridge and the page', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());

  await t.test('opens at 1440 x 900 titled Vantrel and keeps its minimum size', async () => {
    const id = await waitFor(() => xwindow('Vantrel'), 'the window');
    const geom = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
    assert.match(geom, /Geometry: 1440x900/);
    const name = execFileSync('xprop', ['-id', id, '_NET_WM_NAME']).toString();
    assert.match(name, /"Vantrel"/);
    await app.driver.manage().window().setRect({ width: 600, height: 400 });
    const small = await waitFor(async () => {
      const g = execFileSync('xdotool', ['getwindowgeometry', id]).toString();
      return /Geometry: (\d+)x(\d+)/.exec(g);
    }, 'geometry');
    assert.ok(Number(small[1]) >= 1024 && Number(small[2]) >= 640, `shrunk to ${small[1]}x${small[2]}`);
    await app.driver.manage().window().setRect({ width: 1440, height: 900 });
  });

  await t.test('the page finds the host bridge as a global object', async () => {
    const kind = await app.run(`return [typeof window.vantrelHost, typeof vantrelHost.invoke,
      typeof vantrelHost.dialog.open, typeof vantrelHost.event.listen, typeof vantrelHost.mediaUrl]`);
    assert.deepEqual(kind, ['object', 'function', 'function', 'function', 'function']);
  });

  await t.test('index.html served to the web view is byte for byte the source file', async () => {
    const served = await app.run(`const r = await fetch('/index.html');
      return Array.from(new Uint8Array(await r.arrayBuffer()))`);
    assert.deepEqual(Buffer.from(served), fs.readFileSync(path.join(ROOT, 'src/index.html')));
    const missing = await app.run(`try { await fetch('/nothing.html'); return 'served'; } catch (e) { return 'failed'; }`);
    assert.equal(missing, 'failed');
  });

  await t.test('confirm answers with a promise settled by the box; alert returns at once', async () => {
    const answers = await app.run(`
      await vantrelHost.test.queueDialogAnswer('ok');
      const p1 = confirm('Replace the plan?');
      const isPromise = p1 instanceof Promise;
      const ok = await p1;
      await vantrelHost.test.queueDialogAnswer('cancel');
      const cancel = await confirm('Replace the plan?');
      return [isPromise, ok, cancel];`);
    assert.deepEqual(answers, [true, true, false]);
    // No answer queued: a real message box opens, and alert has returned before it is closed.
    const returned = await app.run(`const before = Date.now(); const r = alert('Hello'); return r === undefined;`);
    assert.equal(returned, true);
    const box = await waitFor(() => {
      try { return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Vantrel$']).toString().trim().split('\n').length > 1; } catch (_) { return false; }
    }, 'the message box');
    assert.ok(box);
    execFileSync('xdotool', ['key', '--clearmodifiers', 'Escape']);
  });

  await t.test('prompt stays the web view own', async () => {
    const src = await app.run(`return String(window.prompt).includes('[native code]')`);
    assert.equal(src, true);
  });

  await t.test('the dialog and event commands succeed; commands outside the grant are refused', async () => {
    const r = await app.run(`
      await vantrelHost.test.queueDialogAnswer('/tmp/picked');
      const picked = await vantrelHost.dialog.open({ directory: true, title: 'Choose your footage folder' });
      await vantrelHost.test.queueDialogAnswer(['/a', '/b']);
      const many = await vantrelHost.dialog.open({ directory: true, multiple: true });
      await vantrelHost.test.queueDialogAnswer(null);
      const none = await vantrelHost.dialog.open({ directory: true });
      const got = [];
      const unlisten = await vantrelHost.event.listen('ping', (e) => got.push(e.payload));
      await vantrelHost.event.emit('ping', { n: 1 });
      await vantrelHost.event.emitTo('main', 'ping', { n: 2 });
      await vantrelHost.event.emitTo('elsewhere', 'ping', { n: 3 });
      await new Promise((r) => setTimeout(r, 200));
      await unlisten();
      await vantrelHost.event.emit('ping', { n: 4 });
      await new Promise((r) => setTimeout(r, 200));
      let create, notOffered;
      try { await vantrelHost.call('window', 'create', { label: 'x' }); } catch (e) { create = e; }
      try { await vantrelHost.call('tray', 'new', {}); } catch (e) { notOffered = e; }
      const title = await vantrelHost.call('window', 'title');
      const version = await vantrelHost.call('application', 'version');
      return { picked, many, none, got, create, notOffered, title, version };`);
    assert.equal(r.picked, '/tmp/picked');
    assert.deepEqual(r.many, ['/a', '/b']);
    assert.equal(r.none, null);
    assert.deepEqual(r.got, [{ n: 1 }, { n: 2 }]);
    assert.equal(typeof r.create, 'string');
    assert.match(r.create, /window\.create not allowed/);
    assert.match(r.notOffered, /tray\.new is not offered/);
    assert.equal(r.title, 'Vantrel');
    assert.equal(r.version, '0.3.4');
  });

  await t.test('a call without the run key is refused, unknown host commands are named', async () => {
    const r = await app.run(`
      let nokey, unknown, cased;
      try { await vantrelHost.test.callWithoutKey('path_exists', { path: '/' }); } catch (e) { nokey = e; }
      try { await vantrelHost.invoke('no_such_command', {}); } catch (e) { unknown = e; }
      try { await vantrelHost.invoke('Path_exists', { path: '/' }); } catch (e) { cased = e; }
      return { nokey, unknown, cased };`);
    assert.match(r.nokey, /refused/);
    assert.match(r.unknown, /no_such_command/);
    assert.match(r.cased, /Path_exists/);
  });

  await t.test('files dropped on the window reach the page as window events', async () => {
    const r = await app.run(`
      const seen = [];
      await vantrelHost.event.listen('window:drag-enter', () => seen.push('enter'));
      await vantrelHost.event.listen('window:drag-drop', (e) => seen.push(e.payload.paths));
      await vantrelHost.test.drop(['/tmp/a folder', '/tmp/b']);
      await new Promise((r) => setTimeout(r, 300));
      return { seen, href: location.href };`);
    assert.deepEqual(r.seen, ['enter', ['/tmp/a folder', '/tmp/b']]);
    assert.equal(r.href, 'app://localhost/index.html');
  });
});

test('local storage and IndexedDB survive a restart', async (t) => {
  const first = await startApp();
  const home = first.home;
  try {
    await first.run(`
      localStorage.setItem('restart-check', 'kept');
      await new Promise((resolve, reject) => {
        const open = indexedDB.open('restart-db', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('s');
        open.onsuccess = () => {
          const tx = open.result.transaction('s', 'readwrite');
          tx.objectStore('s').put(new Blob(['blob body']), 'k');
          tx.oncomplete = () => { open.result.close(); resolve(); };
          tx.onerror = () => reject(tx.error);
        };
        open.onerror = () => reject(open.error);
      });`);
    // Quit normally (a kill right after setItem may lose it: storage is flushed lazily).
    await first.driver.close().catch(() => {});
  } finally {
    await first.stop();
  }
  const second = await startApp({ home });
  t.after(() => second.stop());
  const r = await second.run(`
    const item = localStorage.getItem('restart-check');
    const blobText = await new Promise((resolve, reject) => {
      const open = indexedDB.open('restart-db', 1);
      open.onsuccess = () => {
        const req = open.result.transaction('s').objectStore('s').get('k');
        req.onsuccess = () => req.result ? req.result.text().then(resolve) : resolve(null);
        req.onerror = () => reject(req.error);
      };
      open.onerror = () => reject(open.error);
    });
    return { item, blobText };`);
  assert.deepEqual(r, { item: 'kept', blobText: 'blob body' });
});
