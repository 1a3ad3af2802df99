'use strict';
// Fixtures for the spherical-harmonic tests, loaded both by the test files
// and by the child processes that run the calls, so that each side builds
// the same images.
const { seededRandom } = require('./random');

const K0 = 0.28209479177387814;
const K1 = 0.4886025119029199;
const K20 = 0.31539156525252005;
const K21 = 1.0925484305920792;
const K22 = 0.5462742152960396;
const PI_F = Math.fround(Math.PI);

// Direction of texel (row i, column k) in the z-up frame of the coefficients.
function direction(i, k, width, height) {
  const theta = (i * Math.PI) / height;
  const phi = (0.5 - k / width) * 2 * Math.PI;
  return [Math.cos(phi) * Math.sin(theta), Math.sin(phi) * Math.sin(theta), Math.cos(theta)];
}

// The nine basis values at a unit direction, in coefficient order
// n = l(l+1)+m.
function basis([x, y, z]) {
  return [
    K0,
    K1 * x,
    K1 * z,
    K1 * y,
    K21 * x * y,
    K21 * y * z,
    K20 * (3 * z * z - 1),
    K21 * x * z,
    K22 * (x * x - y * y),
  ];
}

// Nine-term sum of one channel (coefficient floats 3n + channel).
function expand(coefficients, channel, dir) {
  const y = basis(dir);
  let sum = 0;
  for (let n = 0; n < 9; ++n) sum += coefficients[3 * n + channel] * y[n];
  return sum;
}

// Deterministic pseudo-random floats in [lo, hi).
function randomImage(width, height, seed, lo = 0, hi = 4) {
  const next = seededRandom(seed);
  const image = new Float32Array(width * height * 3);
  for (let t = 0; t < image.length; ++t) image[t] = lo + (hi - lo) * next();
  return image;
}

// An image whose texels are the nine-term sum of `coefficients` (27 values).
function shImage(width, height, coefficients) {
  const image = new Float32Array(width * height * 3);
  for (let i = 0; i < height; ++i) {
    for (let k = 0; k < width; ++k) {
      const dir = direction(i, k, width, height);
      for (let c = 0; c < 3; ++c) image[(i * width + k) * 3 + c] = expand(coefficients, c, dir);
    }
  }
  return image;
}

// An ArrayBuffer of `bytes` bytes filled with a recognisable byte.
function filled(bytes, value = 0xa5) {
  const buffer = new ArrayBuffer(bytes);
  new Uint8Array(buffer).fill(value);
  return buffer;
}

// Whole ArrayBuffer of a buffer or view, as hex, and back.
function hex(buffer) {
  const ab = buffer instanceof ArrayBuffer ? buffer : buffer.buffer;
  return Buffer.from(ab).toString('hex');
}

function bytes(text) {
  return new Uint8Array(Buffer.from(text, 'hex'));
}

function floats(text) {
  const b = bytes(text);
  return new Float32Array(b.buffer, 0, b.length >> 2);
}

module.exports = {
  K0, K1, K20, K21, K22, PI_F,
  direction, basis, expand, randomImage, shImage, filled, hex, bytes, floats,
};
