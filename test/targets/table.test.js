'use strict';
// The table of bake targets (lib/targets/): how --target and --format pick
// a target and its options, the usage errors (exit 2, nothing written), the
// khronos target as what --format ktx2 wrote, small three and babylon bakes from the
// command line, and the engine frames (lib/targets/frame.js) against the
// test's own geometry: texels that hold their own direction (the GL face
// rules of test/helpers/ktx2-reference.js, the texel centres of
// test/helpers/sphere.js) and harmonics projected by a brute-force sum.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bake } = require('../..');
const { normalizeOptions } = require('../../lib/bake');
const frames = require('../../lib/targets/frame');
const S = require('../helpers/sphere');
const ref = require('../helpers/ktx2-reference');
const { tempDir, runCli } = require('../helpers/bake');

test('--target and --format pick the target, its format and the defaults of its options', () => {
  const cases = [
    [{}, { target: 'equirect', format: 'hdr' }],
    [{ format: 'exr' }, { target: 'equirect', format: 'exr' }],
    [{ format: 'ktx2' }, { target: 'khronos', format: 'ktx2', texelFormat: 'rgba16f' }],
    [{ target: 'khronos' }, { target: 'khronos', format: 'ktx2', texelFormat: 'rgba16f' }],
    [{ target: 'khronos', ktx2Format: 'e5b9g9r9', ktx2Size: '64' }, { texelFormat: 'e5b9g9r9', faceSize: 64 }],
    [{ target: 'three' }, { target: 'three', format: 'ktx2', texelFormat: 'rgba16f', faceSize: undefined }],
    [{ target: 'three', format: 'ktx2', texelFormat: 'rgba32f', faceSize: '512' }, { texelFormat: 'rgba32f', faceSize: 512 }],
    [{ target: 'three', ktx2Size: 64 }, { faceSize: 64 }],
    [{ target: 'filament' }, { target: 'filament', format: 'ktx', texelFormat: 'r11f_g11f_b10f', faceSize: undefined }],
    [{ format: 'ktx' }, { target: 'filament', format: 'ktx', texelFormat: 'r11f_g11f_b10f' }],
    [{ target: 'filament', texelFormat: 'rgb32f', faceSize: '2048' }, { texelFormat: 'rgb32f', faceSize: 2048 }],
    [{ target: 'filament', faceSize: 32 }, { faceSize: 32 }],
    // Texel formats that depend on the format.
    [{ target: 'playcanvas' }, { target: 'playcanvas', format: 'png', texelFormat: 'rgbp', faceSize: undefined }],
    [{ target: 'playcanvas', format: 'dds' }, { format: 'dds', texelFormat: 'rgba16f' }],
    [{ target: 'playcanvas', format: 'dds', texelFormat: 'rgba32f', faceSize: '1024' }, { texelFormat: 'rgba32f', faceSize: 1024 }],
    [{ target: 'babylon' }, { target: 'babylon', format: 'env', texelFormat: 'rgba16f', faceSize: undefined }],
    [{ format: 'env' }, { target: 'babylon', format: 'env' }],
    [{ target: 'babylon', texelFormat: 'rgba32f', faceSize: '128' }, { texelFormat: 'rgba32f', faceSize: 128 }],
    // false and 0 ask for nothing, whatever the target.
    [{ target: 'three', render: false, resample: false, cube: 0 }, { target: 'three', render: false }],
  ];
  for (const [options, want] of cases) {
    const o = normalizeOptions(null, options);
    for (const [key, value] of Object.entries(want)) assert.equal(o[key], value, `${JSON.stringify(options)}: ${key}`);
    assert.equal(o.ktx2Format, undefined);
  }
});

