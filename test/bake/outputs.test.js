'use strict';
// The bake end to end: on the built-in pattern, on an .hdr and an .exr
// written here, with every baked image decoded back and compared with the
// module's functions called directly.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { PNG } = require('pngjs');
const { bake } = require('../..');
const { planBake } = require('../../lib/plan');
const { encodeRgbe } = require('../../lib/rgbe');
const { tempDir, runCli, readImage, writeExr, writeRawExr, writeFlatHdr, compute, colourImage, relativeError } = require('../helpers/bake');

const FACES = ['px', 'pz', 'nx', 'nz', 'py', 'ny'];

// The chain, irradiance and cube faces computed by direct module calls on
// `input` (a file of RGB floats), for comparison with a bake. Level 0, at
// roughness 0, is the input itself.
function direct(inputFile, width, height, levels, { irradianceHalvings = null, cube = [] } = {}) {
  return compute(`
const w0 = ${width}, h0 = ${height};
const sizes = ${JSON.stringify(levels.map((l) => [l.width, l.height, l.roughness]))};
const b = fs.readFileSync(${JSON.stringify(inputFile)});
let mip = { w: w0, h: h0, p: new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)) };
const filtered = [];
sizes.forEach(([w, h, r], k) => {
  if (k > 0) { const next = new Float32Array(w * h * 3); ibl.nextlevel(mip.p, mip.w, mip.h, next); mip = { w, h, p: next }; }
  let o = mip.p;
  if (r > 0) { o = new Float32Array(w * h * 3); ibl.prefilter(mip.p, w, h, r, o); }
  filtered.push({ w, h, p: o });
  save('specular_' + k, o);
});
const halvings = ${JSON.stringify(irradianceHalvings)};
if (halvings !== null) {
  let s = { w: w0, h: h0, p: new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)) };
  for (let k = 0; k < halvings; ++k) { const n = new Float32Array(s.w * s.h * 3 / 4); ibl.nextlevel(s.p, s.w, s.h, n); s = { w: s.w / 2, h: s.h / 2, p: n }; }
  const o = new Float32Array(s.w * s.h * 3);
  ibl.prefilterDiff(s.p, s.w, s.h, o);
  save('irradiance', o);
}
for (const [level, size] of ${JSON.stringify(cube)}) {
  for (let dir = 0; dir < 6; ++dir) {
    const o = new Float32Array(size * size * 3);
    ibl.getCubmap(filtered[level].p, filtered[level].w, filtered[level].h, dir, o);
    save('cube_' + level + '_' + dir, o);
  }
}
const base = new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
const coefficients = new Float32Array(27), matrices = new Float32Array(48);
ibl.calcSH9(base, w0, h0, coefficients, matrices);
save('coefficients', coefficients);
save('matrices', matrices);
`);
}

function savePixels(dir, name, pixels) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
  return file;
}

function checkManifestFiles(outDir, manifest) {
  const listed = manifest.files.map((f) => f.path).sort();
  assert.deepEqual(listed, fs.readdirSync(outDir).sort(), 'the manifest lists exactly the files written');
  for (const f of manifest.files) {
    if (f.path === 'manifest.json') continue;
    assert.equal(f.bytes, fs.statSync(path.join(outDir, f.path)).size, `size of ${f.path}`);
  }
  assert.ok(manifest.steps.length > 0 && manifest.steps.every((s) => typeof s.ms === 'number' && s.ms >= 0 && s.label));
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(outDir, 'manifest.json'), 'utf8')).files, manifest.files);
}

