'use strict';
// Encoding the baked images: Radiance .hdr by default, OpenEXR (32-bit float
// channels, ZIP compressed, lossless) with the exporter shipped in `three`.
const { encodeRgbe } = require('./rgbe');
// The lighting module, on first use: the command line reads this file (for
// the cube layouts) where no native module need be there.
const lighting = () => require('./native').load('lighting');

let exr = null;
async function getExrExporter() {
  if (!exr) {
    const three = await import('three');
    const { EXRExporter } = await import('three/examples/jsm/exporters/EXRExporter.js');
    exr = { three, exporter: new EXRExporter() };
  }
  return exr;
}

// Returns the encoded file as a Buffer. An image in the lighting module's
// storage is encoded there, on its threads, to the same bytes.
async function encodeImage(format, pixels, width, height) {
  if (format === 'hdr') {
    if (lighting().owns(pixels) && pixels.length === width * height * 3) return lighting().encodeRgbe(pixels, width, height)[0];
    return encodeRgbe(pixels, width, height);
  }
  const { three, exporter } = await getExrExporter();
  // The exporter takes rows bottom first (a texture's v = 0 first) and
  // writes the file's first scanline, the top of the image, from the last.
  const rgba = new Float32Array(width * height * 4);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const from = 3 * (y * width + x);
      const to = 4 * ((height - 1 - y) * width + x);
      rgba[to] = pixels[from];
      rgba[to + 1] = pixels[from + 1];
      rgba[to + 2] = pixels[from + 2];
      rgba[to + 3] = 1;
    }
  }
  const texture = new three.DataTexture(rgba, width, height, three.RGBAFormat, three.FloatType);
  const bytes = await exporter.parse(texture, { type: three.FloatType, compression: 3 /* ZIP */ });
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// A NaN texel in a result would poison every renderer that samples it.
// Finite input gives none today; should one appear all the same, it is
// replaced by the mean of its finite neighbours (columns wrap around) and
// counted, so the bake can report it. Returns the count.
function repairNaN(img) {
  const { width, height, pixels } = img;
  // An image in the lighting module's storage is looked over on its threads
  // first; most have nothing to repair.
  const counts = lighting().nonFinite(pixels);
  if (counts && counts[0] === 0) return 0;
  const bad = [];
  for (let i = 0; i < width * height; ++i) {
    if (Number.isNaN(pixels[3 * i]) || Number.isNaN(pixels[3 * i + 1]) || Number.isNaN(pixels[3 * i + 2])) bad.push(i);
  }
  const isBad = new Set(bad);
  for (const i of bad) {
    const y = Math.floor(i / width);
    const x = i % width;
    const sum = [0, 0, 0];
    let n = 0;
    for (let dy = -1; dy <= 1; ++dy) {
      for (let dx = -1; dx <= 1; ++dx) {
        const yy = y + dy;
        if ((dx === 0 && dy === 0) || yy < 0 || yy >= height) continue;
        const j = yy * width + (x + dx + width) % width;
        if (isBad.has(j)) continue;
        for (let c = 0; c < 3; ++c) sum[c] += pixels[3 * j + c];
        n += 1;
      }
    }
    for (let c = 0; c < 3; ++c) pixels[3 * i + c] = n ? sum[c] / n : 0;
  }
  return bad.length;
}

// Reorients a getCubmap face (dir 0..5: +X, +Z, -X, -Z, +Y, -Y) to the
// layout a cube-map texture upload expects for the same face (row 0 first,
// s across, t down): the side faces are mirrored left to right, +Y is
// transposed and -Y is transposed about its other diagonal.
function toGlFace(pixels, n, dir) {
  const out = new Float32Array(pixels.length);
  for (let i = 0; i < n; ++i) {
    for (let j = 0; j < n; ++j) {
      let row = i, col = n - 1 - j;
      if (dir === 4) { row = j; col = i; }
      if (dir === 5) { row = n - 1 - j; col = n - 1 - i; }
      const from = 3 * (i * n + j);
      const to = 3 * (row * n + col);
      out[to] = pixels[from]; out[to + 1] = pixels[from + 1]; out[to + 2] = pixels[from + 2];
    }
  }
  return out;
}

module.exports = { encodeImage, repairNaN, toGlFace };
