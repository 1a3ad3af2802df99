'use strict';
// bake --target filament against Filament itself. The sunset panorama at
// 256 x 128 is baked for Filament with faces of 64; then
// - ibl.ktx and skybox.ktx, read with the test's own KTX1 reader
//   (test/helpers/ktx1-reference.js), have the level sizes Filament's
//   convention gives (faces down to 16 x 16) and, level by level, the
//   roughness its shader's lod = (L - 1) r (2 - r) puts there, and their
//   texels agree with a brute-force GGX sum over the panorama's texels at
//   that roughness (test/helpers/ggx-cube.js); the `sh` key, split as
//   Filament splits it, agrees with the panorama projected here on Filament's
//   polynomials with the cosine lobe's band factors worked out here; and a
//   panorama of constant radiance L bakes to L in every texel and to
//   sh = (L, 0, ..., 0): E / pi = L for every normal;
// - in chromium (software WebGL 2), Filament's web build from node_modules
//   renders spheres across roughness 0 ... 1, metal and dielectric, and the
//   background, once lit by the bake (ibl.ktx through createIblFromKtx1 with
//   its harmonics passed to irradianceSh, skybox.ktx through
//   createSkyFromKtx1) and once by the brute-force reference written as
//   KTX1: each sphere's mean colour, the mirror sphere and the background
//   agree within 3%; Lambertian spheres show, pixel by pixel, the
//   harmonics worked out here (and, within the harmonics' own error, the
//   brute-force cosine sum of the panorama), which the roughest level that
//   Filament falls back on without them does not; the page logs nothing;
// - the background and the mirror sphere are the panorama's the right way
//   round: against three.js's own prefilter of the same panorama
//   (PMREMGenerator, test/targets/three.page.mjs) no mirror or turn of the
//   frame fits them as well as none;
// - the page of docs/filament.md, as written there, shows the bake.
// The harness is test/helpers/engines.js and engine-page.mjs; Filament's
// part is test/targets/filament.engine.js and filament.page.mjs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const url = require('node:url');
const { bake } = require('../..');
const { writeSunsetHdr, SUN_DIRECTION } = require('../helpers/sunset');
const S = require('../helpers/sphere');
const { glTexelDirection } = require('../helpers/ktx2-reference');
const ref = require('../helpers/ktx1-reference');
const { readImage, writeExr } = require('../helpers/bake');
const engines = require('../helpers/engines');
const { root } = require('../helpers/child');

const W = 256, H = 128, FACE = 64;
const ENGINE = require('./filament.engine');
const THREE = require('./three.engine');

const DEG = Math.PI / 180;
const dir = (azimuth, elevation) => [Math.cos(elevation * DEG) * Math.cos(azimuth * DEG), Math.sin(elevation * DEG),
  Math.cos(elevation * DEG) * Math.sin(azimuth * DEG)];
// The red block at +X, the sky over -X, the sky high up, a ground tile's
// middle, the sky beyond the sun and towards -Z.
const DIRECTIONS = [dir(0, 5), dir(180, 30), dir(60, 65), dir(45, -25), dir(120, 40), dir(-45, 20)];
// And for the orientation, more of the block and a ground tile away from
// the sun: the sky's glow is the same either side of the sun's azimuth,
// so that the block, the tiles and the ridge tell a mirror in x.
const ORIENTATION = [...DIRECTIONS, dir(6, 8), dir(-6, 3), dir(-135, -40), dir(90, 20)];

// The harmonics' E / pi at a normal (filament.engine.js works them out).
const { evalHarmonics } = ENGINE;

// The sunset panorama as an .hdr file, its bake for Filament, and the
// brute-force reference written as KTX1 (RGB32F), made once for the file's
// tests.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'target-filament-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
let baked = null;
async function bakeSunset(t) {
  if (baked) return baked;
  const input = path.join(work, 'input');
  writeSunsetHdr(path.join(input, 'panorama.hdr'), W, H);
  const out = path.join(work, 'ibl');
  const result = await bake(path.join(input, 'panorama.hdr'), { out, target: ENGINE.target, faceSize: FACE });
  t.diagnostic(`baked in ${result.totalMs.toFixed(0)} ms`);
  const panorama = await readImage(path.join(input, 'panorama.hdr'));
  const started = Date.now();
  const reference = path.join(work, 'reference');
  const { levels, cube, sh } = ENGINE.writeReference(reference, panorama, FACE);
  t.diagnostic(`brute-force reference cube and harmonics in ${Date.now() - started} ms`);
  baked = { input, out, result, panorama, levels, cube, sh, reference };
  return baked;
}

