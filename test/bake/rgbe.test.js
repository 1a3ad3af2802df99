'use strict';
// The .hdr writer: the lighting module's encoder (used for images in its
// storage) gives the bytes of lib/rgbe.js for every kind of value and width,
// and three's HDRLoader reads either back within the format's precision.
const test = require('node:test');
const assert = require('node:assert/strict');
const { lighting } = require('../..');
const { encodeRgbe } = require('../../lib/rgbe');
const { encodeImage } = require('../../lib/images');

const specials = [0, -0, 1e-45, 1e-33, 1e-32, 1.1754942e-38, Infinity, -Infinity, NaN, 3.4028235e38, 1.7e38, -1, 0.5,
  65504, 1, 2, 0.25, 2 ** 127, 2 ** -100, 255 / 256];

function image(width, height, seed) {
  let s = seed;
  const next = () => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return s / 4294967296; };
  const data = new Float32Array(width * height * 3);
  for (let i = 0; i < data.length; ++i) {
    const r = next();
    data[i] = r < 0.1 ? specials[Math.floor(next() * specials.length)] : r < 0.4 ? 1.5 : next() * 2 ** (next() * 60 - 30);
  }
  return { width, height, data };
}

test('the module\'s .hdr encoder writes the bytes of the script\'s, at every width', async () => {
  for (const [width, height] of [[1, 1], [7, 3], [8, 2], [9, 4], [127, 2], [128, 3], [300, 5], [1000, 3], [32767, 1], [32768, 1]]) {
    const src = image(width, height, width * 31 + height);
    const own = await lighting.copy(src);
    const got = await encodeImage('hdr', own.data, width, height);
    assert.ok(Buffer.compare(got, encodeRgbe(src.data, width, height)) === 0, `${width} x ${height}`);
  }
});

test('both encodings decode with three\'s HDRLoader to the texels within 1/128', async () => {
  const THREE = await import('three');
  const { HDRLoader } = await import('three/examples/jsm/loaders/HDRLoader.js');
  const width = 64, height = 8;
  const data = new Float32Array(width * height * 3);
  for (let i = 0; i < data.length; ++i) data[i] = 0.01 + ((i * 7919) % 1000) / 10;
  const own = await lighting.copy({ width, height, data });
  for (const file of [await encodeImage('hdr', own.data, width, height), encodeRgbe(data, width, height)]) {
    const decoded = new HDRLoader().setDataType(THREE.FloatType).parse(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
    for (let i = 0; i < width * height; ++i) {
      for (let c = 0; c < 3; ++c) {
        const want = data[3 * i + c], got = decoded.data[4 * i + c];
        const largest = Math.max(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
        assert.ok(Math.abs(got - want) <= largest / 128, `texel ${i}: ${got} against ${want}`);
      }
    }
  }
});
