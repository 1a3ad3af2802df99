'use strict';
// The baked files as three.js shows them, in a real browser: a panorama
// whose every texel holds its own direction, baked, then loaded the way the
// README tells a three.js user to, rendered as the scene's background and
// read back in the middle of the view for a set of view directions.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { bake } = require('../..');
const { guard } = require('../../lib/lifeline');
const { tempDir, writeRawExr } = require('../helpers/bake');

const CHROMIUM = '/usr/bin/chromium';
const root = path.join(__dirname, '..', '..');

// Colour (d + 1) / 2 for direction d of texel (row i, column j), the
// module's texel-centre geometry.
function directionPanorama(width, height) {
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      const theta = (Math.PI * (i + 0.5)) / height;
      const phi = ((j + 0.5) / width - 0.5) * 2 * Math.PI;
      const d = [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
      pixels.set(d.map((v) => (v + 1) / 2), 3 * (i * width + j));
    }
  }
  return pixels;
}

// Serves three from node_modules and the baked folder, on 127.0.0.1 only.
function serve(bakedDir) {
  const page = `<!doctype html><script type="importmap">{"imports":{"three":"/three/build/three.module.js","three/addons/":"/three/examples/jsm/"}}</script>
<script type="module">
import * as THREE from 'three';
import { HDRLoader } from 'three/addons/loaders/HDRLoader.js';
import { HDRCubeTextureLoader } from 'three/addons/loaders/HDRCubeTextureLoader.js';
const renderer = new THREE.WebGLRenderer();
renderer.setSize(9, 9);
renderer.toneMapping = THREE.NoToneMapping;
const target = new THREE.WebGLRenderTarget(9, 9, { type: THREE.FloatType });
const camera = new THREE.PerspectiveCamera(2, 1, 0.1, 10);
const scene = new THREE.Scene();
// What the middle of the view shows when looking along each direction.
function look(directions) {
  const pixel = new Float32Array(4);
  return directions.map((d) => {
    camera.up.set(0, 1, 0);
    if (Math.abs(d[1]) > 0.99) camera.up.set(0, 0, 1);
    camera.lookAt(...d);
    renderer.setRenderTarget(target);
    renderer.render(scene, camera);
    renderer.readRenderTargetPixels(target, 4, 4, 1, 1, pixel);
    return [pixel[0], pixel[1], pixel[2]];
  });
}
window.views = async (what, directions) => {
  if (what === 'panorama') {
    const texture = await new HDRLoader().setDataType(THREE.FloatType).loadAsync('/ibl/specular_0.hdr');
    texture.mapping = THREE.EquirectangularReflectionMapping;
    scene.background = texture;
  } else {
    const manifest = await (await fetch('/' + what + '/manifest.json')).json();
    const urls = manifest.files.filter((f) => f.kind === 'cube').map((f) => '/' + what + '/' + f.path);
    scene.background = await new HDRCubeTextureLoader().setDataType(THREE.FloatType).loadAsync(urls);
  }
  return look(directions);
};
window.ready = true;
</script>`;
  const types = { '.js': 'text/javascript', '.json': 'application/json' };
  const server = http.createServer((req, res) => {
    const url = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = null;
    if (url === '/') { res.writeHead(200, { 'content-type': 'text/html' }); res.end(page); return; }
    if (url.startsWith('/three/')) file = path.join(root, 'node_modules', 'three', url.slice(7));
    else file = path.join(bakedDir, url.slice(1));
    if (!file.startsWith(root) && !file.startsWith(bakedDir)) file = null;
    fs.readFile(file || '', (err, body) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
      res.end(body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const directions = [
  [1, 0, 0], [-1, 0, 0], [0, 0, 1], [0, 0, -1], [0, 1, 0], [0, -1, 0],
  [0.6, 0.5, 0.62], [-0.7, 0.3, 0.64], [0.5, -0.6, -0.62], [-0.4, -0.3, -0.87],
].map((d) => d.map((v) => v / Math.hypot(...d)));

// Cosine of the angle between the direction looked along and the one the
// colour seen there encodes.
const agreement = (d, colour) => {
  const seen = colour.map((c) => 2 * c - 1);
  return (d[0] * seen[0] + d[1] * seen[1] + d[2] * seen[2]) / Math.hypot(...seen);
};

test('three.js shows the panorama, and the three cube layout, the right way round; the gl layout mirrored in x', { skip: !fs.existsSync(CHROMIUM) && `no ${CHROMIUM}` }, async (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'directions.exr');
  writeRawExr(input, directionPanorama(256, 128), 256, 128);
  await bake(input, { out: path.join(dir, 'ibl'), levels: 1 });
  await bake(input, { out: path.join(dir, 'cube-three'), levels: 1, cube: 64, cubeLayout: 'three' });
  await bake(input, { out: path.join(dir, 'cube-gl'), levels: 1, cube: 64, cubeLayout: 'gl' });

  const server = await serve(dir);
  t.after(() => server.close());
  const puppeteer = require('puppeteer-core');
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--headless'],
  });
  // Should this test be killed, the browser goes with it.
  const tie = guard(browser.process().pid, { group: true });
  t.after(async () => { await browser.close(); tie.release(); });
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction('window.ready === true');

  for (const what of ['panorama', 'cube-three', 'cube-gl']) {
    const colours = await page.evaluate((w, d) => window.views(w, d), what, directions);
    directions.forEach((d, k) => {
      const cos = agreement(d, colours[k]);
      const mirrored = agreement([-d[0], d[1], d[2]], colours[k]);
      const label = `${what} looking along (${d.map((v) => v.toFixed(2)).join(', ')}): sees (${colours[k].map((c) => (2 * c - 1).toFixed(2)).join(', ')})`;
      if (what === 'cube-gl') {
        assert.ok(mirrored > 0.99, `${label}: mirrored in x`);
      } else {
        assert.ok(cos > 0.99, label);
      }
    });
  }
});
