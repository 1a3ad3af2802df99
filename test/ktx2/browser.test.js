'use strict';
// The KTX2 files in a real browser: chromium (software WebGL 2) loads them
// with lib/viewer/ktx2-three.mjs into three.js textures and samples them at
// known directions and levels into a float render target. What it reads
// must be the texel the OpenGL face rules pick in the file (so the faces are
// in the orientation the GPU takes them and the levels in order), and the
// radiance of the panorama in that direction.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { bake } = require('../..');
const { encodeKtx2 } = require('../../lib/containers/ktx2');
const ref = require('../helpers/ktx2-reference');
const { tempDir, writeExr } = require('../helpers/bake');

const CHROMIUM = '/usr/bin/chromium';
const root = path.join(__dirname, '..', '..');
const ktxParse = import('ktx-parse');

const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script type="importmap">{ "imports": {
  "three": "/node_modules/three/build/three.module.js",
  "ktx-parse": "/node_modules/ktx-parse/dist/index.mjs",
  "latlong-ibl/lib/viewer/ktx2-three.mjs": "/lib/viewer/ktx2-three.mjs"
} }</script></head>
<body><canvas id="c" width="8" height="8"></canvas>
<script type="module">
import * as THREE from 'three';
import { loadSpecularCube, loadBrdfTable } from '/lib/viewer/ktx2-three.mjs';

const renderer = new THREE.WebGLRenderer({ canvas: document.getElementById('c') });
const quad = (material) => { const s = new THREE.Scene(); s.add(new THREE.Mesh(new THREE.PlaneGeometry(2, 2), material)); return s; };
const camera = new THREE.Camera();
const fetchBytes = async (url) => (await fetch(url)).arrayBuffer();

// Renders one texel per lookup into an n x 1 float target and reads it back.
function run(scene, cam, n) {
  const target = new THREE.WebGLRenderTarget(n, 1, { type: THREE.FloatType, format: THREE.RGBAFormat });
  renderer.setRenderTarget(target);
  renderer.render(scene, cam);
  const out = new Float32Array(4 * n);
  renderer.readRenderTargetPixels(target, 0, 0, n, 1, out);
  renderer.setRenderTarget(null);
  target.dispose();
  return Array.from(out);
}

