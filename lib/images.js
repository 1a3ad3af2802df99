'use strict';
// Encoding the baked images: Radiance .hdr by default, OpenEXR (32-bit float
// channels, ZIP compressed, lossless) with the exporter shipped in `three`.
const { encodeRgbe } = require('./rgbe');

let exr = null;
async function getExrExporter() {
  if (!exr) {
    const three = await import('three');
    const { EXRExporter } = await import('three/examples/jsm/exporters/EXRExporter.js');
    exr = { three, exporter: new EXRExporter() };
  }
  return exr;
}

// Returns the encoded file as a Buffer.
async function encodeImage(format, pixels, width, height) {
  if (format === 'hdr') return encodeRgbe(pixels, width, height);
  const { three, exporter } = await getExrExporter();
  const rgba = new Float32Array(width * height * 4);
  for (let i = 0, n = width * height; i < n; ++i) {
    rgba[4 * i] = pixels[3 * i];
    rgba[4 * i + 1] = pixels[3 * i + 1];
    rgba[4 * i + 2] = pixels[3 * i + 2];
    rgba[4 * i + 3] = 1;
  }
  const texture = new three.DataTexture(rgba, width, height, three.RGBAFormat, three.FloatType);
  const bytes = await exporter.parse(texture, { type: three.FloatType, compression: 3 /* ZIP */ });
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

module.exports = { encodeImage };