test('with the seed kernels, a bake of the pattern writes the chain, irradiance, cube faces and sh9 exactly as the module computes them', async (t) => {
  const dir = tempDir(t);
  const outDir = path.join(dir, 'ibl');
  const d = await bake(null, { out: outDir, size: '64x32', format: 'exr', cube: 16, cubeLevels: 'all', kernels: 'seed' });
  assert.equal(d.outDir, outDir);
  checkManifestFiles(outDir, d);
  const specular = d.files.filter((f) => f.kind === 'specular');
  assert.deepEqual(specular.map((f) => [f.path, f.width, f.height, f.level, f.roughness]), [
    ['specular_0.exr', 64, 32, 0, 0],
    ['specular_1.exr', 32, 16, 1, 0.5],
    ['specular_2.exr', 16, 8, 2, 1],
  ]);

  const pattern = compute('const p = new Float32Array(64 * 32 * 3); ibl.test1(p, 64, 32); save("p", p);').p;
  const levels = specular.map((f) => ({ width: f.width, height: f.height, roughness: f.roughness }));
  const expected = direct(savePixels(dir, 'pattern', pattern), 64, 32, levels,
    { irradianceHalvings: 0, cube: [[0, 16], [1, 8], [2, 8]] });
  for (const f of specular) {
    const got = await readImage(path.join(outDir, f.path));
    assert.deepEqual(got.pixels, expected[`specular_${f.level}`], f.path);
  }
  assert.deepEqual((await readImage(path.join(outDir, 'irradiance.exr'))).pixels, expected.irradiance);
  const cubes = d.files.filter((f) => f.kind === 'cube');
  assert.equal(cubes.length, 18);
  for (const f of cubes) {
    assert.equal(f.path, `cube_${f.level}_${FACES[f.dir]}.exr`);
    assert.equal(f.width, f.level === 0 ? 16 : 8);
    assert.deepEqual((await readImage(path.join(outDir, f.path))).pixels, expected[`cube_${f.level}_${f.dir}`], f.path);
  }

  const sh9 = JSON.parse(fs.readFileSync(path.join(outDir, 'sh9.json'), 'utf8'));
  assert.deepEqual(Float32Array.from(sh9.coefficients), expected.coefficients);
  assert.deepEqual(Float32Array.from([...sh9.matrices.red, ...sh9.matrices.green, ...sh9.matrices.blue]), expected.matrices);
  assert.equal(sh9.yUp.coefficients.length, 27);
  assert.match(sh9.frame, /z-up/);
  assert.equal(sh9.order.length, 9);

  const png = PNG.sync.read(fs.readFileSync(path.join(outDir, 'preview.png')));
  assert.ok(png.width >= 640 && png.height >= 300, `preview is ${png.width} x ${png.height}`);
  const greys = new Set();
  for (let i = 0; i < png.data.length; i += 4) greys.add(png.data[i]);
  assert.ok(greys.size > 50, 'the preview shows tone-mapped images, not a flat picture');
});

test('level 0 (roughness 0) is the input itself: a one-texel sun keeps its value and place', async (t) => {
  const dir = tempDir(t);
  const width = 64, height = 32;
  const pixels = new Float32Array(width * height * 3).fill(0.25);
  const sun = 3 * (6 * width + 21);
  pixels.set([2075.75, 1500.5, 900.25], sun);
  const input = path.join(dir, 'sun.exr');
  writeRawExr(input, pixels, width, height);
  for (const levels of [1, 3]) {
    const d = await bake(input, { out: path.join(dir, `l${levels}`), levels, format: 'exr' });
    assert.equal(d.files.find((f) => f.level === 0).source, 'the base image itself');
    assert.deepEqual((await readImage(path.join(dir, `l${levels}`, 'specular_0.exr'))).pixels, pixels, `--levels ${levels}`);
  }
  // With --resample the base is the resampled image, and level 0 is that.
  const odd = new Float32Array(68 * 34 * 3).fill(0.5);
  writeRawExr(path.join(dir, 'odd.exr'), odd, 68, 34);
  const r = await bake(path.join(dir, 'odd.exr'), { out: path.join(dir, 'resampled'), resample: true, format: 'exr' });
  const level0 = await readImage(path.join(dir, 'resampled', 'specular_0.exr'));
  assert.deepEqual([level0.width, level0.height], [r.base.width, r.base.height]);
  assert.ok(level0.pixels.every((v) => Math.abs(v - 0.5) < 1e-6));
});

test('with the seed kernels, an .hdr input bakes to the same images as the module gives for its decoded texels', async (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'room.hdr');
  writeFlatHdr(input, colourImage(64, 32), 64, 32);
  const decoded = await readImage(input);
  const r = runCli(['bake', input, '--out', path.join(dir, 'out'), '--format', 'exr', '--kernels', 'seed']);
  assert.equal(r.status, 0, r.stderr);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'out', 'manifest.json'), 'utf8'));
  assert.deepEqual(manifest.input, {
    kind: 'file', path: input, format: 'hdr', width: 64, height: 32, reader: 'latlong-ibl', resolution: '-Y 32 +X 64',
  });
  const levels = manifest.files.filter((f) => f.kind === 'specular');
  assert.equal(levels.length, 3);
  const expected = direct(savePixels(dir, 'decoded', decoded.pixels), 64, 32, levels, { irradianceHalvings: 0 });
  for (const f of levels) {
    assert.deepEqual((await readImage(path.join(dir, 'out', f.path))).pixels, expected[`specular_${f.level}`], f.path);
  }
  assert.deepEqual((await readImage(path.join(dir, 'out', 'irradiance.exr'))).pixels, expected.irradiance);
});

