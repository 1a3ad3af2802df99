'use strict';
// Radiance RGBE (.hdr) writer. No maintained encoder for the format is
// published on the npm registry, and the format is small: a text header, then
// one shared-exponent texel of four bytes per pixel, each scanline
// run-length encoded channel by channel.

// Shared-exponent encoding of one texel: the largest channel sets the
// exponent, the mantissas keep 8 bits. Negative and NaN channels become 0;
// values beyond the largest exponent are clamped.
function encodeTexel(r, g, b, out, o) {
  r = r > 0 ? r : 0;
  g = g > 0 ? g : 0;
  b = b > 0 ? b : 0;
  let v = Math.max(r, g, b);
  if (!(v >= 1e-32)) {
    out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0;
    return;
  }
  const limit = 0.99609375 * 2 ** 127; // 255/256 x 2^127, the largest code
  if (v > limit) {
    const s = limit / v;
    r = Math.min(r * s, limit);
    g = Math.min(g * s, limit);
    b = Math.min(b * s, limit);
    v = limit;
  }
  // v = m x 2^e with m in [0.5, 1), as frexp gives it.
  let e = Math.floor(Math.log2(v)) + 1;
  let m = v / 2 ** e;
  if (m >= 1) { m /= 2; e += 1; } else if (m < 0.5) { m *= 2; e -= 1; }
  if (e < -127) {
    out[o] = out[o + 1] = out[o + 2] = out[o + 3] = 0;
    return;
  }
  const scale = 256 / 2 ** e;
  out[o] = Math.min(255, Math.floor(r * scale));
  out[o + 1] = Math.min(255, Math.floor(g * scale));
  out[o + 2] = Math.min(255, Math.floor(b * scale));
  out[o + 3] = e + 128;
}

// Run-length encodes one channel of a scanline (`width` bytes read from
// `src` with stride 4 from `start`) onto `out`: runs of four or more equal
// bytes become run packets, everything else literal packets.
function encodeChannel(src, start, width, out) {
  let i = 0;
  while (i < width) {
    // Find the next run of at least 4 equal bytes.
    let runStart = i;
    let runLength = 0;
    while (runStart < width) {
      runLength = 1;
      const value = src[start + 4 * runStart];
      while (runStart + runLength < width && runLength < 127 &&
             src[start + 4 * (runStart + runLength)] === value) {
        runLength += 1;
      }
      if (runLength >= 4) break;
      runStart += runLength;
    }
    if (runStart >= width) { runStart = width; runLength = 0; }
    // Literal bytes up to the run.
    while (i < runStart) {
      const n = Math.min(128, runStart - i);
      out.push(n);
      for (let k = 0; k < n; ++k) out.push(src[start + 4 * (i + k)]);
      i += n;
    }
    if (runLength >= 4) {
      out.push(128 + runLength, src[start + 4 * runStart]);
      i += runLength;
    }
  }
}

// Encodes width x height RGB float texels (row 0 at the top) as a complete
// .hdr file and returns it as a Buffer.
function encodeRgbe(pixels, width, height) {
  const header = Buffer.from(
    `#?RADIANCE\n# latlong-ibl\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, 'latin1');
  const row = new Uint8Array(4 * width);
  const rle = width >= 8 && width <= 0x7fff;
  const chunks = [header];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const p = 3 * (y * width + x);
      encodeTexel(pixels[p], pixels[p + 1], pixels[p + 2], row, 4 * x);
    }
    if (!rle) {
      chunks.push(Buffer.from(row));
      continue;
    }
    const out = [2, 2, width >> 8, width & 0xff];
    for (let c = 0; c < 4; ++c) encodeChannel(row, c, width, out);
    chunks.push(Buffer.from(out));
  }
  return Buffer.concat(chunks);
}

module.exports = { encodeRgbe, encodeTexel };
