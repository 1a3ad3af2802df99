'use strict';
// Resampling an equirectangular image to another size with a separable tent
// filter: its radius is one source texel when enlarging and one output texel
// (in source texels) when reducing, so every source texel contributes.
// Columns wrap around (longitude is periodic); rows clamp at the poles.

function weights(srcSize, dstSize, wrap) {
  const scale = srcSize / dstSize;
  const radius = Math.max(1, scale);
  const taps = [];
  for (let o = 0; o < dstSize; ++o) {
    const centre = (o + 0.5) * scale - 0.5;
    const first = Math.floor(centre - radius) + 1;
    const last = Math.ceil(centre + radius) - 1;
    const list = [];
    let total = 0;
    for (let s = first; s <= last; ++s) {
      const w = 1 - Math.abs(s - centre) / radius;
      if (w <= 0) continue;
      let index = s;
      if (wrap) index = ((s % srcSize) + srcSize) % srcSize;
      else index = Math.min(srcSize - 1, Math.max(0, s));
      list.push([index, w]);
      total += w;
    }
    taps.push(list.map(([index, w]) => [index, w / total]));
  }
  return taps;
}

function resample(pixels, width, height, outWidth, outHeight) {
  const cols = weights(width, outWidth, true);
  const rows = weights(height, outHeight, false);
  const mid = new Float64Array(outWidth * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < outWidth; ++x) {
      let r = 0, g = 0, b = 0;
      for (const [sx, w] of cols[x]) {
        const p = 3 * (y * width + sx);
        r += pixels[p] * w; g += pixels[p + 1] * w; b += pixels[p + 2] * w;
      }
      const q = 3 * (y * outWidth + x);
      mid[q] = r; mid[q + 1] = g; mid[q + 2] = b;
    }
  }
  const out = new Float32Array(outWidth * outHeight * 3);
  for (let y = 0; y < outHeight; ++y) {
    for (let x = 0; x < outWidth; ++x) {
      let r = 0, g = 0, b = 0;
      for (const [sy, w] of rows[y]) {
        const p = 3 * (sy * outWidth + x);
        r += mid[p] * w; g += mid[p + 1] * w; b += mid[p + 2] * w;
      }
      const q = 3 * (y * outWidth + x);
      out[q] = r; out[q + 1] = g; out[q + 2] = b;
    }
  }
  return out;
}

module.exports = { resample };
