// Static server for browser-mode tests: the page at /index.html, test media under /media/.
const http = require('http');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '../..');
const port = Number(process.env.PORT || 4173);
// VANTREL_PAGE serves a working copy of the page in place of src/index.html.
const page = process.env.VANTREL_PAGE ? path.resolve(process.env.VANTREL_PAGE) : path.join(root, 'src/index.html');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.md': 'text/markdown',
  '.jpg': 'image/jpeg', '.png': 'image/png', '.mp4': 'video/mp4', '.mov': 'video/quicktime' };

http.createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  let rel = decodeURIComponent(url.pathname);
  let file;
  if (rel === '/' || rel === '/index.html') file = page;
  else if (rel === '/README.md') file = path.join(root, 'src/README.md');
  else if (rel.startsWith('/media/')) file = path.join(root, 'build/test-media', rel.slice(7));
  if (!file || (file !== page && !file.startsWith(root)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404); res.end(); return;
  }
  res.writeHead(200, { 'Content-Type': types[path.extname(file).toLowerCase()] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
}).listen(port, '127.0.0.1');
