'use strict';
// The .hdr reader (csrc/codecs/rgbe_read.*, through lib/decode.js): every
// scanline order, coding and header variant against files the test builds
// byte by byte from the format's layout (test/helpers/rgbe-fixture.js), whose
// expected texels the test works out from the bytes written; the sunset
// panorama against three's HDRLoader; refusals with their exit kinds;
// and a seeded mutator's damaged files, each read or refused in time. The
// reads run in child processes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('../helpers/bake');
const { rgbeFixture, ORDERS } = require('../helpers/rgbe-fixture');
const { sunsetPanorama } = require('../helpers/sunset');
const { seededRandom } = require('../helpers/random');
const { decodeInChild, pixelsOf, expectRefusals } = require('../helpers/readers');

function firstDifference(got, want) {
  if (got.length !== want.length) return `${got.length} floats against ${want.length}`;
  for (let i = 0; i < want.length; ++i) {
    if (got[i] !== want[i]) return `float ${i} (texel ${Math.floor(i / 3)}): ${got[i]} against ${want[i]}`;
  }
  return null;
}

test('every scanline order, flat, run-length and old run-length, reads to the texels the bytes hold, row 0 at the top', (t) => {
  const dir = tempDir(t);
  // 40 x 24: wide enough for run-length coding either way, not square, so
  // that a transpose or a flip shows; the sunset has runs and gradients.
  const { pixels } = sunsetPanorama(40, 24);
  const cases = [];
  for (const order of ORDERS) {
    for (const coding of ['flat', 'rle', 'old']) {
      const file = path.join(dir, `${order.replace(/ /g, '')}-${coding}.hdr`);
      const { bytes, expected } = rgbeFixture(pixels, 40, 24, { order, coding });
      fs.writeFileSync(file, bytes);
      cases.push({ file, expected, order });
    }
  }
  const { results } = decodeInChild(cases.map((c) => c.file));
  cases.forEach((c, k) => {
    const r = results[k];
    assert.equal(r.kind, undefined, `${path.basename(c.file)}: ${r.message}`);
    assert.deepEqual([r.width, r.height], [40, 24], path.basename(c.file));
    assert.equal(firstDifference(pixelsOf(c.file), c.expected), null, path.basename(c.file));
    assert.equal(r.details.resolution.replace(/ \d+/g, ''), c.order);
  });
});

test('header variants other readers take: no FORMAT line, spaces after FORMAT=, another program, CRLF, no empty line, EXPOSURE', (t) => {
  const dir = tempDir(t);
  const { pixels } = sunsetPanorama(16, 8);
  const variants = [
    ['no-format', { header: [] }],
    ['format-spaced', { header: ['FORMAT= 32-bit_rle_rgbe  '] }],
    ['rgbe-magic', { magic: '#?RGBE', header: ['# made by hand', 'SOFTWARE=test', 'FORMAT=32-bit_rle_rgbe'] }],
    ['crlf', { eol: '\r\n' }],
    ['no-blank', { blank: false, header: ['FORMAT=32-bit_rle_rgbe'] }],
    ['exposure', { header: ['FORMAT=32-bit_rle_rgbe', 'EXPOSURE= 2', 'EXPOSURE=1.5', 'PRIMARIES= 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329'] }],
    ['exposure-one', { header: ['EXPOSURE=1'] }],
  ];
  const files = variants.map(([name, options]) => {
    const file = path.join(dir, `${name}.hdr`);
    const { bytes, expected } = rgbeFixture(pixels, 16, 8, options);
    fs.writeFileSync(file, bytes);
    return { name, file, expected };
  });
  const { results } = decodeInChild(files.map((f) => f.file));
  files.forEach((f, k) => {
    const r = results[k];
    assert.equal(r.kind, undefined, `${f.name}: ${r.message}`);
    assert.equal(firstDifference(pixelsOf(f.file), f.expected), null, f.name);
    if (f.name === 'exposure') {
      assert.equal(r.details.exposure, 3);
      assert.deepEqual(r.notes, ['exposure.hdr: its header gives EXPOSURE 3; the texels are read as stored, not divided by it (radiance is the texels / 3)']);
    } else {
      assert.deepEqual(r.notes, [], f.name);
    }
  });
});

test('the sunset panorama reads as three\'s HDRLoader reads it, float for float', async (t) => {
  const dir = tempDir(t);
  const { encodeRgbe } = require('../../lib/rgbe');
  const { width, height, pixels } = sunsetPanorama(512, 256);
  const file = path.join(dir, 'sunset.hdr');
  fs.writeFileSync(file, encodeRgbe(pixels, width, height));
  const { results } = decodeInChild([file]);
  const got = pixelsOf(file);
  assert.deepEqual([results[0].width, results[0].height], [width, height]);
  const THREE = await import('three');
  const { HDRLoader } = await import('three/examples/jsm/loaders/HDRLoader.js');
  const bytes = fs.readFileSync(file);
  const ref = new HDRLoader().setDataType(THREE.FloatType).parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const want = new Float32Array(width * height * 3);
  for (let i = 0; i < width * height; ++i) want.set(ref.data.subarray(4 * i, 4 * i + 3), 3 * i);
  assert.equal(firstDifference(got, want), null);
});

