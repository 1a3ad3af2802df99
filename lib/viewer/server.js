'use strict';
// The viewer's web server: the page and its scripts, three.js and ktx-parse
// from the installed packages, and the files of one bake folder. It listens
// on the loopback address only, answers only requests addressed to it by a
// loopback name, and serves nothing outside those four roots.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const PAGE_DIR = __dirname;
const HOST = '127.0.0.1';

// The installed package folder of `name`, found the way Node finds it.
function packageDir(name, entry) {
  const file = require.resolve(name);
  let dir = path.dirname(file);
  while (!fs.existsSync(path.join(dir, entry))) {
    const up = path.dirname(dir);
    if (up === dir) throw new Error(`cannot find the folder of the ${name} package`);
    dir = up;
  }
  return dir;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.hdr': 'image/vnd.radiance',
  '.exr': 'image/x-exr',
  '.ktx2': 'image/ktx2',
};

// URL prefix -> folder (and the file types served from it, where the
// folder holds more than the browser needs). Everything else is a 404.
function makeRoots(bakeDir) {
  return [
    ['/ibl/', bakeDir],
    ['/viewer/', PAGE_DIR, ['.mjs', '.css']],
    ['/three/', packageDir('three', path.join('build', 'three.module.js'))],
    ['/ktx-parse/', packageDir('ktx-parse', path.join('dist', 'index.mjs'))],
  ];
}

// Maps a request path to a file inside one of the roots, or null. Any
// segment that is empty, "." or "..", any backslash or NUL, and anything
// whose real path (after symbolic links) leaves its root is refused.
function resolveRequest(roots, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  for (const [prefix, root, types] of roots) {
    if (!decoded.startsWith(prefix)) continue;
    if (types && !types.includes(path.extname(decoded).toLowerCase())) return null;
    const segments = decoded.slice(prefix.length).split('/');
    if (segments.some((s) => s === '' || s === '.' || s === '..')) return null;
    let realRoot, real;
    try {
      realRoot = fs.realpathSync(root);
      real = fs.realpathSync(path.join(root, ...segments));
    } catch {
      return null;
    }
    if (!real.startsWith(realRoot + path.sep)) return null;
    try {
      if (!fs.statSync(real).isFile()) return null;
    } catch {
      return null;
    }
    return real;
  }
  return null;
}

// The Host values that name this server: its loopback names with its port
// (without one only on port 80, where browsers leave it out). A page of
// another site that rebinds its own name to 127.0.0.1 sends that name, and
// is turned away, so it cannot read the bake.
function ownHosts(port) {
  const names = ['127.0.0.1', 'localhost', '[::1]'];
  return new Set(names.flatMap((name) => (port === 80 ? [name, `${name}:80`] : [`${name}:${port}`])));
}

function handler(roots, hosts) {
  return (req, res) => {
    const send = (status, body, type = 'text/plain; charset=utf-8') => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    if (!hosts.has(String(req.headers.host || '').toLowerCase())) return send(421, 'misdirected request\n');
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.setHeader('Allow', 'GET, HEAD');
      return send(405, 'method not allowed\n');
    }
    const urlPath = (req.url || '/').split('?')[0].split('#')[0];
    if (urlPath === '/' || urlPath === '/index.html') {
      return send(200, fs.readFileSync(path.join(PAGE_DIR, 'index.html')), TYPES['.html']);
    }
    const file = resolveRequest(roots, urlPath);
    if (!file) return send(404, 'not found\n');
    const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': fs.statSync(file).size, 'Cache-Control': 'no-store' });
    if (req.method === 'HEAD') return res.end();
    const stream = fs.createReadStream(file);
    stream.on('error', () => res.destroy());
    stream.pipe(res);
  };
}

// Starts serving `dir`; resolves with { url, port, close() } once listening.
// Port 0 lets the system pick a free port.
function startServer(dir, { port = 0 } = {}) {
  const roots = makeRoots(path.resolve(dir));
  const hosts = new Set();
  const server = http.createServer(handler(roots, hosts));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      const actual = server.address().port;
      for (const host of ownHosts(actual)) hosts.add(host);
      resolve({
        host: server.address().address,
        port: actual,
        url: `http://${HOST}:${actual}/`,
        close: () => new Promise((done) => {
          server.close(() => done());
          server.closeAllConnections();
        }),
      });
    });
  });
}

module.exports = { startServer, resolveRequest, makeRoots, HOST };
