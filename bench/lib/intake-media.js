// Builds a footage folder of N mixed items made by real encoders (ffmpeg, ImageMagick, exiftool,
// heif-enc): a few distinct sources, copied under camera-like names into 20 subfolders.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'], ...opts });

function sources(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const p = (n) => path.join(dir, n);
  const ff = (...a) => run('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...a]);
  const vid = ['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30', '-t', '3', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];
  if (!fs.existsSync(p('a.mp4'))) ff(...vid, '-metadata', 'creation_time=2026-03-14T09:00:00Z', '-movflags', '+faststart', p('a.mp4'));
  if (!fs.existsSync(p('b.mov'))) ff(...vid, '-metadata', 'creation_time=2026-03-14T11:00:00Z', p('b.mov'));
  if (!fs.existsSync(p('c.m4v'))) ff(...vid, p('c.m4v'));
  const jpg = (name, size, grad, tags) => {
    if (fs.existsSync(p(name))) return;
    run('convert', ['-size', size, `plasma:${grad}`, '-quality', '88', p(name)]);
    if (tags.length) run('exiftool', ['-q', '-overwrite_original', ...tags, p(name)]);
  };
  jpg('d.jpg', '2400x1600', 'red-blue', ['-DateTimeOriginal=2026:03:14 18:05:09', '-Make=SONY', '-Model=ILCE-7M4', '-Orientation#=1']);
  jpg('e.jpg', '2400x1600', 'green-yellow', ['-DateTimeOriginal=2026:03:15 07:10:00', '-Make=Apple', '-Model=iPhone 15', '-Orientation#=6']);
  jpg('f.jpg', '1600x1200', 'blue-white', []);
  if (!fs.existsSync(p('g.png'))) run('convert', ['-size', '800x600', 'gradient:white-black', p('g.png')]);
  if (!fs.existsSync(p('h.heic'))) run('heif-enc', ['-q', '50', '-o', p('h.heic'), p('e.jpg')]);
  if (!fs.existsSync(p('i.arw'))) {
    run('convert', ['-size', '320x240', 'gradient:green-yellow', '(', '-size', '640x480', 'gradient:blue-red', ')',
      '-define', 'tiff:rows-per-strip=4096', '-define', 'tiff:endian=msb', '-compress', 'none', p('i.tif')]);
    run('exiftool', ['-q', '-overwrite_original', '-Make=SONY', '-Model=ILCE-7M4', '-DateTimeOriginal=2026:03:16 06:00:00', p('i.tif')]);
    fs.renameSync(p('i.tif'), p('i.arw'));
  }
}

// The mix: source, share of the items, name pattern.
const MIX = [
  ['d.jpg', 0.30, (i) => `DSC${String(i).padStart(5, '0')}.JPG`],
  ['e.jpg', 0.12, (i) => `IMG_${String(i).padStart(4, '0')}.jpg`],
  ['f.jpg', 0.08, (i) => `photo_${i}.jpeg`],
  ['a.mp4', 0.18, (i) => `C${String(i).padStart(4, '0')}.MP4`],
  ['b.mov', 0.10, (i) => `MVI_${String(i).padStart(4, '0')}.MOV`],
  ['c.m4v', 0.04, (i) => `GH${String(i).padStart(6, '0')}.m4v`],
  ['g.png', 0.06, (i) => `screen_${i}.png`],
  ['h.heic', 0.06, (i) => `IMG_${String(i).padStart(4, '0')}.HEIC`],
  ['i.arw', 0.06, (i) => `_DSC${String(i).padStart(4, '0')}.ARW`],
];

function makeFolder(root, count) {
  const src = path.join(root, 'sources');
  sources(src);
  const folder = path.join(root, 'Footage');
  if (fs.existsSync(path.join(folder, '.complete-' + count))) return folder;
  fs.rmSync(folder, { recursive: true, force: true });
  let n = 0;
  const counts = MIX.map(([, share]) => Math.round(share * count));
  counts[0] += count - counts.reduce((a, b) => a + b, 0);
  MIX.forEach(([file, , name], k) => {
    for (let j = 0; j < counts[k]; j++, n++) {
      const sub = path.join(folder, `card${String(n % 20).padStart(2, '0')}`);
      fs.mkdirSync(sub, { recursive: true });
      fs.copyFileSync(path.join(src, file), path.join(sub, name(n)));
    }
  });
  fs.writeFileSync(path.join(folder, '.complete-' + count), '');
  return folder;
}

module.exports = { makeFolder };