test('options that do not fit the target are usage errors, on the command line with status 2 and nothing written', (t) => {
  const cases = [
    [{ target: 'nope' }, /target must be "equirect", "khronos",? .*"three".* \(got "nope"\)/],
    [{ format: 'tiff' }, /format must be "hdr", "exr",? .*"ktx2".* \(got "tiff"\)/],
    [{ target: 'three', format: 'hdr' }, /target "three" writes format "ktx2", not "hdr"/],
    [{ target: 'equirect', format: 'ktx2' }, /target "equirect" writes format "hdr" or "exr", not "ktx2"/],
    [{ target: 'three', levels: 4 }, /levels does not apply to target "three": its levels are the face size halved down to 8 x 8/],
    [{ target: 'three', cube: 64 }, /cube does not apply to target "three"/],
    [{ target: 'three', irradiance: '32x16' }, /irradiance does not apply to target "three"/],
    [{ target: 'three', resample: true }, /resample does not apply to target "three"/],
    [{ target: 'three', render: true }, /render draws the equirectangular and khronos bakes/],
    [{ target: 'three', kernels: 'seed' }, /target "three" \(format "ktx2"\) bakes with kernels "texel-centre", not "seed"/],
    [{ target: 'three', texelFormat: 'e5b9g9r9' }, /texel format of target "three" must be "rgba16f" or "rgba32f"/],
    [{ target: 'three', faceSize: 100 }, /face size of target "three" must be a power of two from 16 to 4096 \(got 100\)/],
    [{ target: 'three', faceSize: 8 }, /must be a power of two from 16 to 4096/],
    [{ target: 'three', faceSize: 'big' }, /must be a power of two from 16 to 4096 \(got "big"\)/],
    [{ target: 'three', faceSize: 64, ktx2Size: 64 }, /ktx2Size is another name of faceSize: give one of them/],
    [{ texelFormat: 'rgba16f' }, /texelFormat does not apply to target "equirect"/],
    [{ format: 'exr', faceSize: 64 }, /faceSize does not apply to target "equirect"/],
    [{ format: 'ktx2', cube: 64 }, /with format "ktx2" the cube map is specular\.ktx2/],
    [{ target: 'filament', format: 'ktx2' }, /target "filament" writes format "ktx", not "ktx2"/],
    [{ target: 'three', format: 'ktx' }, /target "three" writes format "ktx2", not "ktx"/],
    [{ target: 'filament', texelFormat: 'rgba16f' }, /texel format of target "filament" must be "r11f_g11f_b10f" or "rgb32f" \(got "rgba16f"\)/],
    [{ target: 'filament', faceSize: 16 }, /face size of target "filament" must be a power of two from 32 to 2048 \(got 16\)/],
    [{ target: 'filament', faceSize: 4096 }, /must be a power of two from 32 to 2048/],
    [{ target: 'filament', faceSize: 96 }, /must be a power of two from 32 to 2048/],
    [{ target: 'filament', levels: 3 }, /levels does not apply to target "filament": its levels are the face size halved down to 16 x 16/],
    [{ target: 'filament', irradiance: '32x16' }, /irradiance does not apply to target "filament"/],
    [{ target: 'filament', render: true }, /a "filament" bake is shown by Filament itself \(docs\/filament\.md\)/],
    [{ target: 'filament', kernels: 'seed' }, /target "filament" \(format "ktx"\) bakes with kernels "texel-centre", not "seed"/],
    [{ target: 'playcanvas', texelFormat: 'rgba16f' }, /texel format of target "playcanvas" \(format "png"\) must be "rgbp" \(got "rgba16f"\)/],
    [{ target: 'playcanvas', format: 'dds', texelFormat: 'rgbp' }, /texel format of target "playcanvas" \(format "dds"\) must be "rgba16f" or "rgba32f"/],
    [{ target: 'playcanvas', format: 'ktx2' }, /target "playcanvas" writes format "png" or "dds", not "ktx2"/],
    [{ target: 'playcanvas', faceSize: 768 }, /face size of target "playcanvas" must be 512, 1024 or 2048/],
    [{ target: 'playcanvas', levels: 3 }, /its atlas holds PlayCanvas's own levels/],
    [{ target: 'babylon', levels: 4 }, /levels does not apply to target "babylon": its levels are the face size halved down to 1 x 1/],
    [{ target: 'babylon', faceSize: 100 }, /face size of target "babylon" must be a power of two from 16 to 4096 \(got 100\)/],
    [{ target: 'babylon', faceSize: 8192 }, /face size of target "babylon" must be a power of two from 16 to 4096/],
    [{ target: 'babylon', texelFormat: 'e5b9g9r9' }, /texel format of target "babylon" must be "rgba16f" or "rgba32f"/],
    [{ target: 'babylon', format: 'ktx2' }, /target "babylon" writes format "env", not "ktx2"/],
    [{ target: 'babylon', render: true }, /a "babylon" bake is shown by Babylon.js itself/],
    [{ target: 'babylon', kernels: 'seed' }, /target "babylon" \(format "env"\) bakes with kernels "texel-centre", not "seed"/],
    [{ target: 'babylon', cube: 64 }, /cube does not apply to target "babylon"/],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => normalizeOptions(null, options), (err) => err.kind === 'usage' && message.test(err.message), JSON.stringify(options));
  }
  const dir = tempDir(t);
  for (const args of [['--target', 'three', '--levels', '3'], ['--target', 'three', '--format', 'exr'], ['--target', 'nope']]) {
    const r = runCli(['bake', '--size', '64x32', '-o', path.join(dir, 'out'), ...args]);
    assert.equal(r.status, 2, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, /^latlong-ibl: /);
  }
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('--target khronos writes the files of --format ktx2, byte for byte; --target three and --target babylon from the command line', async (t) => {
  const dir = tempDir(t);
  const common = { size: '128x64', levels: 3 };
  const a = await bake(null, { ...common, out: path.join(dir, 'format'), format: 'ktx2' });
  const b = await bake(null, { ...common, out: path.join(dir, 'target'), target: 'khronos' });
  assert.equal(a.target, 'khronos');
  assert.equal(b.target, 'khronos');
  const written = (r) => r.files.filter((f) => f.path !== 'manifest.json').map((f) => f.path).sort();
  assert.deepEqual(written(a), ['brdf_lut.ktx2', 'brdf_lut.png', 'irradiance.ktx2', 'preview.png', 'sh9.json', 'specular.ktx2']);
  assert.deepEqual(written(b), written(a));
  for (const f of written(a).filter((name) => name !== 'preview.png')) {
    assert.ok(fs.readFileSync(path.join(dir, 'format', f)).equals(fs.readFileSync(path.join(dir, 'target', f))), f);
  }

  const r = runCli(['bake', '--target', 'three', '--face-size', '64', '--size', '128x64', '-o', path.join(dir, 'three'), '-q']);
  assert.equal(r.status, 0, r.stderr);
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'three', 'manifest.json'), 'utf8'));
  assert.equal(manifest.target, 'three');
  const entry = manifest.files.find((f) => f.path === 'environment.ktx2');
  assert.deepEqual(entry.faceSizes, [64, 32, 16, 8]);
  assert.deepEqual(entry.roughness.map((x) => Number(x.toFixed(6))), [0, 1 - Math.sqrt(2 / 3), 1 - Math.sqrt(1 / 3), 1].map((x) => Number(x.toFixed(6))));
  const header = ref.readHeader(new Uint8Array(fs.readFileSync(path.join(dir, 'three', 'environment.ktx2'))));
  assert.deepEqual([header.pixelWidth, header.faceCount, header.levelCount], [64, 6, 4]);
  // --target babylon: both files, each level down to 1 x 1 at Babylon's
  // roughness sqrt(2^(k / 0.8) / N), clamped to 1; its default face size
  // about the panorama's texel.
  const b64 = runCli(['bake', '--target', 'babylon', '--face-size', '16', '--size', '128x64', '-o', path.join(dir, 'babylon'), '-q']);
  assert.equal(b64.status, 0, b64.stderr);
  const babylon = JSON.parse(fs.readFileSync(path.join(dir, 'babylon', 'manifest.json'), 'utf8'));
  assert.equal(babylon.target, 'babylon');
  for (const name of ['environment.env', 'environment.dds']) {
    const file = babylon.files.find((f) => f.path === name);
    assert.deepEqual(file.faceSizes, [16, 8, 4, 2, 1], name);
    assert.deepEqual(file.roughness.map((x) => Number(x.toFixed(6))),
      [0, ...[1, 2, 3, 4].map((k) => Math.min(1, Math.sqrt(2 ** (k / 0.8) / 16)))].map((x) => Number(x.toFixed(6))), name);
    assert.equal(file.unit, 'radiance', name);
  }
  const { defaultFaceSize } = require('../../lib/targets/babylon');
  assert.deepEqual([32, 512, 1024, 2048, 16384, 100000].map((width) => defaultFaceSize({ width })), [16, 128, 256, 512, 2048, 2048]);
  // The viewer draws no three bake; it says where it belongs.
  const view = runCli(['view', path.join(dir, 'three')]);
  assert.equal(view.status, 3);
  assert.match(view.stderr, /a bake for target "three", which the viewer does not draw/);
});