// textureLod(cube, dir, lod) for each lookup [x, y, z, lod], nearest texels.
window.sampleCube = async (url, lookups) => {
  const cube = loadSpecularCube(THREE, await fetchBytes(url));
  cube.magFilter = THREE.NearestFilter;
  cube.minFilter = THREE.NearestMipmapNearestFilter;
  const n = lookups.length;
  const table = new THREE.DataTexture(new Float32Array(lookups.flat()), n, 1, THREE.RGBAFormat, THREE.FloatType);
  table.needsUpdate = true;
  const material = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    uniforms: { cube: { value: cube }, lookups: { value: table } },
    vertexShader: 'void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }',
    fragmentShader: \`precision highp float;
      uniform samplerCube cube; uniform highp sampler2D lookups; out vec4 color;
      void main() { vec4 l = texelFetch(lookups, ivec2(int(gl_FragCoord.x), 0), 0); color = textureLod(cube, l.xyz, l.w); }\`,
  });
  return { values: run(quad(material), camera, n), userData: cube.userData };
};

// texture(lut, (u, v)).rg for each [u, v], nearest texels.
window.sampleTable = async (url, uvs) => {
  const lut = loadBrdfTable(THREE, await fetchBytes(url));
  lut.magFilter = THREE.NearestFilter;
  lut.minFilter = THREE.NearestFilter;
  const n = uvs.length;
  const table = new THREE.DataTexture(new Float32Array(uvs.flatMap(([u, v]) => [u, v, 0, 0])), n, 1, THREE.RGBAFormat, THREE.FloatType);
  table.needsUpdate = true;
  const material = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    uniforms: { lut: { value: lut }, lookups: { value: table } },
    vertexShader: 'void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }',
    fragmentShader: \`precision highp float;
      uniform sampler2D lut; uniform highp sampler2D lookups; out vec4 color;
      void main() { vec4 l = texelFetch(lookups, ivec2(int(gl_FragCoord.x), 0), 0); color = texture(lut, l.xy); }\`,
  });
  return run(quad(material), camera, n);
};

// The colour scene.background shows in the middle of a narrow view along
// each direction.
window.sampleBackground = async (url, views, mirrorX) => {
  const scene = new THREE.Scene();
  scene.background = loadSpecularCube(THREE, await fetchBytes(url), { mirrorX });
  return views.map((d) => {
    const cam = new THREE.PerspectiveCamera(2, 1, 0.1, 10);
    cam.up.set(...(Math.abs(d[1]) > 0.9 ? [0, 0, 1] : [0, 1, 0]));
    cam.lookAt(...d);
    return run(scene, cam, 1).slice(0, 3);
  });
};
// Runs a module (the README's recipe) that defines \`material\`, then
// renders a unit sphere with it, seen from +Z, into a size x size target.
window.renderRecipe = async (code, size) => {
  const url = URL.createObjectURL(new Blob([code + '\\nwindow.recipeMaterial = material;'], { type: 'text/javascript' }));
  await import(url);
  const scene = new THREE.Scene();
  scene.add(new THREE.Mesh(new THREE.SphereGeometry(1, 64, 32), window.recipeMaterial));
  const cam = new THREE.PerspectiveCamera(45, 1, 0.1, 10);
  cam.position.set(0, 0, 3);
  cam.lookAt(0, 0, 0);
  const target = new THREE.WebGLRenderTarget(size, size, { type: THREE.FloatType, format: THREE.RGBAFormat });
  renderer.setRenderTarget(target);
  renderer.render(scene, cam);
  const out = new Float32Array(4 * size * size);
  renderer.readRenderTargetPixels(target, 0, 0, size, size, out);
  renderer.setRenderTarget(null);
  return Array.from(out);
};
window.ready = true;
</script></body></html>`;

const TYPES = { '.js': 'text/javascript', '.mjs': 'text/javascript', '.html': 'text/html', '.ktx2': 'application/octet-stream' };

// Serves the page, three, ktx-parse and lib/viewer from the package, and
// the test's files under /files/, on 127.0.0.1 only.
function serve(filesDir) {
  const server = http.createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (url === '/') { res.writeHead(200, { 'content-type': 'text/html' }); res.end(PAGE); return; }
    let file = null;
    if (url.startsWith('/files/')) file = path.join(filesDir, url.slice(7));
    else if (url.startsWith('/ibl/')) file = path.join(filesDir, 'rgba16f', url.slice(5));
    else if (/^\/(node_modules\/(three\/build|ktx-parse\/dist)|lib\/viewer)\//.test(url)) file = path.join(root, url);
    if (!file || file.includes('..') || !fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const available = fs.existsSync(CHROMIUM);

test('KTX2 files in chromium through lib/viewer/ktx2-three.mjs', { skip: !available && `no ${CHROMIUM}`, timeout: 180000 }, async (t) => {
  const puppeteer = require('puppeteer-core');
  const { read } = await ktxParse;
  const dir = tempDir(t);
  const W = 128, H = 64; // faces 32, 16, 8, 4
  await writeExr(path.join(dir, 'directions.exr'), ref.directionPanorama(W, H), W, H);
  const formats = ['rgba16f', 'rgba32f', 'e5b9g9r9'];
  await Promise.all(formats.map((ktx2Format) => bake(path.join(dir, 'directions.exr'), { out: path.join(dir, ktx2Format), format: 'ktx2', ktx2Format })));
  // A 2D table whose texel (row i, column j) holds its own texel-centre
  // coordinates, 16 wide and 8 high so that a transpose shows.
  const TW = 16, TH = 8;
  const table = new Float32Array(TW * TH * 2);
  for (let i = 0; i < TH; ++i) for (let j = 0; j < TW; ++j) table.set([(j + 0.5) / TW, (i + 0.5) / TH], 2 * (i * TW + j));
  fs.writeFileSync(path.join(dir, 'table.ktx2'), await encodeKtx2({ format: 'rg16f', width: TW, height: TH, components: 2, levels: [table], writer: 'test' }));

  const server = await serve(dir);
  t.after(() => server.close());
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--headless'],
  });
  t.after(() => browser.close());
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction('window.ready === true', { timeout: 30000 });

  const dirs = ref.directions(400, 3);
  for (const ktx2Format of formats) {
    const file = new Uint8Array(fs.readFileSync(path.join(dir, ktx2Format, 'specular.ktx2')));
    const c = read(file);
    const ch = ref.CHANNELS[c.vkFormat];
    const levels = c.levels.map((l) => ref.decodeLevel(c.vkFormat, l.levelData));
    // Lookups away from texel edges, where a nearest lookup has one answer.
    const lookups = [];
    const expected = [];
    for (let k = 0; k < c.levelCount; ++k) {
      const n = c.pixelWidth >> k;
      for (const d of dirs) {
        const { face, i, j, margin } = ref.glNearestTexel(d, n);
        if (margin < 0.05) continue;
        const o = ch * ((face * n + i) * n + j);
        lookups.push([...d, k]);
        expected.push([levels[k][o], levels[k][o + 1], levels[k][o + 2]]);
      }
    }
    const { values, userData } = await page.evaluate((url, l) => window.sampleCube(url, l), `/files/${ktx2Format}/specular.ktx2`, lookups);
    assert.deepEqual(userData, { levels: 4, maxLevel: 3, faceSize: 32, vkFormat: c.vkFormat });
    let mismatches = 0;
    lookups.forEach((l, n) => {
      const got = values.slice(4 * n, 4 * n + 3);
      if (got.some((v, c2) => Math.abs(v - expected[n][c2]) > 1e-6 * Math.max(1, expected[n][c2]))) mismatches += 1;
    });
    // Rounding in the GPU's face coordinates may move a rare lookup to a
    // neighbouring texel; a flip or a level out of order moves most.
    assert.ok(mismatches <= lookups.length / 200, `${ktx2Format}: ${mismatches} of ${lookups.length} lookups read another texel`);
    // Level 0 shows the panorama's radiance 1 + d in each direction.
    lookups.forEach((l, n) => {
      if (l[3] !== 0) return;
      const got = values.slice(4 * n, 4 * n + 3);
      got.forEach((v, c2) => assert.ok(Math.abs(v - 1 - l[c2]) < 0.15, `${ktx2Format} level 0 along ${l.slice(0, 3).map((x) => x.toFixed(2))}: ${got}`));
    });
  }

  // The BRDF-style table: texture(lut, (u, v)) reads row floor(v * H),
  // column floor(u * W), no flip, no transpose.
  const uvs = [];
  for (let i = 0; i < TH; ++i) for (let j = 0; j < TW; j += 3) uvs.push([(j + 0.3) / TW, (i + 0.6) / TH]);
  const got = await page.evaluate((uv) => window.sampleTable('/files/table.ktx2', uv), uvs);
  uvs.forEach(([u, v], n) => {
    const want = [(Math.floor(u * TW) + 0.5) / TW, (Math.floor(v * TH) + 0.5) / TH];
    assert.deepEqual(got.slice(4 * n, 4 * n + 2).map((x) => Number(x.toFixed(4))), want.map((x) => Number(x.toFixed(4))), `table at ${u}, ${v}`);
  });

  // scene.background: three's cube textures are mirrored in x unless loaded
  // with mirrorX, which shows the environment the right way round.
  const views = [[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1], [0.6, 0.48, -0.64]];
  const url = '/files/rgba16f/specular.ktx2';
  const mirrored = await page.evaluate((u, v) => window.sampleBackground(u, v, true), url, views);
  const plain = await page.evaluate((u, v) => window.sampleBackground(u, v, false), url, views);
  views.forEach((d, n) => {
    mirrored[n].forEach((v, c2) => assert.ok(Math.abs(v - 1 - d[c2]) < 0.15, `background with mirrorX along ${d}: ${mirrored[n]}`));
    const flipped = [-d[0], d[1], d[2]];
    plain[n].forEach((v, c2) => assert.ok(Math.abs(v - 1 - flipped[c2]) < 0.15, `background without mirrorX along ${d}: ${plain[n]}`));
  });

  // The three.js recipe of docs/bake.md, as written there, on the rgba16f bake
  // (with a table of A = 1, B = 0 where this build writes none): the
  // sphere's right side (+X) shows more red, its top (+Y) more green, than
  // the opposite side, as the panorama's radiance 1 + d has it.
  if (!fs.existsSync(path.join(dir, 'rgba16f', 'brdf_lut.ktx2'))) {
    const ones = new Float32Array(4 * 4 * 2).map((_, k) => (k % 2 ? 0 : 1));
    fs.writeFileSync(path.join(dir, 'rgba16f', 'brdf_lut.ktx2'), await encodeKtx2({ format: 'rg16f', width: 4, height: 4, components: 2, levels: [ones], writer: 'test' }));
  }
  const readme = fs.readFileSync(path.join(root, 'docs', 'bake.md'), 'utf8');
  const section = readme.slice(readme.indexOf('**three.js.**'));
  const recipe = /```js\n([\s\S]*?)```/.exec(section)[1];
  assert.match(recipe, /loadSpecularCube/);
  const S = 32;
  const pixels = await page.evaluate((code, size) => window.renderRecipe(code, size), recipe, S);
  const at = (x, y) => pixels.slice(4 * (y * S + x), 4 * (y * S + x) + 3); // row 0 at the bottom
  const right = at(S / 2 + 8, S / 2), left = at(S / 2 - 8, S / 2), top = at(S / 2, S / 2 + 8), bottom = at(S / 2, S / 2 - 8);
  for (const p of [right, left, top, bottom]) assert.ok(p.every((v) => Number.isFinite(v) && v > 0), `lit sphere: ${p}`);
  assert.ok(right[0] > left[0] + 0.2, `red right ${right[0]} over left ${left[0]}`);
  assert.ok(top[1] > bottom[1] + 0.2, `green top ${top[1]} over bottom ${bottom[1]}`);
  assert.ok(Math.abs(right[1] - left[1]) < 0.1 && Math.abs(top[0] - bottom[0]) < 0.1, 'the other channel stays alike');
  assert.deepEqual(errors, []);
});
