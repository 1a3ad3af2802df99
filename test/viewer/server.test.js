'use strict';
// latlong-ibl view: what its server hands out (the page, its scripts,
// three.js, ktx-parse and the bake folder) and what it refuses (anything
// else, however the path is spelled, and any request whose Host header
// names another site), and the command's life cycle.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startServer } = require('../../lib/viewer/server');
const { BIN, tempDir, runCli } = require('../helpers/bake');

// GET with the path sent exactly as written (no normalisation on the way),
// and the Host header given (by default the one a browser sends).
function get(port, rawPath, method = 'GET', headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: rawPath, method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A bake folder with a secret beside it and a link from inside to it.
function fixture(t) {
  const dir = tempDir(t);
  const bake = path.join(dir, 'ibl');
  fs.mkdirSync(path.join(bake, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(bake, 'manifest.json'), '{"generator":"latlong-ibl bake","files":[]}\n');
  fs.writeFileSync(path.join(bake, 'sub', 'a.hdr'), 'hdr');
  fs.writeFileSync(path.join(dir, 'secret.txt'), 'secret');
  fs.symlinkSync(path.join(dir, 'secret.txt'), path.join(bake, 'link.json'));
  fs.symlinkSync(dir, path.join(bake, 'parent'));
  return bake;
}

test('the server hands out the page, its modules and the bake, on 127.0.0.1 only', async (t) => {
  const bake = fixture(t);
  const server = await startServer(bake);
  t.after(() => server.close());
  assert.equal(server.host, '127.0.0.1');
  assert.equal(server.url, `http://127.0.0.1:${server.port}/`);

  const served = [
    ['/', 'text/html', /<script type="importmap">/],
    ['/viewer/viewer.mjs', 'text/javascript', /__render/],
    ['/viewer/viewer.css', 'text/css', /#view/],
    ['/three/build/three.module.js', 'text/javascript', /REVISION/],
    ['/three/examples/jsm/loaders/HDRLoader.js', 'text/javascript', /class HDRLoader/],
    ['/ktx-parse/dist/index.mjs', 'text/javascript', /KTX2/],
    ['/ibl/manifest.json', 'application/json', /latlong-ibl bake/],
    ['/ibl/sub/a.hdr', 'image/vnd.radiance', /^hdr$/],
    ['/ibl/manifest.json?cache=1', 'application/json', /latlong-ibl bake/],
  ];
  for (const [url, type, body] of served) {
    const r = await get(server.port, url);
    assert.equal(r.status, 200, url);
    assert.ok(r.type.startsWith(type), `${url}: ${r.type}`);
    assert.match(r.body.toString('utf8'), body, url);
  }
  // The page's import map points at what the server serves.
  const page = (await get(server.port, '/')).body.toString();
  for (const [, target] of page.matchAll(/"(\/(?:three|ktx-parse)\/[^"]+\.m?js)"/g)) {
    assert.equal((await get(server.port, target)).status, 200, target);
  }
});

test('the server answers only requests addressed to its own loopback names and port', async (t) => {
  const server = await startServer(fixture(t));
  t.after(() => server.close());
  const { port } = server;
  const own = [`127.0.0.1:${port}`, `localhost:${port}`, `LocalHost:${port}`, `[::1]:${port}`];
  // What a page on another site sends after rebinding its name to 127.0.0.1.
  const foreign = ['evil.example', `evil.example:${port}`, `localhost.evil.example:${port}`, `127.0.0.1.nip.io:${port}`,
    `127.0.0.1:${port + 1}`, '127.0.0.1', 'localhost', `localhost.:${port}`, `0.0.0.0:${port}`, `127.0.0.2:${port}`];
  for (const host of own) {
    for (const url of ['/', '/ibl/manifest.json']) assert.equal((await get(port, url, 'GET', { Host: host })).status, 200, `${host} ${url}`);
  }
  for (const host of foreign) {
    for (const url of ['/', '/ibl/manifest.json', '/three/build/three.module.js']) {
      const r = await get(port, url, 'GET', { Host: host });
      assert.equal(r.status, 421, `Host: ${JSON.stringify(host)} ${url}`);
      assert.doesNotMatch(r.body.toString(), /latlong-ibl bake|importmap|REVISION/);
    }
  }
  // An HTTP/1.0 request may come without any Host header.
  const reply = await new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.end('GET /ibl/manifest.json HTTP/1.0\r\n\r\n'));
    let text = '';
    socket.setEncoding('utf8').on('data', (d) => { text += d; }).on('end', () => resolve(text)).on('error', reject);
  });
  assert.match(reply, /^HTTP\/1\.[01] 421 /);
});

