'use strict';
// The Node side of the engine comparisons: a page in a real browser
// (chromium through puppeteer-core, software WebGL 2) that renders one
// scene under an engine's own runtime prefilter of a panorama and under the
// bake loaded by the engine's own loader, and the comparison of the two.
// test/helpers/engine-page.mjs is the page side (the scene, the read-back);
// an engine's test brings a page module exporting `lightings` (how that
// engine builds the scene and each lighting) and its import map.
//
//   const session = await openEngine(t, { importMap, module, folders });
//   const own = await session.measure('own', DIRECTIONS);
//   assertSpheresAgree(t, own, ours, 0.03);
//   session.assertQuiet();   // no console error or warning, no failed request
//
// Pages, engines and libraries are served on 127.0.0.1 only, from the
// installed packages and the test's folders; nothing comes from the network.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { findBrowser, launchBrowser } = require('../../lib/viewer/browser');
const { root } = require('./child');
const { PNG } = require('pngjs');
const S = require('./sphere');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.mjs': 'text/javascript', '.js': 'text/javascript',
  '.json': 'application/json', '.png': 'image/png', '.wasm': 'application/wasm',
};

// The folder of an installed package (found the way Node finds it: up
// from its entry point to the package.json that names it).
function packageDir(name) {
  let dir = path.dirname(require.resolve(name, { paths: [root] }));
  for (;;) {
    const file = path.join(dir, 'package.json');
    if (fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).name === name) return dir;
    const up = path.dirname(dir);
    if (up === dir) throw new Error(`cannot find the folder of the ${name} package`);
    dir = up;
  }
}

// URL prefix -> folder. /node_modules/latlong-ibl/ is this package (its
// lib/ and package.json, as an installed copy would have them), and each
// name of `packages` its installed folder.
function routes({ packages = [], folders = {} }) {
  const list = [
    ['/harness/', __dirname],
    ['/node_modules/latlong-ibl/', root, (rel) => rel === 'package.json' || rel.startsWith('lib/')],
    ...packages.map((name) => [`/node_modules/${name}/`, packageDir(name)]),
    ...Object.entries(folders).map(([prefix, dir]) => [prefix, dir]),
  ];
  return list.sort((a, b) => b[0].length - a[0].length);
}

