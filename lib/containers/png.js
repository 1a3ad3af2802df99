'use strict';
// PNG files (pngjs): a two-channel table as a 16-bit RGB PNG, an HDR image
// in RGBP, eight bits a channel, and 8-bit RGBA images of given bytes (the
// faces of an .env file).
const { PNG } = require('pngjs');

// A two-channel table (A, B per texel, row 0 first) as a 16-bit RGB PNG:
// red A, green B, blue 0, each round(65535 * clamp(v, 0, 1)).
function tablePng(table) {
  const { size, data } = table;
  const words = new Uint16Array(size * size * 3); // own buffer: pngjs reads data.buffer from offset 0
  const unorm = (v) => Math.round(65535 * Math.min(1, Math.max(0, v > 0 ? v : 0)));
  for (let i = 0; i < size * size; ++i) {
    words[3 * i] = unorm(data[2 * i]);
    words[3 * i + 1] = unorm(data[2 * i + 1]);
  }
  const png = new PNG({ width: size, height: size, bitDepth: 16, colorType: 2, inputColorType: 2, inputHasAlpha: false });
  png.data = Buffer.from(words.buffer);
  return PNG.sync.write(png, { bitDepth: 16, colorType: 2, inputColorType: 2, inputHasAlpha: false });
}

// An 8-bit RGBA image (`bytes`, four per texel, rows top first) as a PNG,
// with no gamma or colour-space chunk: the bytes are data, read as they are.
function rgbaPng(width, height, bytes) {
  const png = new PNG({ width, height, bitDepth: 8, colorType: 6, inputColorType: 6, inputHasAlpha: true });
  png.data = Buffer.from(bytes); // a copy of its own: pngjs reads data.buffer from offset 0
  return PNG.sync.write(png, { bitDepth: 8, colorType: 6, inputColorType: 6, inputHasAlpha: true });
}

// RGBP: a texel of radiance (r, g, b) is stored as bytes (R, G, B, A) that
// decode as
//   m = 8 - 7 A / 255,   radiance = (R / 255 * m)^2, and so for G and B:
// the square roots of the channels, scaled by a multiplier m from 1 to 8
// that the alpha holds. Radiance from 0 to 64 is held, its square root to
// 1 / 255 of m. The alpha is the largest whose m is at least the largest
// square root, so the brightest channel fits and keeps the most bits
// (rounding the alpha up, as a shader that writes RGBP to an 8-bit target
// by rounding 255 (1 - (max - 1) / 7) up does, gives an m below the
// largest square root and clips that channel, by up to 5% of its radiance
// at radiance near 1). Negative radiance and NaN are stored as 0, radiance
// above 64 as 64.
function rgbpTexel(r, g, b, out, o) {
  const root = (v) => (v > 0 ? Math.sqrt(Math.min(v, 64)) : 0);
  const sr = root(r), sg = root(g), sb = root(b);
  const top = Math.max(sr, sg, sb);
  let a = Math.min(255, Math.floor((255 * (8 - top)) / 7));
  while (a > 0 && 8 - (7 * a) / 255 < top) a -= 1; // against rounding in the division
  const m = 8 - (7 * a) / 255;
  out[o] = Math.round((255 * sr) / m);
  out[o + 1] = Math.round((255 * sg) / m);
  out[o + 2] = Math.round((255 * sb) / m);
  out[o + 3] = a;
}

// An image of RGB floats (width x height, row 0 first) as an RGBA PNG of
// its RGBP bytes, with no gamma or colour-space chunk (browsers and image
// readers then hand its bytes over as they are).
function rgbpPng({ width, height, pixels }) {
  const data = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; ++i) rgbpTexel(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2], data, 4 * i);
  const png = new PNG({ width, height, colorType: 6, inputColorType: 6, inputHasAlpha: true });
  png.data = data;
  return PNG.sync.write(png, { colorType: 6, inputColorType: 6, inputHasAlpha: true });
}

module.exports = { tablePng, rgbpPng, rgbpTexel, rgbaPng };