test('refusals: one line each, exit kind from the header for variants and sizes, before anything is allocated', (t) => {
  const dir = tempDir(t);
  const { pixels } = sunsetPanorama(16, 8);
  const good = rgbeFixture(pixels, 16, 8).bytes;
  const header = good.indexOf('-Y 8 +X 16\n') + '-Y 8 +X 16\n'.length;
  const firstLine = header + 4; // after 2, 2, 0, 16
  const cases = [
    ['xyze', Buffer.from('#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 8 +X 16\n'), 'format', /pixel format 32-bit_rle_xyze \(only 32-bit_rle_rgbe is read\)/],
    ['huge', Buffer.from('#?RADIANCE\n\n-Y 40000 +X 60000\n'), 'format', /cannot bake huge\.hdr: 60000 x 40000 is too large/],
    ['wide', Buffer.from('#?RADIANCE\n\n-Y 1 +X 99999999999\n'), 'format', /is too large/],
    ['no-size', Buffer.from('#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n'), 'corrupt', /no "-Y <height> \+X <width>" size line/],
    ['bad-size', Buffer.from('#?RADIANCE\n\n-Y 8 -Y 16\n'), 'corrupt', /no "-Y <height> \+X <width>" size line/],
    ['zero-size', Buffer.from('#?RADIANCE\n\n-Y 0 +X 16\n'), 'corrupt', /image size 16 x 0 is not valid/],
    ['cut', good.subarray(0, good.length - 30), 'corrupt', /the pixel data is truncated at scanline \d of 8/],
    ['header-cut', good.subarray(0, header - 3), 'corrupt', /size line/],
    ['width-field', Buffer.concat([good.subarray(0, header), Buffer.from([2, 2, 0, 17]), good.subarray(header + 4)]), 'corrupt',
      /damaged at scanline 1 of 8: its run-length header gives another width/],
    ['overrun', Buffer.concat([good.subarray(0, firstLine), Buffer.from([128 + 127, 5]), good.subarray(firstLine)]), 'corrupt',
      /damaged at scanline 1 of 8: a run goes past its end/],
    ['repeat-first', Buffer.concat([Buffer.from('#?RADIANCE\n\n-Y 1 +X 4\n'), Buffer.from([1, 1, 1, 2, 9, 9, 9, 130])]), 'corrupt',
      /damaged at scanline 1 of 1: a repeat comes before any texel/],
    ['repeat-long', Buffer.concat([Buffer.from('#?RADIANCE\n\n-Y 1 +X 4\n'), Buffer.from([9, 9, 9, 130, 1, 1, 1, 9])]), 'corrupt',
      /a repeat goes past its end/],
  ];
  const maxRssKb = expectRefusals(dir, '.hdr', cases);
  // The 60000 x 40000 file would need 28.8 GB of floats: refused from its header.
  assert.ok(maxRssKb < 400 * 1024, `the child peaked at ${Math.round(maxRssKb / 1024)} MB`);
});

test('damaged files from a seeded mutator are read or refused as corrupt, each within a second, never a crash', (t) => {
  const dir = tempDir(t);
  const { pixels } = sunsetPanorama(64, 32);
  const random = seededRandom(20250601);
  const sources = ['rle', 'flat', 'old'].map((coding) => rgbeFixture(pixels, 64, 32, { coding }).bytes);
  const files = [];
  for (let k = 0; k < 300; ++k) {
    const bytes = Buffer.from(sources[k % 3]);
    for (let m = 1 + Math.floor(random() * 4); m > 0; --m) {
      const at = random() < 0.3 ? Math.floor(random() * 60) : Math.floor(random() * bytes.length);
      const r = random();
      if (r < 0.5) bytes[at] = Math.floor(random() * 256);
      else if (r < 0.8) bytes[at] = [0, 1, 2, 127, 128, 129, 255][Math.floor(random() * 7)];
      else bytes[at] ^= 1 << Math.floor(random() * 8);
    }
    const cut = random() < 0.2 ? Math.floor(random() * bytes.length) : bytes.length;
    const file = path.join(dir, `mutant-${k}.hdr`);
    fs.writeFileSync(file, bytes.subarray(0, cut));
    files.push(file);
  }
  const { results } = decodeInChild(files, { timeoutMs: 120000 });
  const kinds = {};
  results.forEach((r, k) => {
    kinds[r.kind || 'read'] = (kinds[r.kind || 'read'] || 0) + 1;
    assert.ok(r.ms < 1000, `mutant ${k} took ${r.ms} ms`);
    if (r.kind) {
      assert.ok(r.kind === 'corrupt' || r.kind === 'format', `mutant ${k}: ${r.kind} ${r.message}`);
      assert.doesNotMatch(r.message, /\n/);
    }
  });
  assert.ok(kinds.corrupt > 50 && kinds.read > 10, JSON.stringify(kinds));
});
