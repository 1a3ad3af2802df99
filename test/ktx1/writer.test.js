'use strict';
// The KTX (version 1) writer, lib/containers/ktx1.js, against the test's
// own reader of the KTX 1.1 layout (test/helpers/ktx1-reference.js, which
// accounts for every byte of a file) and its decoders of the texel formats
// written from their definitions: header words, key/value pairs and their
// padding, imageSize and the order of levels, faces, rows and texels, and
// the R11F_G11F_B10F encoding over every code of the 11- and 10-bit
// unsigned floats (round to nearest, ties to even, clamps). Plain function
// calls; no native module.
const test = require('node:test');
const assert = require('node:assert/strict');
const ktx1 = require('../../lib/containers/ktx1');
const ref = require('../helpers/ktx1-reference');

// A cube whose texels say where they are: red 1 + face / 8, green
// 2^level (1 + row / 8), blue 1 + column / 8, all exact in both formats.
function labelledCube(size, levelCount) {
  return Array.from({ length: levelCount }, (_, level) => {
    const n = Math.max(1, size >> level);
    const data = new Float32Array(6 * n * n * 3);
    for (let f = 0; f < 6; ++f) {
      for (let i = 0; i < n; ++i) {
        for (let j = 0; j < n; ++j) data.set([1 + f / 8, 2 ** level * (1 + i / 8), 1 + j / 8], 3 * ((f * n + i) * n + j));
      }
    }
    return data;
  });
}

test('a cube map with its levels and key/value pairs, field by field, in both texel formats', () => {
  // Keys and values of every length modulo 4, so each padding occurs.
  const keyValue = { sh: '0.5 1 2\n3 4 5', a: '', KTXorientation: 'S=r,T=d', bcd: 'xy' };
  const cases = [
    ['rgb32f', { glType: 0x1406, glInternalFormat: 0x8815, texelBytes: 12 }],
    // Filament reads the packed texels by a glType of 0x8C3A (see ktx1.js).
    ['r11f_g11f_b10f', { glType: 0x8c3a, glInternalFormat: 0x8c3a, texelBytes: 4 }],
  ];
  for (const [format, want] of cases) {
    const levels = labelledCube(8, 4);
    const bytes = ktx1.encodeKtx1({ format, size: 8, levels, keyValue });
    const file = ref.readKtx1(bytes);
    assert.deepEqual(file.header, {
      endianness: 0x04030201, glType: want.glType, glTypeSize: 4, glFormat: 0x1907, glInternalFormat: want.glInternalFormat,
      glBaseInternalFormat: 0x1907, pixelWidth: 8, pixelHeight: 8, pixelDepth: 0, numberOfArrayElements: 0, numberOfFaces: 6,
      numberOfMipmapLevels: 4,
      bytesOfKeyValueData: Object.entries(keyValue).reduce((s, [k, v]) => s + 4 + Math.ceil((k.length + v.length + 2) / 4) * 4, 0),
    }, format);
    assert.deepEqual([...file.text], Object.entries(keyValue), format);
    // Each value is written with its NUL.
    for (const [key, value] of Object.entries(keyValue)) assert.equal(file.keyValue.get(key).length, value.length + 1);
    assert.equal(file.levels.length, 4);
    file.levels.forEach(({ imageSize, faces }, level) => {
      const n = 8 >> level;
      assert.equal(imageSize, n * n * want.texelBytes, `${format} level ${level}: imageSize is one face`);
      faces.forEach((face, f) => {
        const texels = ref.decodeTexels(want.glInternalFormat, face);
        for (let i = 0; i < n; ++i) {
          for (let j = 0; j < n; ++j) {
            const got = Array.from(texels.subarray(3 * (i * n + j), 3 * (i * n + j) + 3));
            assert.deepEqual(got, [1 + f / 8, 2 ** level * (1 + i / 8), 1 + j / 8], `${format} level ${level} face ${f} row ${i} column ${j}`);
          }
        }
      });
    });
  }
});

