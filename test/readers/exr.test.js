'use strict';
// The .exr reader over the OpenEXR library (exr.node, through
// lib/decode.js): a table of the variants users bring, each written by the
// OpenEXR library itself (test/helpers/exr-tool.cpp) from the sunset
// panorama, read here and compared with the library's RGBA interface
// reading the same file (the conversion of luminance-chroma images
// included) and with the panorama itself; envmap files whose texels hold
// the direction the library's LatLongMap and CubeMap give them; a file the
// test builds byte by byte; refusals; and a seeded mutator's damaged files.
// Skipped where exr.node or the library's tools are absent (the bake then
// reads with three's decoder: test/readers/exr-fallback.test.js). The reads
// run in child processes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir, exrBytes, runCli } = require('../helpers/bake');
const { exrTool, runExrTool, writeExrWithLibrary, readExrWithLibrary } = require('../helpers/exr-tool');
const { sunsetPanorama } = require('../helpers/sunset');
const { seededRandom } = require('../helpers/random');
const { decodeInChild, pixelsOf, expectRefusals } = require('../helpers/readers');

// The OpenEXR reader, built here or in the prebuilt package (lib/native.js).
const hasReader = !require('../../lib/native').locate('exr').missing;
const skip = !hasReader ? 'exr.node was not built (no OpenEXR library)' : !exrTool() && 'no OpenEXR library to build exr-tool with';

const W = 64, H = 32;
const { pixels: SUNSET } = sunsetPanorama(W, H);

// The largest difference between two images relative to `scale` of each
// value plus `floor`.
function worst(got, want, scale, floor) {
  let w = 0;
  for (let i = 0; i < want.length; ++i) w = Math.max(w, Math.abs(got[i] - want[i]) / (scale * Math.abs(want[i]) + floor));
  return w;
}

// The mean difference over the mean value, for lossy codings: a flip, a
// turn or a swap of channels gives tens of percent.
function meanError(got, want) {
  let diff = 0, sum = 0;
  for (let i = 0; i < want.length; ++i) {
    diff += Math.abs(got[i] - want[i]);
    sum += Math.abs(want[i]);
  }
  return diff / sum;
}

// The panorama as a file of this variant holds it: placed in a data window,
// grey, or in whole numbers (uint channels hold round(1000 x value)).
function expectedImage(kind, window) {
  const out = new Float32Array(W * H * 3);
  for (let y = 0; y < H; ++y) {
    for (let x = 0; x < W; ++x) {
      const i = 3 * (y * W + x);
      if (window && (x < window[0] || y < window[1] || x > window[2] || y > window[3])) continue;
      const [r, g, b] = SUNSET.subarray(i, i + 3);
      if (kind === 'grey') out.fill(0.2126 * r + 0.7152 * g + 0.0722 * b, i, i + 3);
      else if (kind === 'uint') out.set([r, g, b].map((v) => Math.floor(v * 1000 + 0.5)), i);
      else if (kind === 'rg') out.set([r, g, 0], i);
      else out.set([r, g, b], i);
    }
  }
  return out;
}

