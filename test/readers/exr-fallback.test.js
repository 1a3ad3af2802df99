'use strict';
// A build without the OpenEXR library (LATLONG_IBL_NO_OPENEXR=1, or no
// library found): the lighting module needs no OpenEXR library in either
// build (its dynamic section, read with readelf); without exr.node an .exr
// bakes with three's decoder and says in one line how to get the native
// reader, and the variants three's decoder misreads are refused (exit 4)
// from the header with the same line, before three sees them; a file whose
// damage makes that decoder loop for ever is refused (exit 5) after its
// deadline. The files are built byte by byte by the test, but for
// fixtures/piz-damaged.exr: a 64 x 32 PIZ file of the sunset panorama
// written by the OpenEXR library, one byte of its Huffman-coded data set to
// 255. .ci/run runs this file in such a build.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { tempDir, exrBytes, runCli, BIN } = require('../helpers/bake');
const { runNode } = require('../helpers/child');
const { sunsetPanorama } = require('../helpers/sunset');

// The OpenEXR reader, built here or in the prebuilt package (lib/native.js).
const hasReader = !require('../../lib/native').locate('exr').missing;
const HINT = /read with the OpenEXR library only, and the package was built without the OpenEXR library: install the OpenEXR 3 development files \(Debian and Ubuntu: apt-get install libopenexr-dev\) and build the native modules again \(npx latlong-ibl build\)$/;

test('the lighting module does not need the OpenEXR library', { skip: spawnSync('readelf', ['--version']).status !== 0 && 'no readelf' }, () => {
  const r = spawnSync('readelf', ['-d', require('../../lib/native').locate('lighting').file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const needed = r.stdout.split('\n').filter((l) => /\(NEEDED\)/.test(l));
  assert.ok(needed.length > 0);
  for (const line of needed) assert.doesNotMatch(line, /OpenEXR|Imath|Iex|IlmThread/, line);
});

test('without exr.node, an .exr bakes with three\'s decoder and a one-line note, and what it misreads is refused', { skip: hasReader && 'exr.node is built' }, (t) => {
  const dir = tempDir(t);
  const W = 32, H = 16;
  const { pixels } = sunsetPanorama(W, H);
  const file = (name, bytes) => { fs.writeFileSync(path.join(dir, name), bytes); return path.join(dir, name); };

  const plain = file('plain.exr', exrBytes(pixels, W, H));
  const r = runCli(['bake', plain, '--out', path.join(dir, 'ibl'), '--levels', '2']);
  assert.equal(r.status, 0, r.stderr);
  const note = r.stderr.split('\n').filter((l) => /EXRLoader/.test(l));
  assert.equal(note.length, 1, r.stderr);
  assert.match(note[0], /plain\.exr: read with three's EXRLoader, as the package was built without the OpenEXR library; for the faster OpenEXR reader, install the OpenEXR 3 development files/);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'ibl', 'manifest.json'), 'utf8'));
  assert.equal(manifest.input.reader, "three's EXRLoader");

  const one = (name, of, xs = 1, ys = 1) => ({ name, of, xs, ys });
  const cases = [
    ['layer.exr', { channels: [one('beauty.B', 2), one('beauty.G', 1), one('beauty.R', 0)] }, /a file whose colour channels are in a layer \("beauty"\)/],
    ['chroma.exr', { channels: [one('BY', 2, 2, 2), one('RY', 0, 2, 2), one('Y', 1)] }, /a luminance-chroma file/],
    ['crop.exr', { dataWindow: [0, 0, W - 1, H - 1], displayWindow: [0, 0, W + 7, H - 1] }, /a file whose data window is not its display window/],
    ['latlong.exr', { attributes: [['envmap', 'envmap', Buffer.from([0])]] }, /an OpenEXR environment map/],
    ['rg.exr', { channels: [one('G', 1), one('R', 0)] }, /a file without all of R, G and B/],
  ];
  for (const [name, options, what] of cases) {
    const refused = runCli(['bake', file(name, exrBytes(pixels, W, H, options)), '--out', path.join(dir, 'no')]);
    assert.equal(refused.status, 4, `${name}: ${refused.stderr}`);
    const lines = refused.stderr.split('\n');
    assert.equal(lines.length, 2, refused.stderr);
    assert.match(lines[0], new RegExp(`^latlong-ibl: unsupported input ${name.replace('.', '\\.')}: ${what.source}`));
    assert.match(lines[0], HINT);
  }
});

test('a damaged file on which three\'s decoder never ends is refused after its deadline; the OpenEXR reader refuses it at once', (t) => {
  const dir = tempDir(t);
  const fixture = path.join(__dirname, 'fixtures', 'piz-damaged.exr');
  const start = Date.now();
  // A bake that hangs is killed after 30 s (and fails here).
  const r = runNode([BIN, 'bake', fixture, '--out', path.join(dir, 'ibl')], { timeout: 30000 });
  assert.equal(r.status, 5, r.stderr);
  const lines = r.stderr.split('\n');
  assert.equal(lines.length, 2, r.stderr);
  if (hasReader) {
    assert.match(lines[0], /^latlong-ibl: cannot decode piz-damaged\.exr: its pixel data is damaged: Huffman decode error/);
  } else {
    // 5 s for a 64 x 32 image.
    assert.match(lines[0], /^latlong-ibl: cannot decode piz-damaged\.exr: three's EXRLoader did not finish within 5 s, which no sound file of its size takes/);
    assert.ok(Date.now() - start < 15000, `${Date.now() - start} ms`);
  }
});
