'use strict';
// bake --target three against three.js itself. The sunset panorama at
// 512 x 256 is baked for three; then
// - environment.ktx2, read field by field with the test's own KTX2 reader
//   and half-float decoder, has three's own level sizes and roughness
//   (PMREMGenerator.lodToRoughness from the installed three) and holds, on
//   each level, a brute-force GGX sum of the panorama at that roughness in
//   each texel's direction (GL cube-map face rules);
// - in chromium (software WebGL 2), three renders spheres across roughness
//   0 ... 1, metal and dielectric, and the background, once lit by its own
//   runtime prefilter of the panorama (PMREMGenerator.fromEquirectangular)
//   and once by the bake through latlong-ibl/three, as scene.environment of
//   MeshStandardMaterial and as envMap of MeshPhysicalMaterial: each
//   sphere's mean colour agrees within 3%, the background and the mirror
//   sphere agree with each other and with the panorama along known
//   directions (a mirror in x shows the red block on the wrong side), three
//   prefilters nothing for the bake, and the page logs nothing;
// - the page of docs/three.md, as written there, shows the bake.
// The harness is test/helpers/engines.js and engine-page.mjs; three's part
// is test/targets/three.engine.js and three.page.mjs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { bake } = require('../..');
const { writeSunsetHdr, SUN_DIRECTION } = require('../helpers/sunset');
const S = require('../helpers/sphere');
const ref = require('../helpers/ktx2-reference');
const { readImage } = require('../helpers/bake');
const engines = require('../helpers/engines');
const { root } = require('../helpers/child');

const W = 512, H = 256;
const ENGINE = require('./three.engine');

// Directions of the background and mirror-sphere checks, in smooth parts of
// the panorama: the red block at +X, the sky over -X, the sky high up, a
// ground tile's middle, the sky beyond the sun and towards -Z (far
// enough from the sun that its glare on the nearly sharp levels, whose
// lobe tails differ between prefilters, adds nothing).
const DEG = Math.PI / 180;
const dir = (azimuth, elevation) => [Math.cos(elevation * DEG) * Math.cos(azimuth * DEG), Math.sin(elevation * DEG),
  Math.cos(elevation * DEG) * Math.sin(azimuth * DEG)];
const DIRECTIONS = [dir(0, 5), dir(180, 30), dir(60, 65), dir(45, -25), dir(120, 40), dir(-45, 20)];

// The sunset panorama as an .hdr file and its bake for three, made once
// for the file's tests.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'target-three-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
let baked = null;
async function bakeSunset(t) {
  if (baked) return baked;
  const input = path.join(work, 'input');
  writeSunsetHdr(path.join(input, 'panorama.hdr'), W, H);
  const out = path.join(work, 'ibl');
  const result = await bake(path.join(input, 'panorama.hdr'), { out, target: ENGINE.target });
  baked = { input, out, result, panorama: await readImage(path.join(input, 'panorama.hdr')) };
  t.diagnostic(`baked in ${result.totalMs.toFixed(0)} ms`);
  return baked;
}

const rms = (xs) => Math.sqrt(xs.reduce((s, x) => s + x * x, 0) / xs.length);