const rms = (xs) => Math.sqrt(xs.reduce((s, x) => s + x * x, 0) / xs.length);
// The texels of one level of a file read with the test's reader, as one array.
const levelTexels = (file, k) => {
  const faces = file.levels[k].faces.map((face) => ref.decodeTexels(file.header.glInternalFormat, face));
  const out = new Float64Array(faces.reduce((s, f) => s + f.length, 0));
  faces.forEach((f, i) => out.set(f, i * f.length));
  return out;
};
// Texel solid angle of an n x n cube at (unnormalised) texel direction d:
// (2 / n)^2 (1 + s^2 + t^2)^(-3/2) at face coordinates (s, t).
const texelSolidAngle = (d, n) => (4 / (n * n)) * Math.hypot(...d) ** -3;
const SUN_CONE = 6 * DEG;

// The relative errors of a level's texels `got` against the reference's
// `want`, and the light within SUN_CONE of the sun against the
// reference's. With `patches`, the level's sharp edges (block, tiles,
// ridge), which the kernel's filtered lookups and the reference's texel
// means blur differently, are compared by the light over 4 x 4 texels.
function compareLevel(got, want, n, patches) {
  const m = patches ? 4 : 1;
  const errors = [];
  const sun = { got: 0, want: 0 };
  for (let f = 0; f < 6; ++f) {
    for (let bi = 0; bi < n; bi += m) {
      for (let bj = 0; bj < n; bj += m) {
        const a = [0, 0, 0], b = [0, 0, 0];
        let inCone = false;
        for (let i = bi; i < bi + m; ++i) {
          for (let j = bj; j < bj + m; ++j) {
            const d = glTexelDirection(f, i, j, n);
            const w = texelSolidAngle(d, n);
            const q = 3 * ((f * n + i) * n + j);
            for (let c = 0; c < 3; ++c) { a[c] += w * got[q + c]; b[c] += w * want[q + c]; }
            inCone = inCone || S.dot(S.normalize(d), SUN_DIRECTION) > Math.cos(SUN_CONE);
          }
        }
        if (inCone) for (let c = 0; c < 3; ++c) { sun.got += a[c]; sun.want += b[c]; } else for (let c = 0; c < 3; ++c) errors.push(a[c] / b[c] - 1);
      }
    }
  }
  return { errors, sun: sun.want ? sun.got / sun.want : null };
}
// A level's errors (compareLevel) within bounds: an rms of 2% texel by
// texel; at roughness 0, compared over patches, 3% for 95 in 100 of them
// (a patch by the horizon or a tile's edge takes a little light across it
// from the kernel's bilinear lookups, a lot against a dark ground), and the
// sun's light within 5%.
function assertLevel(t, what, errors, sun, patches) {
  const sorted = errors.map(Math.abs).sort((a, b) => a - b);
  const p95 = sorted[Math.floor(0.95 * sorted.length)];
  t.diagnostic(`${what}: rms ${(100 * rms(errors)).toFixed(2)}%, 95th percentile ${(100 * p95).toFixed(2)}% ` +
    `against the brute-force reference${patches ? ' over 4 x 4 texels' : ''}; the light by the sun ${(100 * (sun - 1)).toFixed(2)}% off`);
  if (patches) assert.ok(p95 < 0.03, `${what}: 95th percentile of the errors ${p95}`);
  else assert.ok(rms(errors) < 0.02, `${what}: rms error ${rms(errors)}`);
  assert.ok(Math.abs(sun - 1) < 0.05, `${what}: the light by the sun ${sun} of the reference's`);
}

// Filament splits the `sh` value at each white-space character, 27 numbers.
const filamentShFloats = (text) => text.split(/\s/, 9 * 3).map(parseFloat);

