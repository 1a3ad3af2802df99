'use strict';
// sh9.json's y-up set: loaded into the 3D library's SphericalHarmonics3 it
// must give, in every direction, the radiance the module's own nine
// coefficients give there (the module's reconstruction image).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bake } = require('..');
const { toYup } = require('../lib/sh');
const { tempDir, writeExr, compute, colourImage, three } = require('./helpers/bake');

// Image-frame direction of texel (row i, column j): the module's writing
// grid, +Y at row 0, +X in the middle of the horizon.
function texelDirection(i, j, width, height) {
  const theta = (Math.PI * i) / height;
  const phi = (j / width - 0.5) * 2 * Math.PI;
  return [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
}

test('the y-up coefficients of sh9.json evaluate to the module\'s reconstruction in every texel direction', async (t) => {
  const { THREE } = await three();
  const dir = tempDir(t);
  const width = 64, height = 32;
  const pixels = colourImage(width, height);
  const input = path.join(dir, 'in.exr');
  await writeExr(input, pixels, width, height);
  await bake(input, { out: path.join(dir, 'ibl'), kernels: 'seed' });
  const sh9 = JSON.parse(fs.readFileSync(path.join(dir, 'ibl', 'sh9.json'), 'utf8'));

  fs.writeFileSync(path.join(dir, 'raw'), Buffer.from(pixels.buffer));
  const { image, coefficients } = compute(`
const b = fs.readFileSync(${JSON.stringify(path.join(dir, 'raw'))});
const image = new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
const coefficients = new Float32Array(27), matrices = new Float32Array(48);
ibl.calcSH9(image, ${width}, ${height}, coefficients, matrices);
save('image', image);
save('coefficients', coefficients);
`);
  assert.deepEqual(Float32Array.from(sh9.coefficients), coefficients);

  const probe = new THREE.LightProbe(new THREE.SphericalHarmonics3().fromArray(sh9.yUp.coefficients));
  const value = new THREE.Vector3();
  let max = 0, worst = 0;
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      probe.sh.getAt(new THREE.Vector3(...texelDirection(i, j, width, height)), value);
      const p = 3 * (i * width + j);
      const got = [value.x, value.y, value.z].map((v) => Math.max(0, v));
      for (let c = 0; c < 3; ++c) {
        worst = Math.max(worst, Math.abs(got[c] - image[p + c]));
        max = Math.max(max, image[p + c]);
      }
    }
  }
  assert.ok(max > 1, 'the lighting is not trivial');
  assert.ok(worst < 1e-4 * max, `largest difference ${worst} of ${max}`);
});

test('each y-up coefficient carries exactly the lighting of its module counterparts', async () => {
  // One module coefficient at a time: the converted set must give the same
  // radiance as the module's basis function in the module's z-up frame,
  // where x = X, y = -Z, z = Y.
  const { THREE } = await three();
  const K = [0.28209479177387814, 0.4886025119029199, 0.31539156525252005, 1.0925484305920792, 0.5462742152960396];
  const basis = (n, x, y, z) => [K[0], K[1] * x, K[1] * z, K[1] * y, K[3] * x * y, K[3] * y * z,
    K[2] * (3 * z * z - 1), K[3] * x * z, K[4] * (x * x - y * y)][n];
  const directions = [];
  for (let k = 0; k < 200; ++k) {
    const z = 1 - (2 * (k + 0.5)) / 200;
    const r = Math.sqrt(1 - z * z);
    const a = k * 2.399963;
    directions.push([r * Math.cos(a), z, r * Math.sin(a)]);
  }
  for (let n = 0; n < 9; ++n) {
    const module = new Array(27).fill(0);
    module[3 * n] = 1; // red only
    module[3 * n + 2] = -2; // and blue, scaled, to show channels stay apart
    const sh = new THREE.SphericalHarmonics3().fromArray(toYup(module));
    const v = new THREE.Vector3();
    for (const [X, Y, Z] of directions) {
      sh.getAt(new THREE.Vector3(X, Y, Z), v);
      const want = basis(n, X, -Z, Y);
      assert.ok(Math.abs(v.x - want) < 2e-6, `coefficient ${n} at (${X}, ${Y}, ${Z}): ${v.x} vs ${want}`);
      assert.equal(v.y, 0);
      assert.ok(Math.abs(v.z + 2 * want) < 4e-6);
    }
  }
});