test('an .exr input whose size does not halve evenly: the chain stops, or --resample resizes first', async (t) => {
  const dir = tempDir(t);
  const input = path.join(dir, 'odd.exr');
  const pixels = colourImage(68, 34);
  await writeExr(input, pixels, 68, 34);
  assert.deepEqual((await readImage(input)).pixels, pixels, 'the test input decodes to what was written');

  const d = await bake(input, { out: path.join(dir, 'stop'), kernels: 'seed' });
  assert.deepEqual(d.files.filter((f) => f.kind === 'specular').map((f) => [f.width, f.height, f.roughness]),
    [[68, 34, 0], [34, 17, 1]]);
  assert.match(d.chain.stoppedEarly, /34 x 17 has an odd height/);
  assert.equal(d.chain.resampled, false);
  assert.match(d.files.find((f) => f.kind === 'irradiance').source, /resampled from 68 x 34/);
  // Default .hdr output: equal to the direct result within RGBE precision.
  const expected = direct(savePixels(dir, 'odd', pixels), 68, 34, [{ width: 68, height: 34, roughness: 0 }, { width: 34, height: 17, roughness: 1 }]);
  for (const k of [0, 1]) {
    const got = await readImage(path.join(dir, 'stop', `specular_${k}.hdr`));
    assert.ok(relativeError(got.pixels, expected[`specular_${k}`]) < 1 / 100, `level ${k}`);
  }

  const r = await bake(input, { out: path.join(dir, 'resampled'), resample: true, kernels: 'seed' });
  assert.deepEqual(r.base, { width: 64, height: 32, resampledFrom: { width: 68, height: 34 } });
  assert.equal(r.chain.resampled, true);
  assert.equal(r.chain.stoppedEarly, null);
  assert.deepEqual(r.files.filter((f) => f.kind === 'specular').map((f) => [f.width, f.height, f.roughness]),
    [[64, 32, 0], [32, 16, 0.5], [16, 8, 1]]);
  assert.match(r.files.find((f) => f.kind === 'irradiance').source, /itself/);
});

test('level k of L is the input halved k times at roughness k / (L - 1), down to 8 rows or as asked', () => {
  const cases = [
    // width, height, options, level sizes, why the chain stopped early
    [1024, 512, {}, ['1024x512', '512x256', '256x128', '128x64', '64x32', '32x16', '16x8'], null],
    [1000, 500, {}, ['1000x500', '500x250', '250x125'], /250 x 125 has an odd height/],
    [1000, 500, { resample: true }, ['1024x512', '512x256', '256x128', '128x64', '64x32', '32x16', '16x8'], null],
    // --resample keeps a panorama's 2:1 and enlarges both sides alike when --levels needs it.
    [1400, 750, { resample: true }, ['2048x1024', '1024x512', '512x256', '256x128', '128x64', '64x32', '32x16', '16x8'], null],
    [256, 128, { levels: 10, resample: true }, ['512x256', '256x128', '128x64', '64x32', '32x16', '16x8', '8x4', '4x2', '2x1', '1x1'], null],
    [68, 34, { levels: 8, resample: true }, ['128x64', '64x32', '32x16', '16x8', '8x4', '4x2', '2x1', '1x1'], null],
    [300, 100, { resample: true }, ['512x128', '256x64', '128x32', '64x16', '32x8'], null],
    [64, 32, { levels: 6 }, ['64x32', '32x16', '16x8', '8x4', '4x2', '2x1'], null],
    [64, 32, { levels: 1 }, ['64x32'], null],
    [12, 6, {}, ['12x6'], null],
    [256, 64, {}, ['256x64', '128x32', '64x16', '32x8'], null],
    [1001, 500, {}, ['1001x500'], /1001 x 500 has an odd width/],
  ];
  for (const [w, h, options, sizes, stop] of cases) {
    const plan = planBake(w, h, { irradiance: [64, 32], ...options });
    const label = `${w}x${h} ${JSON.stringify(options)}`;
    assert.deepEqual(plan.levels.map((l) => `${l.width}x${l.height}`), sizes, label);
    const L = sizes.length;
    assert.deepEqual(plan.levels.map((l) => l.roughness), sizes.map((_, k) => (L > 1 ? k / (L - 1) : 0)), label);
    if (stop) assert.match(plan.chainStop, stop, label);
    else assert.equal(plan.chainStop, null, label);
  }
  assert.throws(() => planBake(1000, 500, { irradiance: [64, 32], levels: 5 }),
    (e) => e.kind === 'usage' && /250 x 125 has an odd height after 2/.test(e.message) && /--resample/.test(e.message));
  assert.deepEqual(planBake(1000, 500, { irradiance: [64, 32], levels: 5, resample: true }).levels.map((l) => l.height),
    [512, 256, 128, 64, 32]);
  assert.throws(() => planBake(64, 32, { irradiance: [64, 32], levels: 16, resample: true }),
    (e) => e.kind === 'usage' && /--levels 16 with --resample needs a 32768 x 16384 image, too large/.test(e.message));
});

