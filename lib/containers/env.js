'use strict';
// Babylon.js's environment container (.env, version 2): a prefiltered cube
// map whose every mip level, down to 1 x 1, is six RGBD-encoded PNG images,
// after a JSON header that says where each image lies and holds the
// diffuse lighting as a spherical polynomial.
//
// Layout, as @babylonjs/core 9 reads it (Misc/environmentTextureTools):
// - the eight magic bytes 86 16 87 96 f6 d6 96 36;
// - the header: JSON in ASCII, ended by a zero byte, { version: 2, width
//   (the face size, a power of two), imageType: "image/png", irradiance:
//   the polynomial { x, y, z, xx, yy, zz, yz, zx, xy }, each [r, g, b],
//   specular: { mipmaps: [{ position, length }] for level 0's faces +X, -X,
//   +Y, -Y, +Z, -Z, then level 1's, ..., exactly 6 (log2(width) + 1) of
//   them, lodGenerationScale } }, positions counted from the byte after
//   the zero;
// - the images, back to back in that order, each face's rows bottom first
//   (see bottomFirst).
//
// RGBD, as Babylon's shaders encode and decode it (toRGBD / fromRGBD of
// ShadersInclude/helperFunctions): a texel of radiance (r, g, b) with
// largest channel m is stored as d = min(255, floor(max(255 / m, 1))) in
// alpha and each channel as round(255 (c d / 255)^(1 / 2.2)), clamped to
// 255; it reads back as (byte / 255)^2.2 / (d / 255). So a channel above
// 255 is clipped to 255, and the largest channel of a texel keeps 8 bits of
// gamma-encoded precision.
const { rgbaPng } = require('./png');

const MAGIC = Buffer.from([0x86, 0x16, 0x87, 0x96, 0xf6, 0xd6, 0x96, 0x36]);
const VERSION = 2;
const IMAGE_TYPE = 'image/png';
const GAMMA = 2.2;
const RGBD_MAX = 255; // the largest radiance RGBD holds
const POLYNOMIAL_TERMS = ['x', 'y', 'z', 'xx', 'yy', 'zz', 'yz', 'zx', 'xy'];

// `count` RGB texels (floats, `components` per texel) as RGBD bytes, four
// per texel. Negative values and NaN are stored as 0.
function rgbdTexels(values, count, components = 3) {
  const out = new Uint8Array(4 * count);
  const channel = (v) => (v > 0 ? v : 0); // NaN > 0 is false
  const byte = (v) => Math.min(255, Math.round(255 * Math.pow(v, 1 / GAMMA)));
  for (let i = 0, s = 0; i < count; ++i, s += components) {
    const r = channel(values[s]), g = channel(values[s + 1]), b = channel(values[s + 2]);
    const m = Math.max(r, g, b);
    const d = m > 0 ? Math.min(255, Math.floor(Math.max(RGBD_MAX / m, 1))) : 255;
    const scale = d / 255;
    out[4 * i] = byte(Math.min(1, r * scale));
    out[4 * i + 1] = byte(Math.min(1, g * scale));
    out[4 * i + 2] = byte(Math.min(1, b * scale));
    out[4 * i + 3] = d;
  }
  return out;
}

// The rows of an n x n face of RGBA bytes in the opposite order. Babylon's
// writer stores each face as it reads it back from its render targets, the
// face's last row (as a cube-map upload takes them) first, and its loader
// draws the image back so; a face's PNG holds its rows bottom first.
function bottomFirst(texels, n) {
  const out = new Uint8Array(texels.length);
  const row = 4 * n;
  for (let i = 0; i < n; ++i) out.set(texels.subarray(i * row, (i + 1) * row), (n - 1 - i) * row);
  return out;
}

// An .env file as a Buffer. `levels[k]` holds level k (faces of faceSize >>
// k texels across) as RGB floats of radiance, the six faces back to back
// in GL order, each face's rows top first as a cube-map upload takes them;
// `polynomial` the nine terms above; `lodGenerationScale` the scale of the
// engine's level mapping (lod = scale * log2(faceSize * alpha)).
function encodeEnv({ faceSize, levels, polynomial, lodGenerationScale }) {
  const count = Math.log2(faceSize) + 1;
  if (!Number.isInteger(count)) throw new Error(`an .env face size must be a power of two (got ${faceSize})`);
  if (levels.length !== count) throw new Error(`a ${faceSize} x ${faceSize} .env cube holds ${count} levels, down to 1 x 1 (got ${levels.length})`);
  for (const term of POLYNOMIAL_TERMS) {
    if (!polynomial[term] || polynomial[term].length !== 3 || !polynomial[term].every(Number.isFinite)) {
      throw new Error(`the spherical polynomial needs three finite numbers for "${term}"`);
    }
  }
  const images = [];
  levels.forEach((data, k) => {
    const n = faceSize >> k;
    if (data.length !== 6 * n * n * 3) throw new Error(`level ${k} holds ${data.length} floats, not ${6 * n * n * 3}`);
    for (let face = 0; face < 6; ++face) {
      const texels = rgbdTexels(data.subarray(face * n * n * 3, (face + 1) * n * n * 3), n * n);
      images.push(rgbaPng(n, n, bottomFirst(texels, n)));
    }
  });
  let position = 0;
  const mipmaps = images.map((png) => {
    const entry = { length: png.length, position };
    position += png.length;
    return entry;
  });
  const irradiance = Object.fromEntries(POLYNOMIAL_TERMS.map((term) => [term, Array.from(polynomial[term])]));
  const header = JSON.stringify({ version: VERSION, width: faceSize, imageType: IMAGE_TYPE, irradiance, specular: { mipmaps, lodGenerationScale } });
  return Buffer.concat([MAGIC, Buffer.from(header, 'ascii'), Buffer.from([0]), ...images]);
}

module.exports = { MAGIC, RGBD_MAX, GAMMA, POLYNOMIAL_TERMS, rgbdTexels, encodeEnv };
