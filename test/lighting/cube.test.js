'use strict';
// specular and specularCube against brute-force GGX sums over every input
// texel (test/helpers/sphere.js ggxTexelSum): a small bright sun at low
// roughness, where the sampled lobe must not spread the sun over coarse
// texels; every texel of every face at odd and even face sizes; and the
// same bytes from the vector and plain code and from one thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const { lighting } = require('../..');
const S = require('../helpers/sphere');
const { runScript } = require('../helpers/child');
const { sunsetPanorama, SUN_DIRECTION } = require('../helpers/sunset');

const image = (width, height, pixels) => ({ width, height, data: pixels });
const angleTo = (d, axis) => Math.acos(Math.min(1, S.dot(S.normalize(d), axis)));
const within = (got, want) => Math.abs(got - want) / want;

test('a small bright sun at low roughness: texels near it follow a brute-force GGX sum over the input texels', async (t) => {
  // The sunset's sun is a disc of about a texel (512 x 256) or three
  // texels (2048 x 1024) across, tens of thousands of times the sky. The
  // first takes its bright texels from the input itself, the second from
  // level 1 (inputs over 2^20 texels). Before the sun was taken out of every
  // level coarser than the input, a ring reading such a level saw it
  // spread over the level's texels: up to 70% too bright a few lobe widths
  // out, 10-20% too dark in the middle. At 4096 x 2048 the level the sun is
  // found in (level 1) is itself too large to copy whole under the ceiling;
  // while only its coarser levels were, the rings reading it saw the sun
  // over its texels and the highlight a lobe width or so off the sun was
  // 10% too bright. Within `radius` of the sun (red channel, where the sun
  // is brightest); at 4096 x 2048 a few dozen texels, each summed over
  // eight million.
  const cases = [
    { size: [512, 256], roughness: 0.106, faceSize: 64, out: [256, 128], radius: 0.08, every: 1, tolerance: 0.08 },
    { size: [2048, 1024], roughness: 0.05, faceSize: 128, out: [512, 256], radius: 0.08, every: 5, tolerance: 0.06 },
    { size: [4096, 2048], roughness: 0.05, faceSize: 256, out: [1024, 512], radius: 0.03, every: 3, tolerance: 0.05 },
  ];
  for (const c of cases) {
    await t.test(`${c.size.join(' x ')} at roughness ${c.roughness}`, async (st) => {
      const sunset = sunsetPanorama(...c.size);
      const src = image(...c.size, sunset.pixels);
      const reference = (n) => S.ggxTexelSum(sunset, n, c.roughness)[0];
      const cube = await lighting.specularCube(src, { roughness: c.roughness, faceSize: c.faceSize });
      const n = c.faceSize;
      const errors = [];
      // Face 4 (+Z) holds the sun: one texel in `every` of its disc of
      // `radius` radians about the sun, in a pattern that keeps both sides
      // of the highlight; likewise on the equirectangular level.
      for (let row = 0; row < n; ++row) {
        for (let col = 0; col < n; ++col) {
          const d = S.cubeDirection(4, row, col, n);
          if (angleTo(d, SUN_DIRECTION) > c.radius || (row + 2 * col) % c.every !== 0) continue;
          errors.push({ at: `cube (${row}, ${col})`, e: within(cube.data[3 * (4 * n * n + row * n + col)], reference(d)) });
        }
      }
      const [w, h] = c.out;
      const eq = await lighting.specular(src, { roughness: c.roughness, width: w, height: h });
      for (let i = 0; i < h; ++i) {
        for (let j = 0; j < w; ++j) {
          const d = S.texelDirection(i, j, w, h);
          if (angleTo(d, SUN_DIRECTION) > c.radius || (i + 2 * j) % c.every !== 0) continue;
          errors.push({ at: `equirect (${i}, ${j})`, e: within(eq.data[3 * (i * w + j)], reference(d)) });
        }
      }
      assert.ok(errors.length > 10, `${errors.length} texels`);
      const worst = errors.reduce((a, b) => (b.e > a.e ? b : a));
      st.diagnostic(`${errors.length} texels, worst ${worst.at}: ${(100 * worst.e).toFixed(1)}% off`);
      assert.ok(worst.e < c.tolerance, `${worst.at}: ${(100 * worst.e).toFixed(1)}% off`);
    });
  }
});