test('the .hdr writer round-trips through a standard decoder within the format\'s precision', async (t) => {
  const dir = tempDir(t);
  for (const [width, height] of [[5, 3], [300, 4]]) {
    const pixels = new Float32Array(width * height * 3);
    for (let i = 0; i < pixels.length; ++i) {
      // Runs of equal values (run packets), noise (literal packets), zeros,
      // negatives and a wide range of magnitudes.
      const x = Math.floor(i / 3) % width;
      pixels[i] = x < 40 ? 0.75 : x < 45 ? 0 : x < 50 ? -2 : 2 ** ((i * 7919) % 40 - 20) * (1 + ((i * 31) % 97) / 97);
    }
    const file = path.join(dir, `w${width}.hdr`);
    fs.writeFileSync(file, encodeRgbe(pixels, width, height));
    const got = (await readImage(file)).pixels;
    for (let i = 0; i < width * height; ++i) {
      const want = [0, 1, 2].map((c) => Math.max(0, pixels[3 * i + c]));
      const max = Math.max(...want);
      for (let c = 0; c < 3; ++c) {
        assert.ok(Math.abs(got[3 * i + c] - want[c]) <= max / 100, `texel ${i} channel ${c}: ${got[3 * i + c]} vs ${want[c]}`);
      }
    }
  }
});