test('the server refuses every path outside its folders', async (t) => {
  const bake = fixture(t);
  const server = await startServer(bake);
  t.after(() => server.close());
  const refused = [
    '/ibl/../secret.txt',
    '/ibl/%2e%2e/secret.txt',
    '/ibl/%2E%2E%2Fsecret.txt',
    '/ibl/..%2fsecret.txt',
    '/ibl/..%5csecret.txt',
    '/ibl/..\\secret.txt',
    '/ibl/%252e%252e/secret.txt',
    '/ibl/./manifest.json',
    '/ibl//manifest.json',
    `/ibl/${encodeURIComponent(path.join(path.dirname(bake), 'secret.txt'))}`,
    '/ibl/manifest.json%00.png',
    '/ibl/link.json', // a link to a file outside the folder
    '/ibl/parent/secret.txt', // a link to the folder above
    '/ibl/sub', // a folder
    '/ibl/',
    '/ibl/missing.hdr',
    '/ibl/%e0%a4%a', // not decodable
    '/viewer/server.js', // the server's own code
    '/viewer/../bake.js',
    '/three/../../package.json',
    '/three/%2e%2e/%2e%2e/package.json',
    '/ktx-parse/../three/build/three.module.js',
    '/node_modules/three/build/three.module.js',
    '/package.json',
    '/secret.txt',
  ];
  for (const url of refused) {
    const r = await get(server.port, url);
    assert.equal(r.status, 404, `${url} gave ${r.status}`);
    assert.doesNotMatch(r.body.toString(), /secret/, url);
  }
  assert.equal((await get(server.port, '/ibl/manifest.json', 'POST')).status, 405);
  assert.equal((await get(server.port, '/ibl/manifest.json', 'HEAD')).status, 200);
});

function startView(args, cwd) {
  const child = spawn(process.execPath, [BIN, 'view', ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '', stderr = '';
  child.stdout.on('data', (c) => { stdout += c; });
  child.stderr.on('data', (c) => { stderr += c; });
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, stdout, stderr })));
  const url = new Promise((resolve, reject) => {
    child.stdout.on('data', () => {
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(stdout);
      if (m) resolve({ url: m[0], port: Number(m[1]) });
    });
    exit.then((r) => reject(new Error(`view exited first: ${JSON.stringify(r)}`)));
  });
  return { child, url, exit };
}

test('latlong-ibl view serves ./ibl by default, prints its address and stops with status 0', async (t) => {
  const bake = fixture(t);
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const view = startView([], path.dirname(bake));
    const { url, port } = await view.url;
    assert.equal((await get(port, '/ibl/manifest.json')).status, 200);
    view.child.kill(signal);
    const r = await view.exit;
    assert.equal(r.code, 0, `${signal}: ${JSON.stringify(r)}`);
    assert.match(r.stdout, new RegExp(`^latlong-ibl view: ${url} shows ibl \\(Ctrl-C stops\\)\\n$`));
  }
});

test('latlong-ibl view: the port option and its errors', async (t) => {
  const bake = fixture(t);
  // A port chosen by the system, then asked for by number.
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  t.after(() => probe.close());
  const busy = probe.address().port;
  const free = net.createServer();
  await new Promise((resolve) => free.listen(0, '127.0.0.1', resolve));
  const wanted = free.address().port;
  await new Promise((resolve) => free.close(resolve));

  const view = startView([bake, '--port', String(wanted)]);
  assert.equal((await view.url).port, wanted);
  view.child.kill('SIGINT');
  assert.equal((await view.exit).code, 0);

  const cases = [
    [[bake, '--port', String(busy)], 1, `port ${busy} is in use`],
    [[bake, '--port', 'http'], 2, 'port must be a whole number'],
    [[bake, '--port', '65536'], 2, 'port must be a whole number'],
    [[bake, bake], 2, 'one folder at most'],
    [[bake, '--out', 'x'], 2, 'unknown option --out'],
    [[path.join(bake, 'sub')], 3, 'no bake in'],
    [[path.join(bake, 'nowhere')], 3, 'no bake in'],
  ];
  for (const [args, status, message] of cases) {
    const r = runCli(['view', ...args]);
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, new RegExp(`^latlong-ibl: .*${message}`), args.join(' '));
    assert.equal(r.stdout, '');
  }
  const help = runCli(['view', '--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: latlong-ibl view \[DIR\] \[--port N\]/);
});