// name, exr-tool options, what it holds, tolerance against the panorama
// (relative and absolute for each float; or the largest mean error, for
// lossy codings), whether the RGBA interface reads it as we do, the notes.
const HALF = [1 / 1024, 1e-4];
const LOSSY = [0.02];
const VARIANTS = [
  ...['none', 'rle', 'zips', 'zip', 'piz', 'pxr24'].map((c) => [`half-${c}`, ['--compression', c], 'rgb', HALF, true]),
  ...['b44', 'b44a', 'dwaa', 'dwab'].map((c) => [`half-${c}`, ['--compression', c], 'rgb', LOSSY, true]),
  ['float-zip', ['--type', 'float'], 'rgb', [0, 1e-30], false],
  ['float-piz', ['--type', 'float', '--compression', 'piz'], 'rgb', [0, 1e-30], false],
  ['float-pxr24', ['--type', 'float', '--compression', 'pxr24'], 'rgb', [1e-4, 1e-6], false],
  ['float-dwaa', ['--type', 'float', '--compression', 'dwaa'], 'rgb', LOSSY, false],
  ['uint', ['--type', 'uint'], 'uint', [0, 1], false],
  ['rgba', ['--channels', 'rgba', '--compression', 'piz'], 'rgb', HALF, true],
  ['rg', ['--channels', 'rg'], 'rg', HALF, true, ['no B channel: read as 0']],
  ['luminance', ['--channels', 'y'], 'grey', HALF, true],
  ['luminance-chroma-piz', ['--channels', 'yc', '--compression', 'piz'], 'rgb', [0.05], true],
  ['luminance-chroma-zip', ['--channels', 'yc', '--compression', 'zip'], 'rgb', [0.05], true],
  ['luminance-chroma-b44', ['--channels', 'yc', '--compression', 'b44'], 'rgb', [0.05], true],
  ['tiled', ['--tiles', 'one', '--tile', '16'], 'rgb', HALF, true],
  ['mipmap', ['--tiles', 'mip', '--tile', '16', '--compression', 'piz'], 'rgb', HALF, true],
  ['ripmap', ['--tiles', 'rip', '--tile', '16'], 'rgb', HALF, true],
  ['decreasing', ['--decreasing', '--compression', 'piz'], 'rgb', HALF, true],
  ['layer', ['--layer', 'beauty', '--extra', 'zzz'], 'rgb', HALF, false, ['layer "beauty" is read; not layers "zzz"']],
  ['first-layer', ['--layer', 'diffuse', '--extra', 'zzz.sub'], 'rgb', HALF, false, ['layer "diffuse" is read; not layers "zzz.sub"']],
  ['bare-and-layer', ['--extra', 'aaa'], 'rgb', HALF, true, ['the channels without a layer are read; not layers "aaa"']],
  ['multipart', ['--parts', '3', '--compression', 'piz'], 'rgb', HALF, false, ['part 3 of 3 ("beauty") is read; the other parts are not']],
  ['crop', ['--data', '8,4,47,27'], 'crop', HALF, true,
    ['the data window (40 x 24 at 8, 4) does not cover the display window (64 x 32): the rest is black']],
  ['overscan', ['--data', '-5,-3,70,40', '--compression', 'piz'], 'rgb', HALF, true,
    ['the data window (76 x 44 at -5, -3) reaches outside the display window (64 x 32): texels outside it are dropped']],
];

test('the variants users bring read as the OpenEXR library reads them, row 0 the first scanline', { skip }, (t) => {
  const dir = tempDir(t);
  const files = VARIANTS.map(([name, options]) => {
    const file = path.join(dir, `${name}.exr`);
    writeExrWithLibrary(file, SUNSET, W, H, options);
    return file;
  });
  const { results } = decodeInChild(files);
  VARIANTS.forEach(([name, , holds, tolerance, sameAsRgba, notes = []], k) => {
    const r = results[k];
    assert.equal(r.kind, undefined, `${name}: ${r.message}`);
    assert.deepEqual([r.width, r.height], [W, H], name);
    const got = pixelsOf(files[k]);
    const want = expectedImage(holds, holds === 'crop' ? [8, 4, 47, 27] : null);
    if (tolerance.length === 2) {
      const w = worst(got, want, ...tolerance);
      assert.ok(w <= 1, `${name}: ${w} of its tolerance from the panorama`);
    } else {
      assert.ok(meanError(got, want) < tolerance[0], `${name}: a mean error of ${meanError(got, want)} from the panorama`);
    }
    if (sameAsRgba) {
      const rgba = readExrWithLibrary(files[k]);
      assert.equal(worst(got, rgba.pixels, 0, 1e-30), 0, `${name}: not the RGBA interface's reading`);
    }
    assert.deepEqual(r.notes, notes.map((n) => `${name}.exr: ${n}`), name);
  });
});

