'use strict';
// The default bake's files against brute-force references of the lighting
// they stand for. Panoramas are small and synthetic; the baked .hdr files
// are read back with three's HDRLoader, the references are double-precision
// sums over the input written in test/helpers/sphere.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bake } = require('../..');
const { tempDir, writeExr, readImage, three, runCli } = require('../helpers/bake');
const S = require('../helpers/sphere');

const rms = (errors) => Math.sqrt(errors.reduce((s, e) => s + e * e, 0) / errors.length);

async function bakeDefault(t, pixels, width, height, options = {}) {
  const dir = tempDir(t);
  const input = path.join(dir, 'in.exr');
  await writeExr(input, pixels, width, height);
  const out = path.join(dir, 'ibl');
  const manifest = await bake(input, { out, ...options });
  const read = async (name) => readImage(path.join(out, name));
  return { manifest, out, read };
}

const LIGHTS = [
  ['+X', [1, 0, 0]],
  ['-X, on the seam', [-1, 0, 0]],
  // 8 degrees from the poles. (Closer in, the 16 x 8 level cannot hold the
  // mean: the exact integral sampled at its texel centres is itself 1.1%
  // above the input's mean for a light 4 degrees from the pole.)
  ['near the north pole', [Math.sin(0.14) * Math.cos(0.5), Math.cos(0.14), Math.sin(0.14) * Math.sin(0.5)]],
  ['near the south pole', [Math.sin(0.14) * Math.cos(2), -Math.cos(0.14), Math.sin(0.14) * Math.sin(2)]],
  ['below the horizon', [-0.3, -0.5, 0.81]],
];

for (const [where, dir] of LIGHTS) {
  test(`one light ${where}: every level keeps the mean radiance within 1% and the light within 2 degrees; irradiance matches a cosine sum`, async (t) => {
    const width = 128, height = 64;
    const pixels = S.panorama(width, height, 0.05, [{ dir, sigmaDeg: 6, peak: 20 }]);
    const input = { width, height, pixels };
    const { manifest, read } = await bakeDefault(t, pixels, width, height);
    assert.equal(manifest.kernels.name, 'texel-centre');
    const mean = S.meanRadiance(input)[0];
    const levels = manifest.files.filter((f) => f.kind === 'specular');
    assert.equal(levels.length, 4);
    for (const f of levels) {
      const level = await read(f.path);
      assert.deepEqual([level.width, level.height], [f.width, f.height]);
      const m = S.meanRadiance(level);
      for (const c of [0, 1, 2]) {
        assert.ok(Math.abs(m[c] / mean - 1) < 0.01, `${f.path} (roughness ${f.roughness}): mean ${m[c]} against ${mean}`);
      }
      const off = S.angleDeg(S.lightDirection(level), dir);
      assert.ok(off < 2, `${f.path} (roughness ${f.roughness}): the light is ${off.toFixed(2)} degrees away`);
    }

    const irr = await read('irradiance.hdr');
    const reference = S.irradianceReference(input, irr.width, irr.height);
    const errors = Array.from(reference, (r, k) => irr.pixels[k] / r - 1);
    const worst = Math.max(...errors.map(Math.abs));
    assert.ok(rms(errors) < 0.01, `irradiance rms error ${rms(errors)}`);
    assert.ok(worst < 0.03, `irradiance worst error ${worst}`);
  });
}

test('a panorama with a sun: every level within 2% rms of a 65,536-sample GGX reference', async (t) => {
  const width = 256, height = 128;
  const sun = S.normalize([0.4, 0.35, -0.6]);
  const sky = (d) => (d[1] > 0 ? [0.3 + 0.5 * d[1], 0.45 + 0.5 * d[1], 0.8 + 0.4 * d[1]] : [0.12, 0.1, 0.08]);
  const pixels = S.panorama(width, height, sky, [{ dir: sun, sigmaDeg: 1.2, peak: 60000, colour: [1, 0.9, 0.75] }]);
  const input = { width, height, pixels };
  let peak = 0;
  for (const v of pixels) peak = Math.max(peak, v);
  assert.ok(peak > 1000 * S.meanRadiance(input)[0], 'the sun is over 1000 times the mean');

  const { manifest, read } = await bakeDefault(t, pixels, width, height);
  const levels = manifest.files.filter((f) => f.kind === 'specular' && f.level > 0);
  assert.equal(levels.length, 4);
  for (const f of levels) {
    const level = await read(f.path);
    // Texels spread over the sphere, and those nearest the sun.
    const picks = new Set();
    for (let k = 0; k < 24; ++k) picks.add((k * 7919) % (level.width * level.height));
    const bySun = [];
    for (let i = 0; i < level.height; ++i) {
      for (let j = 0; j < level.width; ++j) bySun.push([S.dot(S.texelDirection(i, j, level.width, level.height), sun), i * level.width + j]);
    }
    bySun.sort((a, b) => b[0] - a[0]).slice(0, 24).forEach(([, k]) => picks.add(k));
    const errors = [];
    for (const k of picks) {
      const i = Math.floor(k / level.width), j = k % level.width;
      const want = S.ggxReference(input, S.texelDirection(i, j, level.width, level.height), f.roughness, 65536, [{ dir: sun, sigmaDeg: 1.2 }]);
      for (const c of [0, 1, 2]) errors.push(level.pixels[3 * k + c] / want[c] - 1);
    }
    assert.ok(rms(errors) < 0.02, `${f.path} (roughness ${f.roughness}): rms error ${rms(errors)}`);
  }
});

