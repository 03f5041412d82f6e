// Folders dropped on the window (desktop app, through a stand-in for its bridge) and on the library column.
const { test, expect } = require('@playwright/test');

// Runs in the page before its script: a bridge that records invokes and hands out the window's event handlers.
function fakeHost() {
  window.hostCalls = [];
  window.hostHandlers = {};
  window.folders = new Set(['/Users/ana/Trip', '/Users/ana/Other', '/Volumes/SD/DCIM']);
  window.vantrelHost = {
    invoke: async (cmd, args) => {
      hostCalls.push([cmd, args]);
      if (cmd === 'path_exists') return folders.has(args.path);
      return null;
    },
    mediaUrl: p => 'media://localhost/' + encodeURIComponent(p),
    dialog: { open: async () => null },
    event: {
      listen: async (name, handler) => { hostHandlers[name] = handler; return () => {}; },
    },
  };
}

// Fire a window event as the shell would, then let the page's async handler finish.
const fire = (page, name, payload) => page.evaluate(async ([name, payload]) => {
  await hostHandlers[name]({ event: name, id: 1, payload });
}, [name, payload]);

test.describe('desktop window drops', () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(fakeHost);
    await page.goto('/index.html');
    await page.evaluate(() => {
      window.loaded = [];
      window.loadFolderPath = p => loaded.push(p);
    });
  });

  test('listens to the three window drag events', async ({ page }) => {
    expect(await page.evaluate(() => Object.keys(hostHandlers).sort()))
      .toEqual(['window:drag-drop', 'window:drag-enter', 'window:drag-leave']);
  });

  test('a drag over the window marks the drop zone, leaving or dropping clears it', async ({ page }) => {
    const over = () => page.evaluate(() => $('#drop').classList.contains('over'));
    await fire(page, 'window:drag-enter', { paths: ['/Users/ana/Trip'] });
    expect(await over()).toBe(true);
    await fire(page, 'window:drag-leave', null);
    expect(await over()).toBe(false);
    await fire(page, 'window:drag-enter', { paths: ['/Users/ana/Trip'] });
    await fire(page, 'window:drag-drop', { paths: ['/Users/ana/Trip'] });
    expect(await over()).toBe(false);
  });

  test('of three dropped folders only the first is asked about and loaded', async ({ page }) => {
    await fire(page, 'window:drag-drop', { paths: ['/Users/ana/Trip', '/Users/ana/Other', '/Volumes/SD/DCIM'] });
    expect(await page.evaluate(() => [hostCalls, loaded])).toEqual([
      [['path_exists', { path: '/Users/ana/Trip' }]],
      ['/Users/ana/Trip'],
    ]);
  });

  for (const [what, path] of [['a single file', '/Users/ana/Trip/clip.mp4'], ['a missing path', '/nowhere']]) {
    test(`dropping ${what} loads nothing and says so`, async ({ page }) => {
      await page.evaluate(() => status('Loaded 3 videos and 2 photos'));
      await fire(page, 'window:drag-drop', { paths: [path] });
      expect(await page.evaluate(() => [hostCalls, loaded])).toEqual([[['path_exists', { path }]], []]);
      await expect(page.locator('#status')).toHaveText('Drop a folder of footage, not a single file.');
    });
  }

  test('a drop with no paths does nothing', async ({ page }) => {
    await fire(page, 'window:drag-drop', { paths: [] });
    await fire(page, 'window:drag-drop', {});
    expect(await page.evaluate(() => [hostCalls, loaded, $('#status').textContent])).toEqual([[], [], '']);
  });

  test('once the library is drawn, drags change nothing visible and drops still load', async ({ page }) => {
    await page.evaluate(() => { $('#library').innerHTML = '<div class="day">tiles</div>'; });
    const errors = [];
    page.on('pageerror', e => errors.push(String(e)));
    await fire(page, 'window:drag-enter', { paths: ['/Users/ana/Other'] });
    await fire(page, 'window:drag-drop', { paths: ['/Users/ana/Other'] });
    expect(await page.evaluate(() => [loaded, $('#library').innerHTML])).toEqual([['/Users/ana/Other'], '<div class="day">tiles</div>']);
    expect(errors).toEqual([]);
  });
});

