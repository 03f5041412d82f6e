// Media the benchmarks share, made by real encoders: 24-megapixel JPEGs that decode like real
// photos (busy test patterns with noise, not flat colour) and 1080p H.264 clips with sound.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const ff = (...a) => execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...a]);

// `k` varies the noise, so photos made with different k are different pictures.
function makePhoto24(file, k = 0) {
  ff('-f', 'lavfi', '-i', `testsrc2=size=6000x4000:rate=1,noise=alls=${12 + k}:allf=t`, '-frames:v', '1', '-q:v', '3', file);
}

// 12 megapixels (4000 x 3000), made the same way.
function makePhoto12(file, k = 0) {
  ff('-f', 'lavfi', '-i', `testsrc2=size=4000x3000:rate=1,noise=alls=${12 + k}:allf=t`, '-frames:v', '1', '-q:v', '3', file);
}

function makeClip1080(file, k = 0, seconds = 3) {
  ff('-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30,noise=alls=${8 + k}:allf=t+u`,
    '-f', 'lavfi', '-i', `sine=frequency=${440 + 20 * k}:sample_rate=48000`,
    '-t', String(seconds), '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '128k', '-movflags', '+faststart', file);
}

// folder holding count photos named as a camera names them, hard links to src's P0.jpg ..
// P<distinct - 1>.jpg in turn; made again unless it holds count entries already.
function linkedCard(src, folder, count, distinct) {
  if (!fs.existsSync(folder) || fs.readdirSync(folder).length !== count) {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder);
    for (let i = 0; i < count; i++) fs.linkSync(path.join(src, `P${i % distinct}.jpg`), path.join(folder, `DSC${String(i).padStart(5, '0')}.JPG`));
  }
  return folder;
}

module.exports = { linkedCard, makePhoto24, makePhoto12, makeClip1080 };