test('a 2D texture, texels given encoded, and what the writer refuses', () => {
  const data = Float32Array.from({ length: 4 * 4 * 3 }, (_, k) => k / 8);
  const encoded = ktx1.encodeTexels('rgb32f', data, 16);
  const file = ref.readKtx1(ktx1.encodeKtx1({ format: 'rgb32f', size: 4, faceCount: 1, levels: [encoded] }));
  assert.equal(file.header.numberOfFaces, 1);
  assert.equal(file.header.bytesOfKeyValueData, 0);
  assert.deepEqual(file.levels.map((l) => [l.imageSize, l.faces.length]), [[4 * 4 * 12, 1]]);
  assert.deepEqual(Array.from(ref.decodeTexels(0x8815, file.levels[0].faces[0])), Array.from(data));

  const cube = labelledCube(4, 1);
  const refusals = [
    [{ format: 'rgba16f', size: 4, levels: cube }, /unknown KTX texel format "rgba16f"/],
    [{ format: 'rgb32f', size: 4, levels: labelledCube(4, 4) }, /a 4 x 4 texture has 1 to 3 levels, not 4/],
    [{ format: 'rgb32f', size: 4, levels: [cube[0].subarray(3)] }, /level 0 holds 285 floats, not 288/],
    [{ format: 'rgb32f', size: 4, levels: [new Uint8Array(10)] }, /level 0 holds 10 bytes, not 1152/],
    [{ format: 'rgb32f', size: 4, faceCount: 2, levels: cube }, /faceCount must be 1 or 6/],
    [{ format: 'rgb32f', size: 4, levels: cube, keyValue: { 'a\0b': 'c' } }, /may not hold a NUL/],
  ];
  for (const [options, message] of refusals) assert.throws(() => ktx1.encodeKtx1(options), message);
});

// Every code of an unsigned float below the exponent of infinity, as the
// test's decoder reads it.
function codes(mantissaBits) {
  return Array.from({ length: 31 << mantissaBits }, (_, c) => ({ code: c, value: ref.unsignedFloat(c, mantissaBits) }));
}

test('11- and 10-bit unsigned floats: every code back, the nearest code with ties to even, clamps and refusals', () => {
  for (const mantissaBits of [6, 5]) {
    const all = codes(mantissaBits);
    const largest = all[all.length - 1];
    for (const { code, value } of all) assert.equal(ktx1.unsignedFloatBits(value, mantissaBits), code, `${mantissaBits}: ${value}`);
    // Halfway between two codes: the even one; a little either side: the nearer.
    for (let k = 0; k + 1 < all.length; ++k) {
      const a = all[k], b = all[k + 1];
      const mid = (a.value + b.value) / 2;
      const step = b.value - a.value;
      assert.equal(ktx1.unsignedFloatBits(mid, mantissaBits), a.code % 2 === 0 ? a.code : b.code, `${mantissaBits}: tie at ${mid}`);
      assert.equal(ktx1.unsignedFloatBits(mid - step / 64, mantissaBits), a.code);
      assert.equal(ktx1.unsignedFloatBits(mid + step / 64, mantissaBits), b.code);
    }
    const clamps = [[largest.value * 1.01, largest.code], [1e30, largest.code], [Infinity, largest.code], [NaN, 0], [-1, 0], [-0, 0],
      [ref.unsignedFloat(1, mantissaBits) / 2, 0], [ref.unsignedFloat(1, mantissaBits) * 0.51, 1]];
    for (const [x, code] of clamps) assert.equal(ktx1.unsignedFloatBits(x, mantissaBits), code, `${mantissaBits}: ${x}`);
  }
  // The packing: red, green, blue at bits 0, 11 and 22; a file holds no infinity or NaN.
  const word = ktx1.packedFloatBits(1, 2, 0.5);
  assert.deepEqual(ref.decodePacked(word), [1, 2, 0.5]);
  assert.equal(word, (15 << 6) | ((16 << 6) << 11) | ((14 << 5) << 22));
  assert.deepEqual(ref.decodePacked(ktx1.packedFloatBits(Infinity, NaN, -3)), [65024, 0, 0]);
  assert.deepEqual(Array.from(ref.decodeTexels(0x8815, ktx1.encodeTexels('rgb32f', [NaN, Infinity, -Infinity], 1))),
    [0, 3.4028234663852886e38, -3.4028234663852886e38]);
});