test('OpenEXR environment maps are turned into this frame: each texel holds its own direction', { skip }, (t) => {
  const dir = tempDir(t);
  // exr-tool writes 2 + (x, y, z) of the direction LatLongMap or CubeMap
  // gives each texel; read here, texel (i, j) must hold 2 + its own
  // texel-centre direction.
  const latlong = path.join(dir, 'latlong.exr');
  const cube = path.join(dir, 'cube.exr');
  runExrTool(['envmap', latlong, 'latlong', '32']);
  runExrTool(['envmap', cube, 'cube', '16']);
  const { results } = decodeInChild([latlong, cube]);
  for (const [k, file, size, tolerance, note] of [
    [0, latlong, [64, 32], 0.06, /latitude-longitude environment map .*turned a quarter turn/],
    [1, cube, [64, 32], 0.01, /cube environment map of faces 16 x 16: read as a cube and resampled to a 64 x 32 panorama/],
  ]) {
    const r = results[k];
    assert.equal(r.kind, undefined, r.message);
    assert.deepEqual([r.width, r.height], size);
    assert.match(r.notes[0], note);
    assert.equal(r.details.envmap, k === 0 ? 'latlong' : 'cube');
    const got = pixelsOf(file);
    let far = 0;
    for (let i = 0; i < size[1]; ++i) {
      const theta = ((i + 0.5) * Math.PI) / size[1];
      for (let j = 0; j < size[0]; ++j) {
        const phi = ((j + 0.5) / size[0] - 0.5) * 2 * Math.PI;
        const d = [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
        for (let c = 0; c < 3; ++c) far = Math.max(far, Math.abs(got[3 * (i * size[0] + j) + c] - 2 - d[c]));
      }
    }
    // The latitude-longitude map's texels lie up to half a texel (0.05 rad)
    // from ours; the cube's are interpolated.
    assert.ok(far < tolerance, `${path.basename(file)}: a texel is ${far} away from its direction`);
  }
});

test('a file the test builds byte by byte reads texel for texel, red, green and blue in their places', { skip }, (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'raw.exr');
  fs.writeFileSync(file, exrBytes(SUNSET, W, H));
  const { results } = decodeInChild([file]);
  assert.equal(results[0].kind, undefined, results[0].message);
  assert.equal(worst(pixelsOf(file), SUNSET, 0, 1e-30), 0);
});

