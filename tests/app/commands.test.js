// The eight host commands called through the real bridge of the real window.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { startApp, waitFor, tempDir, openerStandIn } = require('./harness');
const { snapshot } = require('./footage');

test('host commands through the bridge', async (t) => {
  const root = tempDir('vantrel-cmd-');
  const card = path.join(root, 'CARD');
  fs.mkdirSync(path.join(card, 'DCIM/100MSDCF'), { recursive: true });
  fs.mkdirSync(path.join(card, '.hidden'));
  const clip = path.join(card, 'DCIM/100MSDCF/C0001.MP4');
  fs.writeFileSync(clip, Buffer.from([...Array(256).keys()]));
  fs.writeFileSync(path.join(card, 'notes.txt'), 'not media');
  fs.writeFileSync(path.join(card, '.hidden/x.mp4'), 'hidden');
  fs.utimesSync(clip, 1_000_000, 1_000_000.5);
  const before = snapshot(card);

  const { env, opened } = openerStandIn(root);
  const app = await startApp({ env });
  t.after(() => app.stop());

  await t.test('scan_folder lists the media with the JSON the page expects', async () => {
    const r = await app.run(`
      const list = await vantrelHost.invoke('scan_folder', { path: ${JSON.stringify(card)} });
      let notFolder;
      try { await vantrelHost.invoke('scan_folder', { path: ${JSON.stringify(clip)} }); } catch (e) { notFolder = e; }
      return { list, notFolder };`);
    assert.deepEqual(r.list, [{ path: clip, rel: 'CARD/DCIM/100MSDCF/C0001.MP4', name: 'C0001.MP4', size: 256, mtime: 1_000_000_500 }]);
    assert.equal(r.notFolder, "That isn't a folder. Choose or drop a folder of footage.");
  });

  // Over 2 MiB: the page reads such a reply a part at a time, each part cut between entries; some
  // names hold what a cut must not fall inside.
  await t.test('a scan whose reply is too long to ride in the message arrives whole', async () => {
    const many = path.join(root, 'MANY');
    fs.mkdirSync(many);
    const names = [];
    for (let i = 0; i < 8000; i++) {
      const odd = i % 7 === 0 ? ' [a], {b} "c",' : '';
      names.push(`Clip ${String(i).padStart(4, '0')} – Küste ${'x'.repeat(60)}${odd}.mp4`);
    }
    for (const n of names) fs.writeFileSync(path.join(many, n), '');
    const r = await app.run(`
      const list = await vantrelHost.invoke('scan_folder', { path: args[0] });
      return { count: list.length, text: JSON.stringify(list).length, names: list.map((e) => e.name).sort(),
               rels: list.every((e) => e.rel === 'MANY/' + e.name && e.path === args[0] + '/' + e.name && e.size === 0) };`, many);
    assert.equal(r.count, names.length);
    assert.ok(r.text > 2 * 1024 * 1024, `a reply of ${r.text} bytes`);
    assert.deepEqual(r.names, names.slice().sort());
    assert.equal(r.rels, true);
  });

  await t.test('read_range reaches the page as an ArrayBuffer; errors as plain text', async () => {
    const r = await app.run(`
      const a = await vantrelHost.invoke('read_range', { path: ${JSON.stringify(clip)}, start: 250, len: 100 });
      const empty = await vantrelHost.invoke('read_range', { path: ${JSON.stringify(clip)}, start: 0, len: 0 });
      const errors = [];
      for (const args of [{ path: '/no/such/file', start: 0, len: 4 }, { path: ${JSON.stringify(card)}, start: 0, len: 4 },
                          { path: ${JSON.stringify(clip)}, start: -1, len: 4 }, { path: ${JSON.stringify(clip)}, start: 0 }]) {
        try { await vantrelHost.invoke('read_range', args); errors.push('resolved'); } catch (e) { errors.push(e); }
      }
      return { isBuffer: a instanceof ArrayBuffer, bytes: Array.from(new Uint8Array(a)), emptyIsBuffer: empty instanceof ArrayBuffer,
               emptyLength: empty.byteLength, errors, errorTypes: errors.map((e) => typeof e) };`);
    assert.equal(r.isBuffer, true);
    assert.deepEqual(r.bytes, [250, 251, 252, 253, 254, 255]);
    assert.equal(r.emptyIsBuffer, true);
    assert.equal(r.emptyLength, 0);
    assert.deepEqual(r.errorTypes, ['string', 'string', 'string', 'string']);
    assert.equal(r.errors[0], 'No such file or directory (os error 2)');
    assert.equal(r.errors[1], 'Is a directory (os error 21)');
    assert.match(r.errors[2], /read_range/);
    assert.match(r.errors[2], /start/);
    assert.match(r.errors[3], /len/);
  });

  await t.test('export_file links or copies, write_text, make_dir, path_exists, test_log', async () => {
    const out = path.join(root, 'export');
    const r = await app.run(`
      const inv = (c, a) => vantrelHost.invoke(c, a);
      const linked = await inv('export_file', { src: ${JSON.stringify(clip)}, destDir: ${JSON.stringify(out + '/Post 01 - 2026-01-02')}, name: '01 C0001.MP4', mode: 'link' });
      const copied = await inv('export_file', { src: ${JSON.stringify(clip)}, destDir: ${JSON.stringify(out + '/Post 02 - 2026-01-04')}, name: '01 C0001.MP4', mode: 'copy' });
      let folderSrc;
      try { await inv('export_file', { src: ${JSON.stringify(card)}, destDir: ${JSON.stringify(out)}, name: 'x', mode: 'copy' }); } catch (e) { folderSrc = e; }
      const written = await inv('write_text', { path: ${JSON.stringify(out + '/plan/posting-plan.csv')}, contents: '"Post","Date"\\n"1","2026-01-02"' });
      const made = await inv('make_dir', { path: ${JSON.stringify(out + '/a/b/c')} });
      const exists = [await inv('path_exists', { path: ${JSON.stringify(out + '/a/b/c')} }),
                      await inv('path_exists', { path: ${JSON.stringify(clip)} }),
                      await inv('path_exists', { path: '/no/such' })];
      const logged = await inv('test_log', { msg: 'hello' });
      let noMsg;
      try { await inv('test_log', {}); } catch (e) { noMsg = e; }
      return { linked, copied, folderSrc, written, made, exists, logged, noMsg };`);
    assert.equal(r.linked, 'linked');
    assert.equal(r.copied, 'copied');
    assert.equal(r.folderSrc, 'the source path is neither a regular file nor a symlink to a regular file');
    assert.equal(r.written, null);
    assert.equal(r.made, null);
    assert.deepEqual(r.exists, [true, false, false]);
    assert.equal(r.logged, null);
    assert.match(r.noMsg, /msg/);
    const src = fs.statSync(clip);
    const link = fs.statSync(path.join(out, 'Post 01 - 2026-01-02/01 C0001.MP4'));
    const copy = fs.statSync(path.join(out, 'Post 02 - 2026-01-04/01 C0001.MP4'));
    assert.equal(link.ino, src.ino);
    assert.equal(src.nlink, 2);
    assert.notEqual(copy.ino, src.ino);
    assert.deepEqual(fs.readFileSync(path.join(out, 'Post 02 - 2026-01-04/01 C0001.MP4')), fs.readFileSync(clip));
    assert.equal(fs.readFileSync(path.join(out, 'plan/posting-plan.csv'), 'utf8'), '"Post","Date"\n"1","2026-01-02"');
  });

  await t.test('open_folder starts the desktop opener and does not wait for it', async () => {
    const r = await app.run(`return await vantrelHost.invoke('open_folder', { path: ${JSON.stringify(card + '/DCIM')} })`);
    assert.equal(r, null);
    const got = await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8'), 'the opener');
    assert.equal(got, `${card}/DCIM\n`);
  });

  await t.test('the footage is byte- and time-identical afterwards', () => {
    assert.deepEqual(snapshot(card), before);
  });
});
