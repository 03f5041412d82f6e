// The file commands that the page's own process answers without a trip through the window: it
// must see the host's files, keep the window's checks and texts, and place reads of any size.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { startApp, tempDir, descendants } = require('./harness');
const { snapshot } = require('./footage');

test('file commands answered in the page process', async (t) => {
  const root = tempDir('vantrel-route-');
  const card = path.join(root, 'CARD');
  fs.mkdirSync(card);
  const big = path.join(card, 'C0001.MP4');
  const bytes = crypto.randomBytes(20 * 1024 * 1024 + 123);  // read in several parts
  fs.writeFileSync(big, bytes);
  const before = snapshot(card);

  const app = await startApp();
  t.after(() => app.stop());

  await t.test('the web process is not sandboxed away from the files', async () => {
    const web = descendants(app.driverPid).filter((p) => p.name.startsWith('WebKitWebProces'));
    assert.ok(web.length > 0, 'no web process found');
    const ours = fs.readlinkSync('/proc/self/ns/mnt');
    for (const p of web) {
      assert.equal(fs.readlinkSync(`/proc/${p.pid}/ns/mnt`), ours, `web process ${p.pid} has its own file system view`);
      assert.equal(fs.readlinkSync(`/proc/${p.pid}/root`), '/');
    }
    // And it works on a folder made just now: it reads one and writes into another.
    const fresh = tempDir('vantrel-fresh-');
    fs.writeFileSync(path.join(fresh, 'a.bin'), 'fresh bytes');
    const r = await app.run(`
      const b = await vantrelHost.invoke('read_range', { path: args[0] + '/a.bin', start: 0, len: 64 });
      const how = await vantrelHost.invoke('export_file', { src: args[0] + '/a.bin', destDir: args[0] + '/out', name: 'b.bin', mode: 'copy' });
      return [new TextDecoder().decode(b), how];`, fresh);
    assert.deepEqual(r, ['fresh bytes', 'copied']);
    assert.equal(fs.readFileSync(path.join(fresh, 'out/b.bin'), 'utf8'), 'fresh bytes');
  });

  await t.test('reads of every size arrive whole, many at a time', async () => {
    const size = bytes.length;
    // Small ones are read at once, large ones by workers in parts; past the end gives an empty buffer.
    const ranges = [[0, size], [0, 16], [65535, 2], [1 << 20, 1 << 20], [size - 10, 512 * 1024], [size, 4],
                    [size + 1, 4], [1e15, 4], [0, 1e15], [123, 70000], [5, 0]];
    const r = await app.run(`
      const out = await Promise.all(args[1].map(([start, len]) => vantrelHost.invoke('read_range', { path: args[0], start, len })));
      const digests = [];
      for (const b of out) digests.push([b instanceof ArrayBuffer, b.byteLength, Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', b)))]);
      return digests;`, big, ranges);
    assert.equal(r.length, ranges.length);
    ranges.forEach(([start, len], i) => {
      const slice = bytes.subarray(Math.min(start, size), Math.min(start + len, size));
      assert.deepEqual(r[i].slice(0, 2), [true, slice.length], `read ${start}+${len}`);
      assert.deepEqual(Buffer.from(r[i][2]), crypto.createHash('sha256').update(slice).digest(), `bytes of ${start}+${len}`);
    });
  });

  await t.test('each file command keeps the window\'s refusals and failure texts', async () => {
    const r = await app.run(`
      const fail = (p) => p.then((v) => 'resolved: ' + JSON.stringify(v), (e) => e);
      const p = args[0];
      return {
        noKey: [await fail(vantrelHost.test.callWithoutKey('read_range', { path: p, start: 0, len: 4 })),
                await fail(vantrelHost.test.callWithoutKey('path_exists', { path: '/' })),
                await fail(vantrelHost.test.callWithoutKey('export_file', { src: p, destDir: args[1], name: 'x', mode: 'link' }))],
        wrongKey: await fail(vantrelHost._send({ route: 'invoke', key: 'not-the-key', cmd: 'read_range', args: { path: p, start: 0, len: 4 } })),
        args: [await fail(vantrelHost.invoke('read_range', { path: p, start: 0 })),
               await fail(vantrelHost.invoke('read_range', { path: p, start: 1.5, len: 4 })),
               await fail(vantrelHost.invoke('export_file', { src: p, destDir: args[1], name: 'x' })),
               await fail(vantrelHost.invoke('path_exists', {}))],
        os: [await fail(vantrelHost.invoke('read_range', { path: p + '.missing', start: 0, len: 4 })),
             await fail(vantrelHost.invoke('read_range', { path: p + '.missing', start: 0, len: 1 << 20 })),
             await fail(vantrelHost.invoke('read_range', { path: args[1], start: 0, len: 4 })),
             await fail(vantrelHost.invoke('export_file', { src: p + '.missing', destDir: args[1], name: 'x', mode: 'copy' }))],
      };`, big, path.join(root, 'out'));
    const noKey = "call refused: it did not carry this window's bridge key";
    assert.deepEqual(r.noKey, [noKey, noKey, noKey]);
    assert.equal(r.wrongKey, noKey);
    assert.match(r.args[0], /^invalid args `len` for command `read_range`: /);
    assert.match(r.args[1], /^invalid args `start` for command `read_range`: .*1\.5/);
    assert.match(r.args[2], /^invalid args `mode` for command `export_file`: /);
    assert.match(r.args[3], /^invalid args `path` for command `path_exists`: /);
    assert.deepEqual(r.os, ['No such file or directory (os error 2)', 'No such file or directory (os error 2)',
                            'No such file or directory (os error 2)', 'No such file or directory (os error 2)']);
    assert.equal(fs.existsSync(path.join(root, 'out', 'x')), false);
  });

  await t.test('a page that is not the app\'s own is refused every host command', async () => {
    await app.driver.get('about:blank');
    const r = await app.run(`
      if (!window.vantrelHost) return 'no bridge';
      const fail = (p) => p.then((v) => 'resolved: ' + JSON.stringify(v), (e) => e);
      return [await fail(vantrelHost.invoke('read_range', { path: args[0], start: 0, len: 4 })),
              await fail(vantrelHost.invoke('read_range', { path: args[0], start: 0, len: 1 << 20 })),
              await fail(vantrelHost.invoke('path_exists', { path: '/' })),
              await fail(vantrelHost.invoke('export_file', { src: args[0], destDir: args[1], name: 'x', mode: 'link' })),
              await fail(vantrelHost.invoke('scan_folder', { path: args[1] })),
              location.href];`, big, root);
    const refused = "call refused: host commands are only for the app's own page";
    assert.deepEqual(r, [refused, refused, refused, refused, refused, 'about:blank']);
    assert.equal(fs.existsSync(path.join(root, 'x')), false);
    await app.driver.get('app://localhost/index.html');
    assert.equal(await app.run(`return await vantrelHost.invoke('path_exists', { path: args[0] })`, card), true);
  });

  await t.test('write_text in the page process: refused without the key or from another page, written whole', async () => {
    const out = path.join(root, 'plan');
    fs.mkdirSync(out);
    const target = path.join(out, 'posting-plan.csv');
    const refusals = async () => app.run(`
      const fail = (p) => p.then((v) => 'resolved: ' + JSON.stringify(v), (e) => e);
      return [await fail(vantrelHost.test ? vantrelHost.test.callWithoutKey('write_text', { path: args[0], contents: 'x' }) : Promise.reject('no test hooks')),
              await fail(vantrelHost.invoke('write_text', { path: args[0], contents: 'x' }))];`, target);
    const noKey = "call refused: it did not carry this window's bridge key";
    const r = await refusals();
    assert.equal(r[0], noKey);
    assert.equal(r[1], 'resolved: null');
    assert.equal(fs.readFileSync(target, 'utf8'), 'x');
    await app.driver.get('about:blank');
    const other = await app.run(`
      if (!window.vantrelHost) return 'no bridge';
      return vantrelHost.invoke('write_text', { path: args[0], contents: 'from elsewhere' }).then(() => 'written', (e) => e);`, target);
    assert.equal(other, "call refused: host commands are only for the app's own page");
    await app.driver.get('app://localhost/index.html');
    assert.equal(fs.readFileSync(target, 'utf8'), 'x');
    // A second write replaces the first through a temporary name; nothing else is left behind.
    const csv = '"Post","Date"\n"1","2026-01-02"\n'.repeat(2000);
    assert.equal(await app.run(`return await vantrelHost.invoke('write_text', { path: args[0], contents: args[1], root: args[2] })`, target, csv, root), null);
    assert.equal(fs.readFileSync(target, 'utf8'), csv);
    assert.deepEqual(fs.readdirSync(out), ['posting-plan.csv']);
  });

  await t.test('the footage is unchanged', () => {
    assert.deepEqual(snapshot(card), before);
  });
});