function serve({ page, ...where }) {
  const table = routes(where);
  const server = http.createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (url === '/') {
      res.writeHead(200, { 'content-type': TYPES['.html'] });
      res.end(page);
      return;
    }
    // The browser's own request, not the page's: no icon, and no error.
    if (url === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    let file = null;
    for (const [prefix, dir, allow] of table) {
      if (!url.startsWith(prefix)) continue;
      const rel = url.slice(prefix.length);
      if (rel.split('/').some((s) => s === '..' || s === '') || (allow && !allow(rel))) break;
      file = path.join(dir, rel);
      break;
    }
    fs.readFile(file || '', (err, body) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// An HTML page with the import map, running `body` as a module script.
function pageHtml(importMap, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script type="importmap">${JSON.stringify({ imports: importMap })}</script></head>
<body style="margin:0"><script type="module">
${body}
</script></body></html>`;
}

const browserFound = findBrowser();
// Why the browser tests cannot run here, or false. CI has chromium and
// must run them.
const skipReason = browserFound.missing && !process.env.CI ? `no browser: ${browserFound.missing}` : false;

// Starts the server and the browser and opens `page` (HTML), watching
// everything the page logs. Resolves with { page, url, problems,
// assertQuiet(), evaluate(fn, ...args) }; both end with the test.
async function openPage(t, { page: html, packages, folders, viewport = { width: 800, height: 600 } }) {
  const server = await serve({ page: html, packages, folders });
  t.after(() => new Promise((done) => { server.close(() => done()); server.closeAllConnections(); }));
  const launched = await launchBrowser(browserFound.path, viewport);
  t.after(() => launched.close());
  const page = await launched.browser.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (['error', 'warn', 'warning', 'assert'].includes(msg.type())) problems.push(`console ${msg.type()}: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message || err}`));
  // A request that failed before its response. (Under load, chromium can
  // report a fetch whose 200 response the page has already read as
  // aborted: nothing is missing then.)
  page.on('requestfailed', (req) => {
    const reason = req.failure() && req.failure().errorText;
    if (reason === 'net::ERR_ABORTED' && req.response() && req.response().status() === 200) return;
    problems.push(`request failed: ${req.url()} (${reason})`);
  });
  page.on('response', (res) => { if (res.status() >= 400) problems.push(`HTTP ${res.status()}: ${res.url()}`); });
  const url = `http://127.0.0.1:${server.address().port}/`;
  await page.goto(url);
  return {
    page,
    url,
    problems,
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    assertQuiet() {
      assert.deepEqual(problems, [], `the page logged:\n${problems.join('\n')}`);
    },
  };
}

// The comparison page of an engine described by `engine` (its
// test/targets/<name>.engine.js): its page module from test/targets/, the
// panorama file as /input/panorama.hdr from `input`, the bake as /ibl/
// from `out`, and any other `folders` (URL prefix -> folder) the page reads.
function openBake(t, engine, { input, out, folders = {} }) {
  return openEngine(t, {
    importMap: engine.importMap,
    module: `/engine/${engine.module}`,
    packages: engine.packages,
    folders: { ...folders, '/engine/': path.join(root, 'test', 'targets'), '/ibl/': out, '/input/': input },
  });
}

// Opens the comparison page of an engine: `module` is the URL of its page
// module (exporting `lightings`), `importMap` maps the engine's bare
// imports. session.measure(name, directions) renders the scene under
// lighting `name` and reads it back (engine-page.mjs measure()).
async function openEngine(t, { importMap, module, packages, folders }) {
  const body = `import { lightings } from ${JSON.stringify(module)};
import { measure, spherePixels, layout } from '/harness/engine-page.mjs';
window.harness = {
  layout,
  measure: (name, directions) => measure(lightings[name], directions),
  // The sphere render as base64 float bytes, for pictures.
  pixels: async (name) => {
    const px = await spherePixels(lightings[name]);
    const bytes = new Uint8Array(px.buffer, px.byteOffset, px.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  },
};
window.ready = true;`;
  const session = await openPage(t, { page: pageHtml(importMap, body), packages, folders });
  await session.page.waitForFunction('window.ready === true', { timeout: 60000 });
  session.measure = (name, directions) => session.evaluate((n, d) => window.harness.measure(n, d), name, directions);
  session.layout = await session.evaluate(() => window.harness.layout);
  session.pixels = async (name) => {
    const b = Buffer.from(await session.evaluate((n) => window.harness.pixels(n), name), 'base64');
    return new Float32Array(b.buffer, b.byteOffset, b.byteLength / 4);
  };
  return session;
}

const rel = (a, b) => (a - b) / Math.max(Math.abs(b), 1e-6);
const fmt = (v) => v.map((x) => x.toFixed(4)).join(' ');

// The largest relative difference over the channels of `a` against `b`.
function worstChannel(a, b) {
  return Math.max(...[0, 1, 2].map((c) => Math.abs(rel(a[c], b[c]))));
}

// Each sphere's mean colour under `ours` within `tolerance` (relative, per
// channel) of its mean under `reference`; prints the table as diagnostics.
function assertSpheresAgree(t, ours, reference, tolerance, label = 'ours against the engine\'s own') {
  const lines = [];
  const bad = [];
  ours.spheres.forEach((s, k) => {
    const r = reference.spheres[k];
    assert.equal(s.row, r.row);
    const worst = worstChannel(s.mean, r.mean);
    const line = `${s.row.padEnd(10)} roughness ${s.roughness.toFixed(1)}: ${fmt(s.mean)} against ${fmt(r.mean)}  ` +
      `(${[0, 1, 2].map((c) => `${(100 * rel(s.mean[c], r.mean[c])).toFixed(2)}%`).join(' ')})`;
    lines.push(line);
    if (!(worst <= tolerance)) bad.push(line);
  });
  t.diagnostic(`${label}, mean colour per sphere:\n${lines.join('\n')}`);
  assert.deepEqual(bad, [], `spheres more than ${100 * tolerance}% apart (${label}):\n${bad.join('\n')}`);
  return Math.max(...ours.spheres.map((s, k) => worstChannel(s.mean, reference.spheres[k].mean)));
}

// The background and the mirror sphere along each direction agree between
// two lightings within `tolerance`, and with `expected(d)` (the panorama's
// own radiance there, bilinear) within `toPanorama`.
function assertViewsAgree(ours, reference, directions, { tolerance, expected, toPanorama }) {
  const bad = [];
  directions.forEach((d, k) => {
    const where = `(${d.map((v) => v.toFixed(2)).join(', ')})`;
    const want = expected(d);
    for (const [what, a, b] of [['background', ours.background[k], reference.background[k]], ['mirror sphere', ours.mirror[k], reference.mirror[k]]]) {
      if (worstChannel(a, b) > tolerance) bad.push(`${what} along ${where}: ${fmt(a)} against the engine's own ${fmt(b)}`);
      for (const [who, v] of [['ours', a], ['the engine\'s own', b]]) {
        // The mirror's split-sum factor F0 A + B is about 1, not exactly.
        const limit = what === 'background' ? toPanorama : 2 * toPanorama;
        if (worstChannel(v, want) > limit) bad.push(`${what} (${who}) along ${where}: ${fmt(v)}, the panorama holds ${fmt(want)}`);
      }
    }
  });
  assert.deepEqual(bad, []);
}

// The picture a page shows once `ready` (a function or expression
// evaluated in the page) holds and two more frames are drawn, with `at([x,
// y])` its RGB bytes and `luminance(rgb)` their Rec. 709 luminance; with SHOT set, the screenshot is written there too.
// `assertSkyAbove()` checks the sky bright at its top, the ground dark at
// its bottom.
async function pagePicture(session, ready) {
  await session.page.waitForFunction(ready, { timeout: 60000 });
  await session.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const shot = Buffer.from(await session.page.screenshot({ type: 'png' }));
  if (process.env.SHOT) fs.writeFileSync(process.env.SHOT, shot);
  const png = PNG.sync.read(shot);
  const at = ([x, y]) => Array.from(png.data.subarray(4 * (y * png.width + x), 4 * (y * png.width + x) + 3));
  const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {
    at,
    luminance,
    assertSkyAbove() {
      const sky = at([40, 8]), ground = at([40, png.height - 8]);
      assert.ok(luminance(sky) > 2 * luminance(ground), `sky ${sky} at the top, ground ${ground} at the bottom`);
    },
  };
}

// The pixel of a 640 x 480 picture of the unit sphere whose view ray,
// reflected off the sphere, looks nearest to `target`: the camera at
// (0, 0, -4 along) looking along (0, 0, along) through a vertical field of
// `fov` radians, +X to the picture's right (three and Filament look along
// -Z from +4 Z; Babylon's left-handed world along +Z from -4 Z).
function reflectingPixel(target, { fov = Math.PI / 4, along = -1 } = {}) {
  const scale = Math.tan(fov / 2) / 240;
  const cz = -4 * along;
  let best = null;
  for (let y = 80; y < 400; ++y) {
    for (let x = 160; x < 480; ++x) {
      const ray = S.normalize([(x + 0.5 - 320) * scale, (240 - y - 0.5) * scale, along]);
      // |(0, 0, cz) + s ray| = 1: s^2 + 2 cz ray.z s + cz^2 - 1 = 0.
      const b = 2 * cz * ray[2], disc = b * b - 4 * (cz * cz - 1);
      if (disc <= 0) continue;
      const s = (-b - Math.sqrt(disc)) / 2;
      const n = [s * ray[0], s * ray[1], cz + s * ray[2]];
      const k = 2 * S.dot(ray, n);
      const score = S.dot(ray.map((v, i) => v - k * n[i]), target);
      if (!best || score > best.score) best = { score, x, y };
    }
  }
  return [best.x, best.y];
}

module.exports = {
  pagePicture,
  reflectingPixel,
  openPage, openEngine, openBake, pageHtml, serve, skipReason, assertSpheresAgree, assertViewsAgree, worstChannel, packageDir,
};
