'use strict';
// preview.png's sRGB bytes: the step search gives the formula's byte for
// every input, at and around each of the 256 steps.
const test = require('node:test');
const assert = require('node:assert/strict');
const { srgbByte, srgbByteExact } = require('../lib/preview');

test('the stepped sRGB encoding gives the formula\'s byte everywhere', () => {
  const inputs = [-1, 0, 1e-9, 0.0031308, 0.0031309, 0.5, 1, 1.5, Infinity];
  for (let k = 0; k <= 4096; ++k) inputs.push(k / 4096, (k / 4096) ** 2.4);
  for (const x of inputs) {
    for (const y of [x, x * (1 - 1e-15), x * (1 + 1e-15)]) assert.equal(srgbByte(y), srgbByteExact(y), `at ${y}`);
  }
});