test('ibl.ktx and skybox.ktx: Filament\'s levels and roughness, each level a GGX sum of the panorama, the harmonics E / pi', async (t) => {
  const { out, result, panorama, levels, cube, sh } = await bakeSunset(t);
  assert.equal(result.target, 'filament');
  assert.deepEqual(result.files.map((f) => f.path).sort(), ['ibl.ktx', 'manifest.json', 'preview.png', 'sh9.json', 'skybox.ktx']);
  const entry = result.files.find((f) => f.path === 'ibl.ktx');
  assert.deepEqual(entry.faceSizes, [64, 32, 16]);
  entry.roughness.forEach((r, k) => assert.ok(Math.abs(r - levels[k].roughness) < 1e-12, `level ${k}: ${r}`));

  const file = ref.readKtx1(new Uint8Array(fs.readFileSync(path.join(out, 'ibl.ktx'))));
  assert.deepEqual([file.header.glInternalFormat, file.header.glType, file.header.glFormat, file.header.pixelWidth, file.header.pixelHeight,
    file.header.numberOfFaces, file.header.numberOfMipmapLevels], [0x8c3a, 0x8c3a, 0x1907, FACE, FACE, 6, levels.length]);
  levels.forEach(({ faceSize: n, roughness }, k) => {
    const { errors, sun } = compareLevel(levelTexels(file, k), cube[k], n, roughness === 0);
    assertLevel(t, `level ${k} (faces ${n}, roughness ${roughness.toFixed(3)})`, errors, sun, roughness === 0);
  });
  const sky = ref.readKtx1(new Uint8Array(fs.readFileSync(path.join(out, 'skybox.ktx'))));
  assert.deepEqual([sky.header.glInternalFormat, sky.header.pixelWidth, sky.header.numberOfFaces, sky.header.numberOfMipmapLevels], [0x8c3a, FACE, 6, 1]);
  const { errors, sun } = compareLevel(levelTexels(sky, 0), cube[0], FACE, true);
  assertLevel(t, 'skybox', errors, sun, true);

  // The harmonics: 27 numbers as Filament reads them, those of the
  // manifest, and the panorama's own.
  const got = filamentShFloats(file.text.get('sh'));
  assert.equal(got.length, 27);
  got.forEach((v, q) => assert.equal(v, Math.fround(entry.sh.coefficients[q]), `coefficient ${q}`));
  const worst = Math.max(...got.map((v, q) => Math.abs(v - sh[q]) / Math.abs(sh[q % 3])));
  t.diagnostic(`harmonics: largest difference ${(100 * worst).toFixed(3)}% of the constant term`);
  assert.ok(worst < 1e-3, `harmonics ${got} against ${sh}`);
});

test('a panorama of constant radiance L: every texel of ibl.ktx and skybox.ktx is L, the harmonics are (L, 0, ..., 0)', async (t) => {
  const dir0 = fs.mkdtempSync(path.join(work, 'constant-'));
  const L = [0.5, 1, 2];
  // OpenEXR keeps the floats exactly (.hdr would round them to 8-bit mantissas).
  await writeExr(path.join(dir0, 'constant.exr'), new Float32Array(128 * 64 * 3).map((_, i) => L[i % 3]), 128, 64);
  for (const texelFormat of ['r11f_g11f_b10f', 'rgb32f']) {
    const out = path.join(dir0, texelFormat);
    await bake(path.join(dir0, 'constant.exr'), { out, target: 'filament', texelFormat });
    for (const name of ['ibl.ktx', 'skybox.ktx']) {
      const file = ref.readKtx1(new Uint8Array(fs.readFileSync(path.join(out, name))));
      assert.equal(file.header.pixelWidth, 32, 'the smallest face');
      for (let k = 0; k < file.levels.length; ++k) {
        levelTexels(file, k).forEach((v, i) => assert.ok(Math.abs(v / L[i % 3] - 1) < 1e-5, `${texelFormat} ${name} level ${k}: ${v}`));
      }
    }
    const sh = filamentShFloats(ref.readKtx1(new Uint8Array(fs.readFileSync(path.join(out, 'ibl.ktx')))).text.get('sh'));
    sh.forEach((v, q) => assert.ok(Math.abs(v - (q < 3 ? L[q] : 0)) < 1e-3 * L[q % 3], `${texelFormat}: coefficient ${q} is ${v}`));
  }
});

// Along each of `directions`, the colours `a` and `b` within `tolerance`.
function assertAlong(what, a, b, directions, tolerance) {
  const bad = [];
  directions.forEach((d, k) => {
    if (engines.worstChannel(a[k], b[k]) > tolerance) bad.push(`${what} along (${d.map((v) => v.toFixed(2))}): ${a[k]} against ${b[k]}`);
  });
  assert.deepEqual(bad, []);
}

// The frames a wrong orientation would have: mirrors, the exchange of x
// and z, quarter turns about +Y.
const FRAMES = {
  none: [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
  'mirror x': [[-1, 0, 0], [0, 1, 0], [0, 0, 1]],
  'mirror z': [[1, 0, 0], [0, 1, 0], [0, 0, -1]],
  'x and z exchanged': [[0, 0, 1], [0, 1, 0], [1, 0, 0]],
  'a quarter turn': [[0, 0, -1], [0, 1, 0], [1, 0, 0]],
  'a half turn': [[-1, 0, 0], [0, 1, 0], [0, 0, -1]],
  'three quarters': [[0, 0, 1], [0, 1, 0], [-1, 0, 0]],
};
const apply = (m, v) => [0, 1, 2].map((r) => m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2]);