// The frames the next engines need: a mirror, the exchange of x and z,
// quarter turns, and one of them after another.
const FRAMES = {
  'mirror x': frames.MIRROR_X,
  'x and z exchanged': frames.SWAP_XZ,
  'a quarter turn': frames.turnY(1),
  'a half turn': frames.turnY(2),
  'three quarters': frames.turnY(-1),
  'x and z exchanged after a quarter turn': frames.compose(frames.SWAP_XZ, frames.turnY(1)),
};
const apply = (m, v) => [0, 1, 2].map((r) => m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2]);

test('orientCube: the engine\'s face texel along e holds the bake\'s texel along M e', () => {
  const n = 6;
  const cube = new Float32Array(6 * n * n * 3);
  for (let f = 0; f < 6; ++f) {
    for (let i = 0; i < n; ++i) for (let j = 0; j < n; ++j) cube.set(S.normalize(ref.glTexelDirection(f, i, j, n)), 3 * ((f * n + i) * n + j));
  }
  assert.equal(frames.orientCube(cube, n, frames.IDENTITY), cube);
  // A frame that moves +Y too: cubes take any signed permutation.
  for (const [name, m] of Object.entries({ ...FRAMES, 'x and y exchanged': [[0, 1, 0], [1, 0, 0], [0, 0, 1]] })) {
    const out = frames.orientCube(cube, n, m);
    for (let f = 0; f < 6; ++f) {
      for (let i = 0; i < n; ++i) {
        for (let j = 0; j < n; ++j) {
          const want = apply(m, S.normalize(ref.glTexelDirection(f, i, j, n)));
          const got = out.subarray(3 * ((f * n + i) * n + j), 3 * ((f * n + i) * n + j) + 3);
          assert.ok(want.every((v, c) => Math.abs(v - got[c]) < 1e-6), `${name}: face ${f} texel ${i}, ${j}: ${Array.from(got)} for ${want}`);
        }
      }
    }
  }
  assert.throws(() => frames.orientCube(cube, n, [[1, 0, 0], [1, 0, 0], [0, 0, 1]]), /signed permutation/);
});