test('specularCube writes every texel of every face, smooth and rough lobes, odd and even face sizes', async (t) => {
  await t.test('a constant panorama gives the constant everywhere', async () => {
    const flat = image(64, 32, new Float32Array(64 * 32 * 3).fill(1.5));
    for (const faceSize of [1, 2, 3, 5, 8]) {
      for (const roughness of [0.05, 0.2, 0.6]) {
        const cube = await lighting.specularCube(flat, { roughness, faceSize });
        for (let k = 0; k < cube.data.length; ++k) {
          assert.ok(Math.abs(cube.data[k] - 1.5) < 1.5e-3, `face size ${faceSize}, roughness ${roughness}: ${cube.data[k]} at ${k}`);
        }
      }
    }
  });

  await t.test('each texel follows the brute-force sum', async () => {
    // A light off every axis, so that no two faces see the same thing.
    const pixels = S.panorama(64, 32, 0.1, [{ dir: [0.5, 0.4, -0.7], sigmaDeg: 15, peak: 4, colour: [1, 0.6, 0.3] }]);
    const src = image(64, 32, pixels);
    const sky = { width: 64, height: 32, pixels };
    for (const [faceSize, roughness] of [[5, 0.25], [4, 0.25], [5, 0.6], [4, 0.6]]) {
      const cube = await lighting.specularCube(src, { roughness, faceSize });
      for (let f = 0; f < 6; ++f) {
        for (let row = 0; row < faceSize; ++row) {
          for (let col = 0; col < faceSize; ++col) {
            const want = S.ggxTexelSum(sky, S.cubeDirection(f, row, col, faceSize), roughness, { m: 4 });
            const k = 3 * ((f * faceSize + row) * faceSize + col);
            for (let ch = 0; ch < 3; ++ch) {
              assert.ok(within(cube.data[k + ch], want[ch]) < 0.02,
                `face size ${faceSize}, roughness ${roughness}, face ${f} (${row}, ${col}): ${cube.data[k + ch]} against ${want[ch]}`);
            }
          }
        }
      }
    }
  });
});

test('specular and specularCube give the same bytes from the vector and the plain code, and on one thread', () => {
  // Smooth lobes with samples looked up at each texel and on grids, a sun
  // split, a rough lobe; even and odd face sizes.
  const script = `
    const crypto = require('node:crypto');
    const { sunsetPanorama } = require(${JSON.stringify(require.resolve('../helpers/sunset'))});
    const sunset = sunsetPanorama(256, 128);
    const src = { width: 256, height: 128, data: sunset.pixels };
    (async () => {
      const hashes = [];
      for (const roughness of [0.03, 0.106, 0.2, 0.5]) {
        for (const faceSize of [16, 15]) {
          const cube = await ibl.lighting.specularCube(src, { roughness, faceSize });
          hashes.push(crypto.createHash('sha256').update(cube.data).digest('hex'));
        }
        const eq = await ibl.lighting.specular(src, { roughness, width: 64, height: 32 });
        hashes.push(crypto.createHash('sha256').update(eq.data).digest('hex'));
      }
      out(JSON.stringify(hashes));
    })();
  `;
  const run = (env) => {
    const r = runScript(script, { env });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  const all = run({});
  assert.equal(new Set(all).size, all.length, 'every call gives its own bytes');
  assert.deepEqual(run({ LATLONG_IBL_SIMD: 'scalar' }), all, 'plain code');
  assert.deepEqual(run({ LATLONG_IBL_THREADS: '1' }), all, 'one thread');
  assert.deepEqual(run({ LATLONG_IBL_THREADS: '3', LATLONG_IBL_SIMD: 'generic' }), all, 'three threads, portable vectors');
});
