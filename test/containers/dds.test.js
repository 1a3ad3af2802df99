'use strict';
// The DDS writer (lib/containers/dds.js) byte for byte against the
// layout of the DirectDraw Surface format: the 128 bytes of the magic,
// DDS_HEADER and DDS_PIXELFORMAT at their offsets, then the texels in the
// format's order (a 2D image's levels from the largest; a cube's faces
// +X, -X, +Y, -Y, +Z, -Z, each with all its levels), half floats by their
// IEEE 754 bit patterns written out here. Nothing here reads the file
// back with the writer's own code.
const test = require('node:test');
const assert = require('node:assert/strict');
const { encodeDds, encodeDdsCube } = require('../../lib/containers/dds');

// Byte offsets of the header fields: the magic, then DDS_HEADER from 4.
const AT = {
  magic: 0, size: 4, flags: 8, height: 12, width: 16, pitch: 20, depth: 24, mipMapCount: 28,
  pfSize: 76, pfFlags: 80, fourCC: 84, rgbBitCount: 88, caps: 108, caps2: 112, caps3: 116, caps4: 120, reserved2: 124,
};
const header = (bytes) => Object.fromEntries(Object.entries(AT).map(([name, o]) => [name, bytes.readUInt32LE(o)]));

// "DDS " in ASCII; dwFlags CAPS | HEIGHT | WIDTH | PITCH | PIXELFORMAT |
// MIPMAPCOUNT; DDPF_FOURCC; DDSCAPS_COMPLEX 0x8, _TEXTURE 0x1000, _MIPMAP
// 0x400000; DDSCAPS2_CUBEMAP 0x200 and the six faces 0x400 ... 0x8000.
const FLAGS = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000;

test('DDS files: the header fields at their offsets, 2D and cube, one level and a mip chain, half and single floats', () => {
  const zeros = (n) => new Float32Array(3 * n);
  const cases = [
    // [what, bytes, header fields, texel bytes]
    ['2D 5 x 3 half, one level', encodeDds({ format: 'rgba16f', width: 5, height: 3, pixels: zeros(15) }),
      { height: 3, width: 5, pitch: 40, mipMapCount: 1, fourCC: 113, caps: 0x1000, caps2: 0 }, 15 * 8],
    ['2D 8 x 2 single, levels to 1 x 1', encodeDds({ format: 'rgba32f', width: 8, height: 2, pixels: zeros(16), mips: [zeros(4), zeros(2), zeros(1)] }),
      { height: 2, width: 8, pitch: 128, mipMapCount: 4, fourCC: 116, caps: 0x401008, caps2: 0 }, (16 + 4 + 2 + 1) * 16],
    ['cube 4 half, three levels', encodeDdsCube({ format: 'rgba16f', faceSize: 4, levels: [zeros(96), zeros(24), zeros(6)] }),
      { height: 4, width: 4, pitch: 32, mipMapCount: 3, fourCC: 113, caps: 0x401008, caps2: 0xfe00 }, 6 * (16 + 4 + 1) * 8],
    ['cube 2 single, one level', encodeDdsCube({ format: 'rgba32f', faceSize: 2, levels: [zeros(24)] }),
      { height: 2, width: 2, pitch: 32, mipMapCount: 1, fourCC: 116, caps: 0x1008, caps2: 0xfe00 }, 6 * 4 * 16],
  ];
  for (const [what, bytes, fields, texelBytes] of cases) {
    assert.equal(bytes.subarray(0, 4).toString('latin1'), 'DDS ', what);
    assert.deepEqual(header(bytes), {
      magic: 0x20534444, size: 124, flags: FLAGS, depth: 0, pfSize: 32, pfFlags: 0x4, rgbBitCount: 0,
      caps3: 0, caps4: 0, reserved2: 0, ...fields,
    }, what);
    // The reserved words and the pixel format's unused masks are zero.
    for (let o = 32; o < 76; o += 4) assert.equal(bytes.readUInt32LE(o), 0, `${what}: reserved word at ${o}`);
    for (let o = 88; o < 108; o += 4) assert.equal(bytes.readUInt32LE(o), 0, `${what}: mask at ${o}`);
    assert.equal(bytes.length, 128 + texelBytes, what);
  }
});

