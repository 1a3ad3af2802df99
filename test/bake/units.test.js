'use strict';
// The unit of every baked file, checked on the one panorama whose answer is
// known without any code: constant radiance L in every direction. Its
// irradiance E is pi L everywhere; irradiance.hdr holds E / pi = L, and
// three's SphericalHarmonics3 gives radiance (getAt) and E (getIrradianceAt).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bake } = require('../..');
const { tempDir, readImage, writeRawExr, three } = require('../helpers/bake');

test('the manifest states the unit of every file, and a constant panorama shows what each means', async (t) => {
  const { THREE } = await three();
  const dir = tempDir(t);
  const L = [0.75, 0.5, 2];
  const width = 64, height = 32;
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < width * height; ++i) pixels.set(L, 3 * i);
  const input = path.join(dir, 'constant.exr');
  writeRawExr(input, pixels, width, height);
  const d = await bake(input, { out: path.join(dir, 'ibl'), levels: 2, cube: 8, format: 'exr' });

  const unitOf = (kind) => [...new Set(d.files.filter((f) => f.kind === kind).map((f) => f.unit))];
  assert.deepEqual(unitOf('specular'), ['radiance']);
  assert.deepEqual(unitOf('cube'), ['radiance']);
  assert.equal(unitOf('irradiance').length, 1);
  assert.match(unitOf('irradiance')[0], /^irradiance \/ pi \(cosine-weighted mean radiance/);
  assert.match(unitOf('sh9')[0], /^radiance/);
  assert.ok(d.files.every((f) => f.unit || f.kind === 'manifest'), 'every file but the manifest has a unit');

  const close = (got, want, tolerance, what) => got.forEach((v, c) => assert.ok(Math.abs(v - want[c]) <= tolerance * want[c], `${what}: ${got} vs ${want}`));
  for (const name of ['specular_0.exr', 'specular_1.exr', 'cube_0_px.exr']) {
    const img = await readImage(path.join(dir, 'ibl', name));
    close(Array.from(img.pixels.subarray(0, 3)), L, 1e-3, `${name} (radiance)`);
  }
  const irradiance = await readImage(path.join(dir, 'ibl', 'irradiance.exr'));
  // Rows away from the poles (the module's row next to each pole is a few
  // per cent off on so small an image).
  for (const row of [4, 10, 16, 22, 27]) {
    const i = row * irradiance.width + 7 * row;
    close(Array.from(irradiance.pixels.subarray(3 * i, 3 * i + 3)), L, 1e-2, `irradiance row ${row} (E / pi)`);
  }

  const sh9 = JSON.parse(fs.readFileSync(path.join(dir, 'ibl', 'sh9.json'), 'utf8'));
  assert.match(sh9.unit, /^radiance/);
  const sh = new THREE.SphericalHarmonics3().fromArray(sh9.yUp.coefficients);
  const v = new THREE.Vector3();
  for (const n of [[0, 1, 0], [1, 0, 0], [0, -0.6, 0.8]]) {
    sh.getAt(new THREE.Vector3(...n), v);
    close([v.x, v.y, v.z], L, 1e-2, `getAt (radiance) along ${n}`);
    sh.getIrradianceAt(new THREE.Vector3(...n), v);
    close([v.x, v.y, v.z], L.map((x) => Math.PI * x), 1e-2, `getIrradianceAt (E = pi x irradiance.hdr) along ${n}`);
  }
});