test('environment.ktx2: three\'s level sizes and roughness, each level a GGX sum of the panorama at its roughness', async (t) => {
  const { out, result, panorama } = await bakeSunset(t);
  const three = await import('three');
  assert.equal(result.target, 'three');
  assert.equal(result.chain, null);
  assert.deepEqual(result.files.map((f) => f.path).sort(), ['environment.ktx2', 'manifest.json', 'preview.png', 'sh9.json']);
  const entry = result.files.find((f) => f.path === 'environment.ktx2');
  // three's own prefilter of a 512-wide panorama: faces of max(256, 512 / 4).
  const N = 256, maxLod = Math.log2(N) - 3;
  assert.deepEqual(entry.faceSizes, [256, 128, 64, 32, 16, 8]);
  assert.equal(entry.roughness.length, maxLod + 1);
  entry.roughness.forEach((r, lod) => assert.ok(Math.abs(r - three.PMREMGenerator.lodToRoughness(lod, maxLod)) < 1e-12, `level ${lod}: ${r}`));

  const bytes = new Uint8Array(fs.readFileSync(path.join(out, 'environment.ktx2')));
  const header = ref.readHeader(bytes);
  assert.deepEqual(header.identifier, ref.KTX2_IDENTIFIER);
  assert.deepEqual([header.vkFormat, header.pixelWidth, header.pixelHeight, header.faceCount, header.levelCount, header.supercompressionScheme],
    [97, N, N, 6, maxLod + 1, 0]);
  const sun = { dir: SUN_DIRECTION, sigmaDeg: 0.7 };
  for (let k = 0; k <= maxLod; ++k) {
    const n = N >> k;
    const { byteOffset, byteLength } = header.levels[k];
    const level = ref.decodeLevel(97, bytes.subarray(byteOffset, byteOffset + byteLength));
    assert.equal(level.length, 6 * n * n * 4);
    // Texels spread over the faces, and the face texels nearest the sun.
    const spread = [];
    for (let q = 0; q < 30; ++q) spread.push((q * 7919 + 13) % (6 * n * n));
    const bySun = [];
    for (let f = 0; f < 6; ++f) {
      for (let i = 0; i < n; ++i) for (let j = 0; j < n; ++j) bySun.push([S.dot(S.normalize(ref.glTexelDirection(f, i, j, n)), sun.dir), (f * n + i) * n + j]);
    }
    const nearSun = bySun.sort((a, b) => b[0] - a[0]).slice(0, 10).map(([, q]) => q);
    const compare = (picks) => picks.map((q) => {
      const f = Math.floor(q / (n * n)), i = Math.floor((q % (n * n)) / n), j = q % n;
      const want = S.ggxReference(panorama, S.normalize(ref.glTexelDirection(f, i, j, n)), entry.roughness[k], 8192, [sun]);
      return { got: [0, 1, 2].map((c) => level[4 * q + c]), want };
    });
    const near = compare(nearSun);
    const errors = [...compare(spread), ...(entry.roughness[k] >= 0.2 ? near : [])]
      .flatMap(({ got, want }) => got.map((v, c) => v / want[c] - 1));
    // Below roughness 0.2 the lobe is narrower than a texel of the
    // panorama, and the kernel's filtered sampling spreads the sun's
    // highlight over the texels around its centre; their sum keeps it. A
    // level at another roughness misses that sum by far more.
    const total = (key) => near.reduce((s, x) => s + x[key][0] + x[key][1] + x[key][2], 0);
    assert.ok(Math.abs(total('got') / total('want') - 1) < 0.03, `level ${k}: the sun's highlight holds ${total('got')}, the sum ${total('want')}`);
    assert.ok(rms(errors) < 0.02, `level ${k} (roughness ${entry.roughness[k].toFixed(3)}): rms error ${rms(errors)}`);
  }
});

test('three.js lights spheres with the bake as with its own prefilter of the panorama, and shows it the right way round',
  { skip: engines.skipReason, timeout: 180000 }, async (t) => {
    const { out, input, panorama } = await bakeSunset(t);
    const session = await engines.openBake(t, ENGINE, { input, out });
    const own = await session.measure('own', DIRECTIONS);
    const ownPrefilters = await session.evaluate(() => window.prefilters.count);
    const ours = await session.measure('ours', DIRECTIONS);
    const physical = await session.measure('physical', DIRECTIONS);
    t.diagnostic(`three's own prefilter and render ${own.ms.toFixed(0)} ms, the bake's ${ours.ms.toFixed(0)} ms`);
    assert.equal(ownPrefilters, 1);
    assert.equal(await session.evaluate(() => window.prefilters.count), 1, 'three prefiltered the bake again');

    const worst = engines.assertSpheresAgree(t, ours, own, 0.03);
    t.diagnostic(`largest difference of a sphere's mean colour: ${(100 * worst).toFixed(2)}%`);
    engines.assertSpheresAgree(t, physical, ours, 0.005, 'MeshPhysicalMaterial with envMap against MeshStandardMaterial with scene.environment');
    const expected = (d) => S.lookup(panorama, d, [0, 0, 0]);
    engines.assertViewsAgree(ours, own, DIRECTIONS, { tolerance: 0.05, expected, toPanorama: 0.05 });
    // The red block is red on the mirror sphere's +X side only.
    const [block, opposite] = [ours.mirror[0], ours.mirror[1]];
    assert.ok(block[0] > 4 * block[1] && opposite[2] > opposite[0], `mirror sphere: +X ${block}, -X ${opposite}`);
    session.assertQuiet();
  });


// The page of docs/three.md, as written there, in a project folder laid
// out as npm installs it: index.html, node_modules/ and the bake in ibl/.
test('the page of docs/three.md shows the bake: sky above, ground below, the red block on the sphere\'s right',
  { skip: engines.skipReason, timeout: 120000 }, async (t) => {
    const { out } = await bakeSunset(t);
    const doc = fs.readFileSync(path.join(root, 'docs', 'three.md'), 'utf8');
    const html = /```html\n([\s\S]*?)```/.exec(doc)[1];
    assert.match(html, /loadEnvironment\(renderer, 'ibl'\)/);
    const session = await engines.openPage(t, {
      page: html, packages: ENGINE.packages, folders: { '/ibl/': out }, viewport: { width: 640, height: 480 },
    });
    // The page adds its canvas once the environment has loaded.
    const { at, assertSkyAbove } = await engines.pagePicture(session, () => document.querySelector('canvas') !== null);
    assertSkyAbove();
    const right = at(engines.reflectingPixel(dir(0, 5))), left = at(engines.reflectingPixel(dir(180, 5)));
    // Tone-mapped and blurred at roughness 0.3, the block is still redder than the sky across.
    const redness = ([r, g]) => r - g;
    assert.ok(redness(right) > redness(left) + 30, `the red block on the sphere's right: ${right}, its left ${left}`);
    session.assertQuiet();
  });