test.describe('drops on the library column', () => {
  test.beforeEach(async ({ page }) => {
    await page.goto('/index.html');
    await page.evaluate(() => {
      window.calls = [];
      window.walk = async (dir, prefix, out) => {
        calls.push(['walk', dir.name, prefix, out.length]);
        out.push({ path: prefix + 'a.mp4' });
      };
      window.loadFiles = async entries => { calls.push(['loadFiles', entries]); };
      // A drop event carrying stand-ins for the dropped items.
      window.dropItems = async items => {
        const ev = new Event('drop', { bubbles: true, cancelable: true });
        Object.defineProperty(ev, 'dataTransfer', { value: { items } });
        $('#drop').dispatchEvent(ev);
        await new Promise(r => setTimeout(r, 0));
        await new Promise(r => setTimeout(r, 0));
        return ev.defaultPrevented;
      };
    });
  });

  test('drag over marks the zone and allows the drop; leaving the column clears it, moving inside does not', async ({ page }) => {
    const r = await page.evaluate(() => {
      const drop = $('#drop'), out = [];
      const allowed = !drop.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true }));
      out.push(allowed, drop.classList.contains('over'));
      drop.dispatchEvent(new DragEvent('dragleave', { bubbles: true, relatedTarget: drop.querySelector('button') }));
      out.push(drop.classList.contains('over'));
      drop.dispatchEvent(new DragEvent('dragleave', { bubbles: true, relatedTarget: $('.rail') }));
      out.push(drop.classList.contains('over'));
      return out;
    });
    expect(r).toEqual([true, true, true, false]);
  });

  const needsChrome = 'Dropping folders needs Chrome or Edge. Use Choose folder instead.';
  const cases = [
    { name: 'no item of the kind file', items: 'strings', status: needsChrome },
    { name: 'no folder handles in this browser', items: 'nohandle', status: needsChrome },
    { name: 'no handle given', items: 'nullhandle', status: needsChrome },
    { name: 'a single file', items: 'file', status: 'Drop a folder, not a single file.' },
    { name: 'a handle that cannot be fetched', items: 'fails', status: "That folder couldn't be opened: The object can not be found here." },
  ];
  for (const c of cases) {
    test(`library drop with ${c.name}`, async ({ page }) => {
      const prevented = await page.evaluate(async kind => {
        const make = {
          strings: [{ kind: 'string', getAsFileSystemHandle: async () => ({ kind: 'directory', name: 'X' }) }],
          nohandle: [{ kind: 'file' }],
          nullhandle: [{ kind: 'file', getAsFileSystemHandle: async () => null }],
          file: [{ kind: 'file', getAsFileSystemHandle: async () => ({ kind: 'file', name: 'a.mp4' }) }],
          fails: [{ kind: 'file', getAsFileSystemHandle: async () => { throw new DOMException('The object can not be found here.', 'NotFoundError'); } }],
        }[kind];
        $('#drop').classList.add('over');
        return dropItems(make);
      }, c.items);
      expect(prevented).toBe(true);
      await expect(page.locator('#status')).toHaveText(c.status);
      expect(await page.evaluate(() => [calls, $('#drop').classList.contains('over')])).toEqual([[], false]);
    });
  }

  test('dropping a folder walks it under its own name and loads what was found', async ({ page }) => {
    await page.evaluate(() => dropItems([
      { kind: 'string' },
      { kind: 'file', getAsFileSystemHandle: async () => ({ kind: 'directory', name: 'Trip' }) },
      { kind: 'file', getAsFileSystemHandle: async () => ({ kind: 'directory', name: 'Second' }) },
    ]));
    expect(await page.evaluate(() => calls)).toEqual([
      ['walk', 'Trip', 'Trip/', 0],
      ['loadFiles', [{ path: 'Trip/a.mp4' }]],
    ]);
    await expect(page.locator('#status')).toHaveText('Finding videos and photos…');
  });

  test('a failure while walking or loading is reported with its message', async ({ page }) => {
    await page.evaluate(() => {
      window.loadFiles = async () => { throw new Error('read failed'); };
      return dropItems([{ kind: 'file', getAsFileSystemHandle: async () => ({ kind: 'directory', name: 'Trip' }) }]);
    });
    await expect(page.locator('#status')).toHaveText("That folder couldn't be opened: read failed");
  });
});

test.describe('drops outside the library column', () => {
  // A dragover and a drop carrying a file (or, for a drag inside the page, only text) on the
  // element that the selector finds: whether each was refused, and the drop effect left for the
  // drag, which the browser offers as "copy" for files from outside.
  const drag = (page, selector, withFile) => page.evaluate(([selector, withFile]) => {
    const dt = { types: withFile ? ['Files'] : ['text/plain'], items: [], dropEffect: 'copy' };
    const send = type => {
      const ev = new Event(type, { bubbles: true, cancelable: true });
      Object.defineProperty(ev, 'dataTransfer', { value: dt });
      document.querySelector(selector).dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    const over = send('dragover');
    const effect = dt.dropEffect;
    return { over, effect, drop: send('drop') };
  }, [selector, withFile]);

  test('a file over the rail, the header, the posts column or a pane is refused and opens nothing', async ({ page }) => {
    await page.goto('/index.html');
    await page.evaluate(() => { window.walked = 0; window.walk = async () => { walked++; }; });
    for (const selector of ['.rail', '#openBtn', '.top', '#stepper', '#postsPanel', 'body']) {
      expect(await drag(page, selector, true), selector).toEqual({ over: true, effect: 'none', drop: true });
    }
    expect(await page.evaluate(() => [walked, $('#status').textContent, location.pathname]))
      .toEqual([0, '', '/index.html']);
  });

  test('the library column keeps its own handling, and drags inside the page carry on as before', async ({ page }) => {
    await page.goto('/index.html');
    // The column still allows the drop and marks its zone.
    const onLibrary = await drag(page, '#drop', true);
    expect(onLibrary.over).toBe(true);
    expect(onLibrary.effect).toBe('copy');
    expect(onLibrary.drop).toBe(true);
    // A drag that carries no file (a calendar chip) is not touched outside the column.
    expect(await drag(page, '.rail', false)).toEqual({ over: false, effect: 'copy', drop: false });
  });
});
