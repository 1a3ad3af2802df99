'use strict';
// Radiance .hdr files built byte by byte from the format's published layout,
// sharing no code with the module's reader or its encoders: a text header,
// a resolution line naming the scanline order, then the scanlines, flat,
// run-length coded channel by channel, or in the old run-length form.
//
// rgbeFixture(pixels, width, height, options) returns
// { bytes, expected }: the file, and the image a reader must give for it
// (RGB floats, row 0 at the top), each texel m 2^(e - 128) / 255 of the
// bytes written for it, in double precision rounded to float (as three.js's
// HDRLoader reads them).
// options:
//   order: '-Y +X' (default) ... any of the eight, e.g. '+X -Y' (scanlines
//     are columns, left to right, each top to bottom)
//   coding: 'flat' | 'rle' (default) | 'old' (repeats as 1, 1, 1, n texels)
//   header: lines between the "#?" line and the empty line (default
//     ['FORMAT=32-bit_rle_rgbe'])
//   magic: the first line (default '#?RADIANCE'); eol: '\n' or '\r\n'
//   blank: whether the empty line comes before the resolution line (true)

// The shared-exponent texel of (r, g, b): the largest sets the exponent.
function texel(r, g, b) {
  const v = Math.max(r, g, b);
  if (!(v >= 1e-32)) return [0, 0, 0, 0];
  let e = Math.ceil(Math.log2(v));
  if (2 ** e === v) e += 1; // v = m 2^e with m in [0.5, 1)
  const s = 256 / 2 ** e;
  return [Math.min(255, Math.floor(r * s)), Math.min(255, Math.floor(g * s)), Math.min(255, Math.floor(b * s)), e + 128];
}

function decodeTexel([r, g, b, e]) {
  const f = 2 ** (e - 128) / 255;
  return [Math.fround(r * f), Math.fround(g * f), Math.fround(b * f)];
}

// The scanlines of an order: for scanline s and position p along it, the
// image texel (row, column) it holds.
function scanlinePlace(order, width, height) {
  const m = /^([-+])([XY]) ([-+])([XY])$/.exec(order);
  if (!m || m[2] === m[4]) throw new Error(`bad order ${order}`);
  const [, majorSign, major, minorSign] = m;
  const yMajor = major === 'Y';
  const count = yMajor ? height : width;
  const length = yMajor ? width : height;
  const place = (s, p) => {
    if (yMajor) {
      return { row: majorSign === '-' ? s : height - 1 - s, col: minorSign === '+' ? p : width - 1 - p };
    }
    return { col: majorSign === '+' ? s : width - 1 - s, row: minorSign === '-' ? p : height - 1 - p };
  };
  const counts = { X: width, Y: height };
  const line = `${majorSign}${major} ${counts[major]} ${minorSign}${m[4]} ${counts[m[4]]}`;
  return { count, length, place, line };
}

// One channel of a scanline, run-length coded: runs of 4 or more as run
// packets (128 + n, value), the rest as literal packets (n, values...).
function codeChannel(values) {
  const out = [];
  let i = 0;
  while (i < values.length) {
    let run = 1;
    while (i + run < values.length && run < 127 && values[i + run] === values[i]) run += 1;
    if (run >= 4) {
      out.push(128 + run, values[i]);
      i += run;
      continue;
    }
    let end = i;
    // Literals up to the next run of 4 (or 128 of them).
    while (end < values.length && end - i < 128) {
      let ahead = 1;
      while (end + ahead < values.length && ahead < 4 && values[end + ahead] === values[end]) ahead += 1;
      if (ahead >= 4) break;
      end += 1;
    }
    out.push(end - i, ...values.slice(i, end));
    i = end;
  }
  return out;
}

function rgbeFixture(pixels, width, height, options = {}) {
  const { order = '-Y +X', coding = 'rle', header = ['FORMAT=32-bit_rle_rgbe'], magic = '#?RADIANCE', eol = '\n', blank = true } = options;
  const { count, length, place, line } = scanlinePlace(order, width, height);
  const expected = new Float32Array(width * height * 3);
  const body = [];
  for (let s = 0; s < count; ++s) {
    const texels = [];
    for (let p = 0; p < length; ++p) {
      const { row, col } = place(s, p);
      const i = 3 * (row * width + col);
      const t = texel(pixels[i], pixels[i + 1], pixels[i + 2]);
      texels.push(t);
      expected.set(decodeTexel(t), i);
    }
    if (coding === 'rle') {
      if (length < 8 || length > 0x7fff) throw new Error('run-length coding needs scanlines of 8 to 32767 texels');
      body.push(2, 2, length >> 8, length & 255);
      for (let c = 0; c < 4; ++c) body.push(...codeChannel(texels.map((t) => t[c])));
    } else if (coding === 'old') {
      for (let p = 0; p < length;) {
        let run = 1;
        while (p + run < length && texels[p + run].every((v, c) => v === texels[p][c])) run += 1;
        body.push(...texels[p]);
        // The repeats after the first texel: low byte first, then the next
        // byte shifted by 8.
        let rest = run - 1;
        if (rest > 0) {
          body.push(1, 1, 1, rest & 255);
          if (rest > 255) body.push(1, 1, 1, rest >> 8);
        }
        p += run;
      }
    } else {
      for (const t of texels) body.push(...t);
    }
  }
  const text = [magic, ...header, ...(blank ? [''] : []), line].join(eol) + eol;
  return { bytes: Buffer.concat([Buffer.from(text, 'latin1'), Buffer.from(body)]), expected };
}

const ORDERS = ['-Y +X', '-Y -X', '+Y +X', '+Y -X', '+X -Y', '+X +Y', '-X -Y', '-X +Y'];

module.exports = { rgbeFixture, ORDERS, texel, decodeTexel };