test('orientImage: the engine\'s texel along e holds the bake\'s texel along M e; widths and frames it cannot take are refused', () => {
  const width = 16, height = 5;
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < height; ++i) for (let j = 0; j < width; ++j) pixels.set(S.texelDirection(i, j, width, height), 3 * (i * width + j));
  for (const [name, m] of Object.entries(FRAMES)) {
    const out = frames.orientImage({ width, height, pixels }, m);
    for (let i = 0; i < height; ++i) {
      for (let j = 0; j < width; ++j) {
        const want = apply(m, S.texelDirection(i, j, width, height));
        const got = out.pixels.subarray(3 * (i * width + j), 3 * (i * width + j) + 3);
        assert.ok(want.every((v, c) => Math.abs(v - got[c]) < 1e-6), `${name}: texel ${i}, ${j}`);
      }
    }
  }
  assert.throws(() => frames.orientImage({ width: 6, height: 3, pixels: new Float32Array(54) }, frames.turnY(1)), /columns do not land on columns/);
  assert.ok(frames.orientImage({ width: 6, height: 3, pixels: new Float32Array(54) }, frames.MIRROR_X));
  assert.throws(() => frames.orientImage({ width, height, pixels }, [[1, 0, 0], [0, -1, 0], [0, 0, 1]]), /about \+Y only/);
});

test('orientHarmonics: the coefficients of L(M e), as a brute-force projection of the turned radiance gives them', () => {
  // A radiance with every band, its projection by a sum over a fine grid.
  const radiance = (d) => [1 + 0.6 * d[0] + 0.3 * d[1] * d[2], 0.5 + 0.4 * d[2] + 0.7 * d[0] * d[1], 0.8 + 0.2 * d[1] + 0.5 * (d[0] * d[0] - d[2] * d[2])];
  const basis = (x, y, z) => [0.282095, 0.488603 * y, 0.488603 * z, 0.488603 * x, 1.092548 * x * y, 1.092548 * y * z,
    0.315392 * (3 * z * z - 1), 1.092548 * x * z, 0.546274 * (x * x - y * y)];
  const project = (f) => {
    const width = 256, height = 128, out = new Array(27).fill(0);
    for (let i = 0; i < height; ++i) {
      const w = S.texelSolidAngle(i, width, height);
      for (let j = 0; j < width; ++j) {
        const d = S.texelDirection(i, j, width, height);
        const l = f(d);
        basis(...d).forEach((y, k) => { for (const c of [0, 1, 2]) out[3 * k + c] += w * y * l[c]; });
      }
    }
    return out;
  };
  const coefficients = project(radiance);
  for (const [name, m] of Object.entries({ ...FRAMES, 'x and y exchanged': [[0, 1, 0], [1, 0, 0], [0, 0, 1]] })) {
    const want = project((e) => radiance(apply(m, e)));
    const got = frames.orientHarmonics(coefficients, m);
    got.forEach((v, k) => assert.ok(Math.abs(v - want[k]) < 1e-3, `${name}: coefficient ${k}: ${v} against ${want[k]}`));
  }
});