test('DDS texels: half floats by their bit patterns, alpha 1, a cube\'s faces each with all its levels, a 2D image\'s levels in order', () => {
  // Half floats: 1 = 0x3c00, 0.5 = 0x3800, -2 = 0xc000, 65504 = 0x7bff
  // (and beyond it, clamped), 2^-24 = 0x0001 (the least subnormal), NaN
  // written as 0.
  const one = encodeDds({ format: 'rgba16f', width: 2, height: 1, pixels: Float32Array.from([1, 0.5, -2, 1e6, 2 ** -24, NaN]) });
  assert.deepEqual(Array.from({ length: 8 }, (_, k) => one.readUInt16LE(128 + 2 * k)),
    [0x3c00, 0x3800, 0xc000, 0x3c00, 0x7bff, 0x0001, 0x0000, 0x3c00]);

  // A cube of 2 with two levels, single floats: texel t of level k of face
  // f holds (100 f + 10 k + t, -t, k); in the file, face 0's four level-0
  // texels then its level-1 texel, then face 1's, and so on.
  const level = (k) => {
    const n = 2 >> k, out = new Float32Array(6 * n * n * 3);
    for (let f = 0; f < 6; ++f) for (let t = 0; t < n * n; ++t) out.set([100 * f + 10 * k + t, -t, k], 3 * (f * n * n + t));
    return out;
  };
  const cube = encodeDdsCube({ format: 'rgba32f', faceSize: 2, levels: [level(0), level(1)] });
  const texel = (q) => [0, 1, 2, 3].map((c) => cube.readFloatLE(128 + 16 * q + 4 * c));
  const want = [];
  for (let f = 0; f < 6; ++f) {
    for (let t = 0; t < 4; ++t) want.push([100 * f + t, -t, 0, 1]);
    want.push([100 * f + 10, -0, 1, 1]);
  }
  assert.deepEqual(Array.from({ length: 30 }, (_, q) => texel(q)), want);

  // A 3 x 2 image and its 1 x 1 level: rows top first, then the level.
  const image = encodeDds({ format: 'rgba32f', width: 3, height: 2, pixels: Float32Array.from({ length: 18 }, (_, k) => k), mips: [Float32Array.from([7, 8, 9])] });
  assert.deepEqual(Array.from({ length: 7 }, (_, q) => image.readFloatLE(128 + 16 * q)), [0, 3, 6, 9, 12, 15, 7]);
});

test('DDS refusals: unknown texel formats, wrong texel counts, no levels', () => {
  const cases = [
    [() => encodeDds({ format: 'rgba8', width: 1, height: 1, pixels: new Float32Array(3) }), /DDS texel format must be rgba16f or rgba32f \(got "rgba8"\)/],
    [() => encodeDds({ format: 'rgba16f', width: 2, height: 2, pixels: new Float32Array(9) }), /level 0 of a 2 x 2 DDS image needs 12 floats, not 9/],
    [() => encodeDds({ format: 'rgba16f', width: 4, height: 2, pixels: new Float32Array(24), mips: [new Float32Array(3)] }),
      /level 1 of a 4 x 2 DDS image needs 6 floats, not 3/],
    [() => encodeDdsCube({ format: 'rgba32f', faceSize: 4, levels: [new Float32Array(10)] }), /level 0 of a 4 x 4 DDS cube needs 288 floats, not 10/],
    [() => encodeDdsCube({ format: 'rgba32f', faceSize: 4, levels: [] }), /at least one level/],
  ];
  for (const [call, message] of cases) assert.throws(call, message);
});
