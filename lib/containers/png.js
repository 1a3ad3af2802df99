'use strict';
// PNG files of tables: a two-channel table as a 16-bit RGB PNG (pngjs).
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

module.exports = { tablePng };
