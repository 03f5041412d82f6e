// Builds a camera card of N small, valid items made by real encoders: about half H.264 clips and
// half JPEG photos, in dated folders of about 40 items. A few distinct sources are encoded once;
// every item is a copy whose shot date (the clip's mvhd creation time, the photo's
// DateTimeOriginal) is rewritten in place, so the items spread over days and shoots like a real
// card and no two files have the same bytes.
//
//   const { makeCard } = require('./card');
//   const dir = makeCard(root, 17885, { clipShare: 0.5 });   // reused when already complete
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const MAC_EPOCH = 2082844800;
const PER_FOLDER = 40;

const run = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'] });
const ff = (...a) => run('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...a]);

// `k` varies the picture, so sources made with different k are different pictures.
function makeSources(dir, { sources, clipSize, clipSeconds, photoSize }) {
  fs.mkdirSync(dir, { recursive: true });
  const clips = [], photos = [];
  for (let k = 0; k < sources; k++) {
    const clip = path.join(dir, `clip${k}.mp4`);
    if (!fs.existsSync(clip)) {
      ff('-f', 'lavfi', '-i', `testsrc2=size=${clipSize}:rate=30,hue=h=${k * 37}`,
        '-t', String(clipSeconds), '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p',
        '-metadata', 'creation_time=2026-01-01T00:00:00Z', '-movflags', '+faststart', clip);
    }
    const photo = path.join(dir, `photo${k}.jpg`);
    if (!fs.existsSync(photo)) {
      ff('-f', 'lavfi', '-i', `testsrc2=size=${photoSize}:rate=1,hue=h=${k * 37},noise=alls=10:allf=t`,
        '-frames:v', '1', '-q:v', '4', photo + '.tmp.jpg');
      run('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2026:01:01 00:00:00',
        '-Make=SONY', '-Model=ILCE-7M4', `-Orientation#=${k % 4 === 3 ? 6 : 1}`, photo + '.tmp.jpg']);
      fs.renameSync(photo + '.tmp.jpg', photo);
    }
    clips.push(fs.readFileSync(clip));
    photos.push(fs.readFileSync(photo));
  }
  return { clips, photos };
}

// Offset of the 32-bit creation time in a version-0 mvhd box.
function mvhdTimeAt(buf) {
  const at = buf.indexOf('mvhd');
  if (at < 0 || buf[at + 4] !== 0) throw new Error('card: clip source has no version-0 mvhd');
  return at + 8;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');
const exifDate = (d) => `${d.getUTCFullYear()}:${pad(d.getUTCMonth() + 1)}:${pad(d.getUTCDate())} ` +
  `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;

// Item i's shot time: shoots of about 60 items, two a day, each item 20 s after the last.
function shotTime(i) {
  const shoot = Math.floor(i / 60);
  const day = Date.UTC(2025, 0, 1) + Math.floor(shoot / 2) * 86400000;
  return new Date(day + (shoot % 2 ? 15 : 9) * 3600000 + (i % 60) * 20000);
}

function makeCard(root, count, opts = {}) {
  const o = { clipShare: 0.5, sources: 8, clipSize: '320x180', clipSeconds: 1, photoSize: '1200x800', ...opts };
  const tag = `${count}-${o.clipShare}-${o.sources}-${o.clipSize}-${o.clipSeconds}-${o.photoSize}`;
  const card = path.join(root, 'DCIM');
  const done = path.join(root, `.complete-${tag}`);
  if (fs.existsSync(done) && fs.existsSync(card)) return card;
  fs.rmSync(card, { recursive: true, force: true });
  for (const f of fs.readdirSync(root)) if (f.startsWith('.complete-')) fs.rmSync(path.join(root, f));
  const { clips, photos } = makeSources(path.join(root, 'sources'), o);
  const clipTimeAt = clips.map(mvhdTimeAt);
  const photoDateAt = photos.map((b) => b.indexOf('2026:01:01 00:00:00'));
  if (photoDateAt.some((at) => at < 0)) throw new Error('card: photo source has no DateTimeOriginal');
  const every = o.clipShare > 0 ? 1 / o.clipShare : Infinity;
  let clipsMade = 0;
  for (let i = 0; i < count; i++) {
    const folder = path.join(card, `${100 + Math.floor(i / PER_FOLDER)}MSDCF`);
    if (i % PER_FOLDER === 0) fs.mkdirSync(folder, { recursive: true });
    const t = shotTime(i);
    const isClip = clipsMade < Math.round((i + 1) / every);
    let bytes, name;
    if (isClip) {
      clipsMade++;
      const k = i % clips.length;
      bytes = Buffer.from(clips[k]);
      bytes.writeUInt32BE(Math.floor(t.getTime() / 1000) + MAC_EPOCH, clipTimeAt[k]);
      name = `C${pad(i, 5)}.MP4`;
    } else {
      const k = i % photos.length;
      bytes = Buffer.from(photos[k]);
      bytes.write(exifDate(t), photoDateAt[k], 'latin1');
      name = `DSC${pad(i, 5)}.JPG`;
    }
    fs.writeFileSync(path.join(folder, name), bytes);
  }
  fs.writeFileSync(done, '');
  return card;
}

module.exports = { makeCard, shotTime };

if (require.main === module) {
  const [dir, n] = process.argv.slice(2);
  if (!dir || !n) {
    console.error('usage: node bench/lib/card.js DIR COUNT');
    process.exit(2);
  }
  fs.mkdirSync(dir, { recursive: true });
  console.log(makeCard(dir, Number(n)));
}