test('what a target asks for comes in the engine\'s frame: cubes, images and harmonics of a panorama of radiance 1 + d', async () => {
  const { makeAsk } = require('../../lib/targets/pipeline');
  const width = 64, height = 32;
  const ask = makeAsk({ ibl: require('../..'), job: { kernels: 'texel-centre' }, base: { width, height, pixels: ref.directionPanorama(width, height) } });
  const m = frames.compose(frames.SWAP_XZ, frames.turnY(1));
  const close = (got, want, tol, what) => assert.ok(want.every((v, c) => Math.abs(got[c] - v) < tol), `${what}: ${Array.from(got)} for ${want}`);
  // Looked up on cube faces: 1 + M e.
  const n = 8;
  const background = await ask.backgroundCube(n, { frame: m });
  for (const [f, i, j] of [[0, 3, 4], [2, 1, 6], [5, 7, 0]]) {
    const e = S.normalize(ref.glTexelDirection(f, i, j, n));
    close(background.data.subarray(3 * ((f * n + i) * n + j)), apply(m, e).map((v) => 1 + v), 0.05, `background face ${f}`);
  }
  // GGX keeps the form 1 + k d, with one k for every direction: what a
  // texel holds less 1 points along M e.
  const along = (value, want, what) => {
    const excess = Array.from(value.subarray(0, 3), (v) => v - 1);
    const k = Math.hypot(...excess);
    assert.ok(k > 0.5 && k <= 1.01, `${what}: ${Array.from(value.subarray(0, 3))}`);
    close(excess.map((v) => v / k), want, 0.03, what);
  };
  for await (const level of ask.specularCube([{ level: 0, roughness: 0.5, faceSize: n }], { frame: m })) {
    for (const [f, i, j] of [[1, 2, 2], [4, 5, 1], [3, 0, 7]]) {
      along(level.data.subarray(3 * ((f * n + i) * n + j)), apply(m, S.normalize(ref.glTexelDirection(f, i, j, n))), `specular cube face ${f}`);
    }
  }
  const image = await ask.specularImage({ roughness: 0.5, width, height }, { frame: m });
  for (const [i, j] of [[10, 20], [25, 3], [4, 60]]) along(image.pixels.subarray(3 * (i * width + j)), apply(m, S.texelDirection(i, j, width, height)), `specular image ${i}, ${j}`);
  // Irradiance over pi of 1 + d is 1 + (2/3) n.
  const irradiance = await ask.irradianceImage({ width: 16, height: 8 }, { frame: m });
  close(irradiance.pixels.subarray(3 * (3 * 16 + 5)), apply(m, S.texelDirection(3, 5, 16, 8)).map((v) => 1 + (2 / 3) * v), 0.02, 'irradiance image');
  const turned = await ask.sphericalHarmonics({ frame: m });
  const plain = await ask.sphericalHarmonics();
  frames.orientHarmonics(plain.coefficients, m).forEach((v, k) => assert.ok(Math.abs(v - turned.coefficients[k]) < 1e-9));
  assert.ok(turned.coefficients.some((v, k) => Math.abs(v - plain.coefficients[k]) > 0.1), 'the frame changes the coefficients');
});

test('the package\'s entries resolve as docs and users name them: the main entry, latlong-ibl/three, lib/ files, package.json', async () => {
  const root = path.join(__dirname, '..', '..');
  assert.equal(require.resolve('latlong-ibl'), path.join(root, 'index.js'));
  assert.equal(require.resolve('latlong-ibl/package.json'), path.join(root, 'package.json'));
  assert.equal(require.resolve('latlong-ibl/lib/viewer/ktx2-three.mjs'), path.join(root, 'lib', 'viewer', 'ktx2-three.mjs'));
  const three = await import('latlong-ibl/three');
  assert.deepEqual(Object.keys(three).sort(), ['environmentFromKtx2', 'loadEnvironment']);
  const pkg = require('../../package.json');
  assert.equal(pkg.exports['./three'].default, './lib/three/index.mjs');
  assert.ok(fs.existsSync(path.join(root, pkg.exports['./three'].types)));
});