// How far `ours` along each direction is from `theirs` along the direction
// turned by each frame: the sum of |log ratio| over channels and directions.
function frameScores(ours, theirs) {
  return Object.fromEntries(Object.keys(FRAMES).map((name) => [name,
    ours.reduce((s, v, k) => s + [0, 1, 2].reduce((u, c) => u + Math.abs(Math.log(v[c] / theirs[name][k][c])), 0), 0)]));
}

// No frame but none within `margin` times none's distance.
function assertFrameNone(t, what, scores, margin) {
  const others = Object.entries(scores).filter(([name]) => name !== 'none');
  t.diagnostic(`${what}: distance with no turn ${scores.none.toFixed(3)}, ${others.map(([n, s]) => `${n} ${s.toFixed(3)}`).join(', ')}`);
  for (const [name, score] of others) assert.ok(margin * scores.none < score, `${what}: ${name} fits nearly as well as none (${score} against ${scores.none})`);
}

test('Filament lights spheres with the bake as with the brute-force reference, takes the harmonics as E / pi, and shows it the right way round',
  { skip: engines.skipReason, timeout: 240000 }, async (t) => {
    const { out, input, panorama, reference, sh } = await bakeSunset(t);
    const session = await engines.openBake(t, ENGINE, { input, out, folders: { '/reference/': reference } });
    const ours = await session.measure('ours', ORIENTATION);
    const want = await session.measure('reference', ORIENTATION);
    t.diagnostic(`Filament with the bake: ${ours.ms.toFixed(0)} ms (loading the engine included), with the reference ${want.ms.toFixed(0)} ms`);
    const worst = engines.assertSpheresAgree(t, ours, want, 0.03, 'the bake against the brute-force reference, both in Filament');
    t.diagnostic(`largest difference of a sphere's mean colour: ${(100 * worst).toFixed(2)}%`);
    assertAlong('background', ours.background, want.background, ORIENTATION, 0.03);
    assertAlong('mirror sphere', ours.mirror, want.mirror, ORIENTATION, 0.03);

    // Lambertian spheres: E / pi at each pixel's normal (the orthographic
    // view along -Z: the normal is the pixel's offset from the sphere's
    // centre), pixels within 0.85 of the radius of each sphere.
    const { layout } = session;
    const normalsOf = (pixels) => {
      const samples = [];
      const r = layout.radius * layout.cell;
      for (const s of layout.spheres) {
        const cx = (s.centre[0] - layout.camera.left) * layout.cell, cy = (s.centre[1] - layout.camera.bottom) * layout.cell;
        for (let y = Math.ceil(cy - r); y < cy + r; y += 3) {
          for (let x = Math.ceil(cx - r); x < cx + r; x += 3) {
            const nx = (x + 0.5 - cx) / r, ny = (y + 0.5 - cy) / r;
            if (nx * nx + ny * ny > 0.85 * 0.85) continue;
            const o = 4 * (y * layout.width + x);
            samples.push({ n: [nx, ny, Math.sqrt(1 - nx * nx - ny * ny)], got: [pixels[o], pixels[o + 1], pixels[o + 2]] });
          }
        }
      }
      return samples;
    };
    const lambert = normalsOf(await session.pixels('lambert'));
    const fallback = normalsOf(await session.pixels('lambertWithoutHarmonics'));
    const worstAgainst = (samples, f) => Math.max(...samples.map(({ n, got }) => engines.worstChannel(got, f(n))));
    const cosineCache = new Map();
    const cosine = (n) => {
      const key = n.map((v) => v.toFixed(6)).join();
      if (!cosineCache.has(key)) cosineCache.set(key, S.irradianceAt(panorama, n));
      return cosineCache.get(key);
    };
    const toHarmonics = worstAgainst(lambert, (n) => evalHarmonics(sh, n));
    const fallbackToHarmonics = worstAgainst(fallback, (n) => evalHarmonics(sh, n));
    // The distinct normals: every sphere shows the same ones.
    const oneSphere = lambert.slice(0, lambert.length / layout.spheres.length);
    const toCosine = worstAgainst(oneSphere, cosine);
    const harmonicsToCosine = Math.max(...oneSphere.map(({ n }) => engines.worstChannel(evalHarmonics(sh, n), cosine(n))));
    const mean = (samples, f) => samples.reduce((s, x) => s + f(x), 0) / samples.length;
    const meanRatio = mean(oneSphere, ({ got }) => got[0] + got[1] + got[2]) / mean(oneSphere, ({ n }) => cosine(n).reduce((s, v) => s + v, 0));
    t.diagnostic(`Lambertian spheres (${lambert.length} pixels): within ${(100 * toHarmonics).toFixed(2)}% of the harmonics, ` +
      `${(100 * toCosine).toFixed(2)}% of the cosine sum (the harmonics themselves: ${(100 * harmonicsToCosine).toFixed(2)}%), ` +
      `mean ${(100 * (meanRatio - 1)).toFixed(2)}% off it; without irradianceSh ${(100 * fallbackToHarmonics).toFixed(2)}% from the harmonics`);
    assert.ok(toHarmonics < 0.01, `Filament's diffuse light is not the harmonics: ${toHarmonics}`);
    assert.ok(toCosine < harmonicsToCosine + 0.01, `Lambertian spheres against the cosine sum: ${toCosine}`);
    assert.ok(Math.abs(meanRatio - 1) < 0.03, `the Lambertian sphere's mean against the cosine sum's: ${meanRatio}`);
    assert.ok(fallbackToHarmonics > 0.02, `without irradianceSh Filament shows the harmonics too (${fallbackToHarmonics}): the check above tells nothing`);
    session.assertQuiet();

    // Orientation, against three's own prefilter of the panorama: three
    // renders every direction turned by every frame.
    const turned = Object.values(FRAMES).flatMap((m) => ORIENTATION.map((d) => apply(m, d)));
    const threeSession = await engines.openBake(t, THREE, { input, out });
    const three = await threeSession.measure('own', turned);
    threeSession.assertQuiet();
    const byFrame = (values) => Object.fromEntries(Object.keys(FRAMES).map((name, f) => [name, values.slice(f * ORIENTATION.length, (f + 1) * ORIENTATION.length)]));
    assertAlong('background against three\'s', ours.background.slice(0, DIRECTIONS.length), three.background.slice(0, DIRECTIONS.length), DIRECTIONS, 0.05);
    assertFrameNone(t, 'background', frameScores(ours.background, byFrame(three.background)), 10);
    // Filament's smoothest surface is not a mirror: it reads a little of
    // level 1 too, as the reference lighting shows, where three's mirror is
    // sharp. Every other frame still lies twice as far, or nearly.
    assertFrameNone(t, 'mirror sphere', frameScores(ours.mirror, byFrame(three.mirror)), 1.5);
    // The red block is red on the mirror sphere's +X side only.
    const [block, opposite] = [ours.mirror[0], ours.mirror[1]];
    assert.ok(block[0] > 4 * block[1] && opposite[2] > opposite[0], `mirror sphere: +X ${block}, -X ${opposite}`);
  });