test('the command line reports one line per step, the module\'s lines with --verbose, nothing with --quiet', (t) => {
  const dir = tempDir(t);
  const plain = runCli(['bake', '--size', '32x16'], { cwd: dir });
  assert.equal(plain.status, 0, plain.stderr);
  assert.equal(plain.stdout, '');
  const lines = plain.stderr.trimEnd().split('\n');
  assert.deepEqual(lines.map((l) => l.trim().split('  ')[0]),
    ['render test pattern', 'specular 1/2', 'specular 2/2', 'irradiance', 'spherical harmonics', 'preview.png', lines.at(-1).trim().split('  ')[0]]);
  assert.match(lines.at(-1), /^baked 6 files \(.+\) into ibl\/ in /);
  assert.ok(!plain.stderr.includes('\r') && !/y=\d/.test(plain.stderr), 'no bar and no module lines when not a terminal');
  assert.ok(fs.existsSync(path.join(dir, 'ibl', 'specular_1.hdr')));
  // The folder is named as it was given.
  for (const out of [path.join(dir, 'absolute'), `../${path.basename(dir)}/up-and-back`, 'slash/']) {
    const r = runCli(['bake', '--size', '16x8', '-o', out], { cwd: dir });
    assert.equal(r.status, 0, r.stderr);
    assert.ok(r.stderr.trimEnd().split('\n').at(-1).includes(` into ${out.replace(/\/?$/, '/')} in `), r.stderr);
  }

  const verbose = runCli(['bake', '--size', '32x16', '--verbose', '--out', 'v', '--kernels', 'seed'], { cwd: dir });
  assert.equal(verbose.status, 0, verbose.stderr);
  assert.match(verbose.stderr, /^ {4}y=0 0\.000000%$/m);
  assert.match(verbose.stderr, /^ {4}y=7 87\.500000%$/m);
  assert.match(verbose.stderr, /^ {4}complete!$/m);
  assert.match(verbose.stderr, /^ {4}complete! max=\{/m);

  const quiet = runCli(['bake', '--size', '32x16', '-q', '--out', 'q'], { cwd: dir });
  assert.equal(quiet.status, 0, quiet.stderr);
  assert.equal(quiet.stderr + quiet.stdout, '');
  assert.ok(fs.existsSync(path.join(dir, 'q', 'manifest.json')));
});

test('a new bake replaces an earlier one, but not a folder holding other files unless forced', async (t) => {
  const dir = tempDir(t);
  const out = path.join(dir, 'ibl');
  await bake(null, { out, size: '32x16' });
  const again = await bake(null, { out, size: '16x8', format: 'exr' });
  assert.deepEqual(fs.readdirSync(out).sort(), again.files.map((f) => f.path).sort());
  assert.deepEqual(fs.readdirSync(dir), ['ibl'], 'no temporary folder is left');

  const mine = path.join(dir, 'mine');
  fs.mkdirSync(mine);
  fs.writeFileSync(path.join(mine, 'notes.txt'), 'keep me');
  const r = runCli(['bake', '--size', '16x8', '--out', mine]);
  assert.equal(r.status, 6);
  assert.match(r.stderr, /^latlong-ibl: .*mine holds notes\.txt and no earlier bake: .*--force.*\n$/);
  assert.deepEqual(fs.readdirSync(mine), ['notes.txt']);
  const forced = runCli(['bake', '--size', '16x8', '--out', mine, '--force', '-q']);
  assert.equal(forced.status, 0, forced.stderr);
  assert.ok(!fs.existsSync(path.join(mine, 'notes.txt')));
});

test('NaN texels are replaced by the mean of their finite neighbours, across the seam too, in the lighting module\'s storage as well', async () => {
  const { repairNaN } = require('../../lib/images');
  const native = require('../../lib/native').load('lighting');
  const width = 4, height = 3;
  // An array in the module's storage is looked over on its threads first.
  for (const pixels of [new Float32Array(width * height * 3), await native.allocate(width * height * 3)[0]]) {
    for (let i = 0; i < width * height; ++i) pixels.set([i, 2 * i, -i], 3 * i);
    const original = Float32Array.from(pixels);
    pixels[3 * 4 + 1] = NaN; // row 1, column 0: its neighbours include column 3
    pixels.fill(NaN, 3 * 11, 3 * 12); // row 2, column 3, next to the first one across the seam
    assert.equal(repairNaN({ width, height, pixels }), 2);
    const mean = (ids) => [0, 1, 2].map((c) => ids.reduce((s, j) => s + original[3 * j + c], 0) / ids.length);
    assert.deepEqual(Array.from(pixels.subarray(12, 15)), mean([3, 0, 1, 7, 5, 9, 8]).map(Math.fround));
    assert.deepEqual(Array.from(pixels.subarray(33, 36)), mean([6, 7, 10, 8]).map(Math.fround));
    pixels.set(original);
    assert.equal(repairNaN({ width, height, pixels }), 0);
    assert.deepEqual(pixels, original);
  }
});

test('nonFinite counts the NaN and infinite floats of the module\'s storage in every slice it splits the array into', async () => {
  const native = require('../../lib/native').load('lighting');
  const n = 3 * 300000; // several slices of 2^18 floats
  const data = await native.allocate(n)[0];
  assert.deepEqual(native.nonFinite(data), [0, 0]);
  for (const at of [0, (1 << 18) - 1, 1 << 18, n - 1]) data[at] = NaN;
  data[5] = Infinity;
  data[n - 2] = -Infinity;
  data[7] = 3.4e38;
  assert.deepEqual(native.nonFinite(data), [4, 2]);
  assert.equal(native.nonFinite(Float32Array.from(data)), undefined, 'an array the module did not make is left to the caller');
});

test('cube faces in the gl and three layouts look where a cube-map lookup (three.js: at (-x, y, z)) expects, the module layout is mirrored', async (t) => {
  // The input stores in each texel its own direction, so every face texel
  // tells which direction it was sampled from.
  const dir = tempDir(t);
  const width = 128, height = 64;
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      const theta = (Math.PI * i) / height;
      const phi = (j / width - 0.5) * 2 * Math.PI;
      pixels.set([Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)], 3 * (i * width + j));
    }
  }
  const input = path.join(dir, 'directions.exr');
  await writeExr(input, pixels, width, height);
  const n = 16;
  // Direction of texel (row, column) of a cube-map face: s across, t down.
  const target = {
    px: (sc, tc) => [1, -tc, -sc], nx: (sc, tc) => [-1, -tc, sc],
    py: (sc, tc) => [sc, 1, tc], ny: (sc, tc) => [sc, -1, -tc],
    pz: (sc, tc) => [sc, -tc, 1], nz: (sc, tc) => [-sc, -tc, -1],
  };
  // three.js samples a cube texture that is not a render target at (-x, y, z).
  const seen = { gl: (d) => d, module: (d) => d, three: ([x, y, z]) => [-x, y, z] };
  const worstAgreement = async (layout) => {
    const d = await bake(input, { out: path.join(dir, layout), levels: 1, cube: n, cubeLayout: layout, format: 'exr', kernels: 'seed' });
    const cubes = d.files.filter((x) => x.kind === 'cube');
    if (layout !== 'module') {
      assert.deepEqual(cubes.map((f) => f.face), ['px', 'nx', 'py', 'ny', 'pz', 'nz'], 'listed in cube-map order');
      assert.deepEqual(cubes.map((f) => f.index), [0, 1, 2, 3, 4, 5]);
      assert.deepEqual(d.cube.faceOrder, ['px', 'nx', 'py', 'ny', 'pz', 'nz']);
    }
    let worst = 1;
    for (const f of cubes) {
      assert.equal(f.layout, layout);
      const face = (await readImage(path.join(dir, layout, f.path))).pixels;
      for (let row = 0; row < n; ++row) {
        for (let col = 0; col < n; ++col) {
          const want = seen[layout](target[f.face]((2 * (col + 0.5)) / n - 1, (2 * (row + 0.5)) / n - 1));
          const got = face.subarray(3 * (row * n + col), 3 * (row * n + col) + 3);
          const dot = (want[0] * got[0] + want[1] * got[1] + want[2] * got[2]) / (Math.hypot(...want) * Math.hypot(...got));
          worst = Math.min(worst, dot);
        }
      }
    }
    return worst;
  };
  // Within about two texels of a 16-texel face (the module samples at whole
  // texel offsets from the face centre, not at texel centres).
  assert.ok(await worstAgreement('gl') > Math.cos(2.5 * (Math.PI / 2) / n));
  assert.ok(await worstAgreement('three') > Math.cos(2.5 * (Math.PI / 2) / n));
  assert.ok(await worstAgreement('module') < 0.5);
});

