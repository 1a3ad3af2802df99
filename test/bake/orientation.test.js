'use strict';
// Row 0 of every image is the top of the panorama (+Y), whichever format
// the input comes in and the output goes out in. The inputs here are built
// byte by byte by the tests, and the EXR outputs are read back with
// ImageMagick: a round trip through three's EXR loader and exporter alone
// would hide a flip, since both keep rows bottom first.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bake } = require('../..');
const { tempDir, readImage, writeRawExr, writeFlatHdr, magickReadsExr, magickRead } = require('../helpers/bake');

const W = 64, H = 32;
const SUN = { row: 5, col: 40 };

// A sky brighter towards the top in red, a blue sun of 3 x 3 texels high in
// the sky and a dim ground; every value under 1, so that a 16-bit reader
// that clamps at 1 sees it whole.
function sky() {
  const pixels = new Float32Array(W * H * 3);
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      const v = (y + 0.5) / H;
      const sun = Math.abs(y - SUN.row) <= 1 && Math.abs(x - SUN.col) <= 1;
      pixels.set([0.05 + 0.6 * (1 - v) * (1 - v), 0.2, sun ? 0.95 : 0.02], 3 * (y * W + x));
    }
  }
  return pixels;
}

function brightest(img, channel) {
  let best = 0;
  for (let i = 1; i < img.width * img.height; ++i) if (img.pixels[3 * i + channel] > img.pixels[3 * best + channel]) best = i;
  return { row: Math.floor(best / img.width), col: best % img.width };
}

function rowMean(img, row, channel) {
  let s = 0;
  for (let x = 0; x < img.width; ++x) s += img.pixels[3 * (row * img.width + x) + channel];
  return s / img.width;
}

test('an .exr input and an .hdr input of the same sky bake with the sky at the top and the sun where it is', async (t) => {
  const dir = tempDir(t);
  const pixels = sky();
  writeRawExr(path.join(dir, 'sky.exr'), pixels, W, H);
  writeFlatHdr(path.join(dir, 'sky.hdr'), pixels, W, H);
  const results = {};
  for (const ext of ['exr', 'hdr']) {
    const out = path.join(dir, `from-${ext}`);
    await bake(path.join(dir, `sky.${ext}`), { out, levels: 2 });
    const level0 = await readImage(path.join(out, 'specular_0.hdr'));
    const irradiance = await readImage(path.join(out, 'irradiance.hdr'));
    const sh9 = JSON.parse(fs.readFileSync(path.join(out, 'sh9.json'), 'utf8'));
    const sun = brightest(level0, 2);
    assert.ok(Math.abs(sun.row - SUN.row) <= 1 && Math.abs(sun.col - SUN.col) <= 1, `${ext}: sun at row ${sun.row}, column ${sun.col}`);
    assert.ok(rowMean(level0, 0, 0) > 2 * rowMean(level0, H - 1, 0), `${ext}: the bright sky is at row 0`);
    assert.ok(rowMean(irradiance, 0, 0) > rowMean(irradiance, irradiance.height - 1, 0), `${ext}: irradiance from above is the brighter`);
    // In the y-up set, coefficient 1 is the one along +Y: the blue sun is above the horizon.
    assert.ok(sh9.yUp.coefficients[3 * 1 + 2] > 0, `${ext}: blue light comes from above`);
    results[ext] = sh9.yUp.coefficients;
  }
  // The two decoders see the same image (the .hdr within its 1 % precision).
  for (let k = 0; k < 27; ++k) {
    assert.ok(Math.abs(results.exr[k] - results.hdr[k]) <= 0.01 * Math.abs(results.hdr[0]) + 1e-6, `coefficient ${k}`);
  }
});

test('--format exr writes the top row first, as ImageMagick reads it', { skip: !magickReadsExr() && 'no ImageMagick with its OpenEXR coder at /usr/bin/convert' }, async (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'sky.exr');
  writeRawExr(input, sky(), W, H);
  const asRead = magickRead(input);
  assert.ok(Math.abs(asRead.pixels[3 * (SUN.row * W + SUN.col) + 2] - 0.95) < 1e-3, 'ImageMagick reads the fixture top row first');

  const exr = await bake(input, { out: path.join(dir, 'exr'), levels: 2, format: 'exr', cube: 8, cubeLayout: 'gl' });
  await bake(input, { out: path.join(dir, 'hdr'), levels: 2, format: 'hdr', cube: 8, cubeLayout: 'gl' });
  const images = exr.files.filter((f) => f.format === 'exr');
  assert.ok(images.length >= 9);
  for (const f of images) {
    const got = magickRead(path.join(dir, 'exr', f.path));
    const want = magickRead(path.join(dir, 'hdr', f.path.replace(/\.exr$/, '.hdr')));
    assert.equal(got.width, f.width);
    // Within the .hdr twin's precision: 1 % of the texel's largest channel.
    let worst = 0;
    for (let i = 0; i < want.pixels.length; ++i) {
      const texel = i - (i % 3);
      const scale = Math.max(want.pixels[texel], want.pixels[texel + 1], want.pixels[texel + 2]);
      worst = Math.max(worst, Math.abs(got.pixels[i] - want.pixels[i]) / scale);
    }
    assert.ok(worst < 0.012, `${f.path} differs from its .hdr twin by ${(100 * worst).toFixed(1)} % of a texel's brightest channel`);
  }
  const level0 = magickRead(path.join(dir, 'exr', 'specular_0.exr'));
  assert.ok(rowMean(level0, 0, 0) > 2 * rowMean(level0, H - 1, 0), 'the bright sky is in the first scanline');
});