test('refusals: variants and sizes from the header (exit 4), damage (exit 5), one line each', { skip }, (t) => {
  const dir = tempDir(t);
  const zip = path.join(dir, 'zip.exr');
  writeExrWithLibrary(zip, SUNSET, W, H, ['--compression', 'zip']);
  const good = fs.readFileSync(zip);
  const attr = (name) => good.indexOf(`${name}\0`) + name.length + 1;
  const withByte = (at, value) => { const b = Buffer.from(good); b[at] = value; return b; };
  const withInt = (at, value) => { const b = Buffer.from(good); b.writeInt32LE(value, at); return b; };
  // The header's attributes (name, type, size, value) end with an empty
  // name; the chunk offsets follow.
  let tables = 8;
  while (good[tables] !== 0) {
    const type = good.indexOf(0, good.indexOf(0, tables) + 1);
    tables = type + 5 + good.readInt32LE(type + 1);
  }
  const firstChunk = Number(good.readBigUInt64LE(tables + 1));
  const one = (name, of, xs = 1, ys = 1) => ({ name, of, xs, ys });
  const cases = [
    ['deep', exrBytes(SUNSET, W, H, { version: 0x800, attributes: [['type', 'string', Buffer.from('deepscanline')], ['chunkCount', 'int', Buffer.from([32, 0, 0, 0])]] }),
      'format', /unsupported input deep\.exr: it holds deep data, which is not read/],
    ['depth-only', exrBytes(SUNSET, W, H, { channels: [one('Z', 0), one('mask', 1)] }), 'format', /it has no R, G, B or Y channel \(channels Z, mask\)/],
    ['subsampled', exrBytes(SUNSET, W, H, { channels: [one('B', 2), one('G', 1), one('R', 0, 2, 2)] }), 'format',
      /channel R is sampled every 2 x 2 texels: only full-resolution colour channels are read/],
    ['cube-shape', exrBytes(SUNSET, W, H, { attributes: [['envmap', 'envmap', Buffer.from([1])]] }), 'format',
      /a cube environment map must be N x 6N texels.*\(this one is 64 x 32\)/],
    ['huge', exrBytes(SUNSET, 2, 2, { dataWindow: [0, 0, 19999, 9999] }).subarray(0, 362), 'format',
      /cannot bake huge\.exr: 20000 x 10000 is too large/],
    ['compression', withByte(attr('compression') + 'compression'.length + 5, 10), 'format', /compression 10 is not read/],
    ['version', withByte(4, 3), 'format', /OpenEXR file version 3 is not read/],
    ['sampling', withInt(good.indexOf('B\0', attr('channels')) + 2 + 8 + 4, 65537), 'corrupt', /channel B's sampling does not fit the data window/],
    ['multipart-bit', withByte(5, good[5] | 0x10), 'corrupt', /no name, type or chunkCount attribute|truncated/],
    ['deep-bit', withByte(5, good[5] | 0x08), 'format', /deep data/],
    ['table-cut', good.subarray(0, firstChunk - 4), 'corrupt', /truncated/],
    ['pixels-cut', good.subarray(0, good.length - 100), 'corrupt', /cannot decode pixels-cut\.exr: /],
    ['wild-y', withInt(firstChunk, 100000), 'corrupt', /its pixel data is damaged/],
    ['chunk-size', withInt(firstChunk + 4, 0x7fffffff), 'corrupt', /its pixel data is damaged|truncated/],
    ['lying-compression', withByte(attr('compression') + 'compression'.length + 5, 4), 'corrupt', /its pixel data is damaged/],
  ];
  const maxRssKb = expectRefusals(dir, '.exr', cases);
  // 20000 x 10000 floats would be 2.4 GB: refused from the header.
  assert.ok(maxRssKb < 400 * 1024, `the child peaked at ${Math.round(maxRssKb / 1024)} MB`);
});

test('damaged files from a seeded mutator are read or refused, each within seconds and within the memory of its image', { skip }, (t) => {
  const dir = tempDir(t);
  const sources = [
    ['--compression', 'zip'], ['--compression', 'piz'], ['--channels', 'yc', '--compression', 'piz'],
    ['--tiles', 'mip', '--tile', '16'], ['--parts', '2', '--compression', 'rle'], ['--type', 'float', '--compression', 'dwaa'],
  ].map((options, k) => {
    const file = path.join(dir, `source-${k}.exr`);
    writeExrWithLibrary(file, SUNSET, W, H, options);
    return fs.readFileSync(file);
  });
  const random = seededRandom(7321);
  const values = [0, 1, 2, 0x7f, 0x80, 0xff];
  const ints = [0, -1, 2, 65537, 0x7fffffff, -0x80000000, 1 << 20];
  const files = [];
  for (let k = 0; k < 300; ++k) {
    const bytes = Buffer.from(sources[k % sources.length]);
    for (let m = 1 + Math.floor(random() * 3); m > 0; --m) {
      // Most changes in the header and the chunk table, where one byte
      // changes what the whole file means.
      const at = Math.floor(random() * (random() < 0.6 ? Math.min(bytes.length, 420) : bytes.length));
      const r = random();
      if (r < 0.35) bytes[at] = Math.floor(random() * 256);
      else if (r < 0.55) bytes[at] = values[Math.floor(random() * values.length)];
      else if (r < 0.8) bytes.writeInt32LE(ints[Math.floor(random() * ints.length)], Math.min(at, bytes.length - 4));
      else bytes[at] ^= 1 << Math.floor(random() * 8);
    }
    const file = path.join(dir, `mutant-${k}.exr`);
    fs.writeFileSync(file, bytes.subarray(0, random() < 0.1 ? Math.floor(random() * bytes.length) : bytes.length));
    files.push(file);
  }
  const { results, maxRssKb } = decodeInChild(files, { timeoutMs: 240000 });
  const kinds = {};
  results.forEach((r, k) => {
    kinds[r.kind || 'read'] = (kinds[r.kind || 'read'] || 0) + 1;
    assert.ok(r.ms < 5000, `mutant ${k} took ${r.ms} ms`);
    if (r.kind) {
      assert.ok(['corrupt', 'format'].includes(r.kind), `mutant ${k}: ${r.kind} ${r.message}`);
      assert.doesNotMatch(r.message, /\n/);
    }
  });
  assert.ok(kinds.corrupt > 100, JSON.stringify(kinds));
  // Every mutant declares at most a few MB of image, or is refused for its size.
  assert.ok(maxRssKb < 500 * 1024, `the child peaked at ${Math.round(maxRssKb / 1024)} MB`);
});

test('a bake names the part and layer it read in its manifest and prints the notes', { skip }, (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'layers.exr');
  writeExrWithLibrary(file, SUNSET, W, H, ['--parts', '2', '--layer', 'beauty']);
  const r = runCli(['bake', file, '--out', path.join(dir, 'ibl'), '--levels', '2']);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /layers\.exr: part 2 of 2 \("beauty"\) is read; the other parts are not/);
  assert.match(r.stderr, /layers\.exr: layer "beauty" is read/);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'ibl', 'manifest.json'), 'utf8'));
  assert.deepEqual(manifest.input.part, { index: 1, name: 'beauty', of: 2 });
  assert.equal(manifest.input.layer, 'beauty');
  assert.match(manifest.input.reader, /^OpenEXR 3\./);
  assert.equal(manifest.notes.length, 2);
});