test('on a terminal each step draws a progress bar fed by the module\'s rows, then leaves its summary line', (t) => {
  const { spawnSync } = require('node:child_process');
  const { BIN } = require('../helpers/bake');
  if (spawnSync('script', ['--version']).status !== 0) {
    t.skip('no script(1) to run the tool on a pseudo-terminal');
    return;
  }
  const dir = tempDir(t);
  const command = `${JSON.stringify(process.execPath)} ${JSON.stringify(BIN)} bake --size 64x32 --kernels seed`;
  const r = spawnSync('script', ['-qec', command, '/dev/null'], { cwd: dir, encoding: 'utf8', env: { ...process.env, COLUMNS: '100' } });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  const screen = r.stdout;
  // Bars for the prefiltered specular levels (16 and 8 rows; level 0 is the
  // input itself) and the irradiance.
  for (const label of ['specular 2/3  32 x 16', 'specular 3/3  16 x 8', 'irradiance  64 x 32']) {
    const bars = screen.split('\r').filter((s) => s.includes(label) && /\[[#.]+\] +\d+%/.test(s));
    assert.ok(bars.length >= 2, `a bar that moves for "${label}"`);
    const percents = bars.map((s) => Number(/(\d+)%/.exec(s)[1]));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the bar only moves forward');
  }
  assert.ok(!/y=\d/.test(screen), 'the module\'s own lines are not shown');
  const finalLines = screen.split(/\r?\n/).map((s) => s.split('\r').pop().replace(/\x1b\[K/g, '').trim()).filter(Boolean);
  assert.match(finalLines.at(-1), /^baked 7 files/);
  assert.ok(finalLines.some((s) => /^specular 1\/3 {2}64 x 32 {2}roughness 0\.000 {2}[\d.]+ m?s$/.test(s)));
});
