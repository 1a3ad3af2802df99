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
// `src` with stride 4 from `start`) into `out` from byte `at`: runs of four
// or more equal bytes become run packets, everything else literal packets.
// Returns the byte after the last one written.
function encodeChannel(src, start, width, out, at) {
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
      out[at++] = n;
      for (let k = 0; k < n; ++k) out[at++] = src[start + 4 * (i + k)];
      i += n;
    }
    if (runLength >= 4) {
      out[at++] = 128 + runLength;
      out[at++] = src[start + 4 * runStart];
      i += runLength;
    }
  }
  return at;
}

// 256 / 2^e for the exponents a float texel can have.
const SCALE = new Float64Array(300);
for (let e = -150; e < 150; ++e) SCALE[e + 150] = 256 / 2 ** e;
const LIMIT = 0.99609375 * 2 ** 127;
const bits = new Float32Array(1);
const bitsOut = new Uint32Array(bits.buffer);

// encodeTexel for the texels of one row of float32 values: the exponent is
// read from the largest channel's bits (it is frexp's exactly), the rare
// texel past the largest code takes the general path.
function encodeRow(pixels, from, width, row) {
  for (let x = 0, p = from, o = 0; x < width; ++x, p += 3, o += 4) {
    let r = pixels[p], g = pixels[p + 1], b = pixels[p + 2];
    r = r > 0 ? r : 0;
    g = g > 0 ? g : 0;
    b = b > 0 ? b : 0;
    const v = r > g ? (r > b ? r : b) : (g > b ? g : b);
    if (!(v >= 1e-32)) {
      row[o] = row[o + 1] = row[o + 2] = row[o + 3] = 0;
      continue;
    }
    if (v > LIMIT) {
      encodeTexel(r, g, b, row, o);
      continue;
    }
    bits[0] = v;
    const e = ((bitsOut[0] >>> 23) & 0xff) - 126;
    const scale = SCALE[e + 150];
    const mr = Math.floor(r * scale), mg = Math.floor(g * scale), mb = Math.floor(b * scale);
    row[o] = mr < 255 ? mr : 255;
    row[o + 1] = mg < 255 ? mg : 255;
    row[o + 2] = mb < 255 ? mb : 255;
    row[o + 3] = e + 128;
  }
}

// Encodes width x height RGB float texels (row 0 at the top) as a complete
// .hdr file and returns it as a Buffer.
function encodeRgbe(pixels, width, height) {
  const header = Buffer.from(
    `#?RADIANCE\n# latlong-ibl\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, 'latin1');
  const row = new Uint8Array(4 * width);
  const rle = width >= 8 && width <= 0x7fff;
  // A run-length coded channel takes at most one count byte per 128 bytes.
  const rowBytes = rle ? 4 + 4 * (width + Math.ceil(width / 128)) : 4 * width;
  const out = Buffer.allocUnsafe(header.length + height * rowBytes);
  let at = header.copy(out, 0);
  const floats = pixels instanceof Float32Array;
  for (let y = 0; y < height; ++y) {
    if (floats) {
      encodeRow(pixels, 3 * y * width, width, row);
    } else {
      for (let x = 0; x < width; ++x) {
        const p = 3 * (y * width + x);
        encodeTexel(pixels[p], pixels[p + 1], pixels[p + 2], row, 4 * x);
      }
    }
    if (!rle) {
      out.set(row, at);
      at += row.length;
      continue;
    }
    out[at++] = 2;
    out[at++] = 2;
    out[at++] = width >> 8;
    out[at++] = width & 0xff;
    for (let c = 0; c < 4; ++c) at = encodeChannel(row, c, width, out, at);
  }
  return out.subarray(0, at);
}

module.exports = { encodeRgbe, encodeTexel };