test('sh9.json: the coefficients of a brute-force projection, in the order and frame SphericalHarmonics3 reads', async (t) => {
  const { THREE } = await three();
  const width = 64, height = 32;
  const pixels = S.panorama(width, height, 0.2, [{ dir: [0.3, 0.6, -0.7], sigmaDeg: 20, peak: 5, colour: [1, 0.5, 0.25] }]);
  const { read, out } = await bakeDefault(t, pixels, width, height);
  await read('specular_0.hdr');
  const sh9 = JSON.parse(fs.readFileSync(path.join(out, 'sh9.json'), 'utf8'));
  const basis = (x, y, z) => [0.282095, 0.488603 * y, 0.488603 * z, 0.488603 * x, 1.092548 * x * y, 1.092548 * y * z,
    0.315392 * (3 * z * z - 1), 1.092548 * x * z, 0.546274 * (x * x - y * y)];
  const want = new Array(27).fill(0);
  for (let i = 0; i < height; ++i) {
    const w = S.texelSolidAngle(i, width, height);
    for (let j = 0; j < width; ++j) {
      const d = S.texelDirection(i, j, width, height);
      basis(...d).forEach((y, n) => { for (const c of [0, 1, 2]) want[3 * n + c] += w * y * pixels[3 * (i * width + j) + c]; });
    }
  }
  sh9.yUp.coefficients.forEach((v, k) => assert.ok(Math.abs(v - want[k]) < 1e-3 * Math.abs(want[0]), `coefficient ${k}: ${v} against ${want[k]}`));
  // Loaded into three.js, the set gives the light's colour in its direction.
  const probe = new THREE.SphericalHarmonics3().fromArray(sh9.yUp.coefficients);
  const at = probe.getAt(new THREE.Vector3(0.3, 0.6, -0.7).normalize(), new THREE.Vector3());
  const away = probe.getAt(new THREE.Vector3(-0.3, -0.6, 0.7).normalize(), new THREE.Vector3());
  assert.ok(at.x > 2 * away.x && at.x > at.y && at.y > at.z, 'brightest, and reddest, towards the light');
});

test('cube faces: GL order and layout, each texel looking up its own centre direction', async (t) => {
  const width = 256, height = 128;
  const pixels = new Float32Array(width * height * 3);
  // Each texel holds its own direction shifted to positive values.
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) pixels.set(S.texelDirection(i, j, width, height).map((v) => v + 2), 3 * (i * width + j));
  }
  const n = 16;
  const { manifest, read } = await bakeDefault(t, pixels, width, height, { levels: 1, cube: n, format: 'exr' });
  const target = {
    px: (sc, tc) => [1, -tc, -sc], nx: (sc, tc) => [-1, -tc, sc],
    py: (sc, tc) => [sc, 1, tc], ny: (sc, tc) => [sc, -1, -tc],
    pz: (sc, tc) => [sc, -tc, 1], nz: (sc, tc) => [-sc, -tc, -1],
  };
  const cubes = manifest.files.filter((f) => f.kind === 'cube');
  assert.deepEqual(cubes.map((f) => f.face), ['px', 'nx', 'py', 'ny', 'pz', 'nz']);
  let worst = 0;
  for (const f of cubes) {
    assert.equal(f.layout, 'gl');
    const face = (await read(f.path)).pixels;
    for (let row = 0; row < n; ++row) {
      for (let col = 0; col < n; ++col) {
        const want = target[f.face]((2 * (col + 0.5)) / n - 1, (2 * (row + 0.5)) / n - 1);
        const got = Array.from(face.subarray(3 * (row * n + col), 3 * (row * n + col) + 3), (v) => v - 2);
        worst = Math.max(worst, S.angleDeg(want, got));
      }
    }
  }
  // A quarter of a face texel (90 / 16 degrees across) at most.
  assert.ok(worst < 90 / n / 4, `worst direction error ${worst.toFixed(2)} degrees`);
});

test('--kernels picks the kernels and manifest.json names them; the seed layout of cube faces needs the seed kernels', (t) => {
  const dir = tempDir(t);
  const seed = runCli(['bake', '--size', '32x16', '--kernels', 'seed', '-q', '--out', path.join(dir, 'seed')]);
  assert.equal(seed.status, 0, seed.stderr);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'seed', 'manifest.json'), 'utf8'));
  assert.equal(manifest.kernels.name, 'seed');
  assert.ok(JSON.parse(fs.readFileSync(path.join(dir, 'seed', 'sh9.json'), 'utf8')).matrices, 'sh9.json keeps the calcSH9 fields');
  for (const [args, message] of [
    [['--kernels', 'fast'], /kernels must be "texel-centre" or "seed"/],
    [['--cube', '16', '--cube-layout', 'module'], /cube layout "module" .* kernels "seed"/],
  ]) {
    const r = runCli(['bake', '--size', '32x16', '--out', path.join(dir, 'bad'), ...args]);
    assert.equal(r.status, 2, r.stderr);
    assert.match(r.stderr, message);
    assert.ok(!fs.existsSync(path.join(dir, 'bad')));
  }
});