// The page of docs/filament.md, as written there, in a project folder laid
// out as npm installs it: index.html, node_modules/, the bake in ibl/ and
// the model in assets/model.glb, here a unit metal sphere at roughness 0.3.
test('the page of docs/filament.md shows the bake: sky above, ground below, the red block on the sphere\'s right',
  { skip: engines.skipReason, timeout: 120000 }, async (t) => {
    const { out } = await bakeSunset(t);
    const doc = fs.readFileSync(path.join(root, 'docs', 'filament.md'), 'utf8');
    const html = /```html\n([\s\S]*?)```/.exec(doc)[1];
    assert.match(html, /\.irradianceSh\(3, loaded\.shfloats\)/);
    const { spheresGlb } = await import(url.pathToFileURL(path.join(__dirname, 'filament.page.mjs')));
    const assets = fs.mkdtempSync(path.join(work, 'assets-'));
    const sphere = { centre: [0, 0, 0], color: [1, 1, 1], metalness: 1, roughness: 0.3 };
    fs.writeFileSync(path.join(assets, 'model.glb'), spheresGlb({ radius: 1, spheres: [sphere] },
      (s) => ({ pbrMetallicRoughness: { baseColorFactor: [...s.color, 1], metallicFactor: s.metalness, roughnessFactor: s.roughness } })));
    const session = await engines.openPage(t, {
      page: html, packages: ENGINE.packages, folders: { '/ibl/': out, '/assets/': assets }, viewport: { width: 640, height: 480 },
    });
    const { at, assertSkyAbove } = await engines.pagePicture(session, 'window.modelLoaded === true');
    assertSkyAbove();
    // Filament's +X is the bake's: the red block shows on the sphere's right, not on its left.
    const right = at(engines.reflectingPixel(dir(0, 5))), left = at(engines.reflectingPixel(dir(180, 5)));
    const redness = ([r, g]) => r - g;
    assert.ok(redness(right) > redness(left) + 30, `the red block on the sphere's right: ${right}, its left ${left}`);
    session.assertQuiet();
  });
