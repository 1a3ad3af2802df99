'use strict';
// bake --target babylon against Babylon.js itself. The sunset panorama at
// 256 x 128 is baked for Babylon (faces of 64, seven levels); then
// - environment.dds, read field by field from the DDS layout with the
//   test's own half-float decoder, has Babylon's level count and roughness
//   (alpha = 2^(k / 0.8) / N) and holds, on each level, a brute-force GGX
//   sum of the panorama at that roughness in each texel's direction, seen
//   in Babylon's frame (x and z exchanged);
// - environment.env, its header read by hand and its faces decoded by
//   ImageMagick, holds the same texels in RGBD as Babylon's shaders decode
//   it, within RGBD's 8-bit steps, clipped at 255;
// - the .env writer encodes RGBD texels as Babylon's toRGBD does, and refuses
//   what Babylon's loaders cannot take;
// - in chromium (software WebGL 2), Babylon renders PBRMaterial spheres
//   across roughness 0 ... 1, metal and dielectric, and the background,
//   lit by its own HDRCubeTexture prefilter of the panorama ("own"), by the
//   .env through new CubeTexture ("ours"), by the .dds through
//   CubeTexture.CreateFromPrefilteredData ("dds"), and by Babylon's own
//   prefilter and spherical polynomial run on a brute-force cube of the
//   panorama computed in the test ("exact"). Both files agree with "exact"
//   within 3% on every sphere (the .env except where RGBD clips the sun,
//   which the test shows); the .env's polynomial agrees with what Babylon
//   derives from the brute-force cube; where "own" differs, the test shows
//   the difference to be Babylon's panorama-to-cube step, whose cube holds
//   more of the sun's power than the panorama does; background and mirror
//   sphere agree with the panorama and with "own" (orientation); the bake
//   is not prefiltered again, and the page logs nothing;
// - with the sunset held to 16 (no sun sharper than Babylon's
//   panorama-to-cube step resolves, nothing RGBD clips), both files light
//   every sphere within 3% of "own" directly, the .env within 1% of the
//   .dds, and Babylon's DDS loader holds the .dds as a half-float cube;
// - the page of docs/babylon.md, as written there, shows the bake.
// The harness is test/helpers/engines.js and engine-page.mjs; Babylon's
// part is test/targets/babylon.engine.js and babylon.page.mjs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { bake } = require('../..');
const { rgbdTexels, encodeEnv } = require('../../lib/containers/env');
const { writeSunsetHdr, SUN_DIRECTION } = require('../helpers/sunset');
const S = require('../helpers/sphere');
const ref = require('../helpers/ktx2-reference');
const { readImage } = require('../helpers/bake');
const engines = require('../helpers/engines');
const { root } = require('../helpers/child');

const W = 256, H = 128;
const N = 64; // Babylon's default face size for a 256-wide panorama: width / 4
const LEVELS = 7; // log2(64) + 1, down to 1 x 1
const ENGINE = require('./babylon.engine');

// Babylon looks along e and sees the panorama along (e.z, e.y, e.x).
const toBake = ([x, y, z]) => [z, y, x];
// Roughness of level k of an N x N cube as Babylon's prefilter makes it.
const levelRoughness = (k) => (k === 0 ? 0 : Math.min(1, Math.sqrt(2 ** (k / 0.8) / N)));

const DEG = Math.PI / 180;
const dir = (azimuth, elevation) => [Math.cos(elevation * DEG) * Math.cos(azimuth * DEG), Math.sin(elevation * DEG),
  Math.cos(elevation * DEG) * Math.sin(azimuth * DEG)];
// The background and mirror-sphere directions of the three.js test: the
// red block at +X, the sky over -X, high sky, a ground tile, the sky
// beyond the sun and towards -Z.
const DIRECTIONS = [dir(0, 5), dir(180, 30), dir(60, 65), dir(45, -25), dir(120, 40), dir(-45, 20)];

// A cube of the panorama in Babylon's frame, each face texel the
// solid-angle mean of the panorama (bilinear) over the texel's footprint,
// k x k points: faces in GL order, rows top first, RGB floats.
function bruteForceCube(panorama, n, k = 16) {
  const out = new Float32Array(6 * n * n * 3);
  const value = [0, 0, 0];
  for (let f = 0; f < 6; ++f) {
    for (let i = 0; i < n; ++i) {
      for (let j = 0; j < n; ++j) {
        const sum = [0, 0, 0];
        let weight = 0;
        for (let a = 0; a < k; ++a) {
          for (let b = 0; b < k; ++b) {
            const d = S.cubeDirection(f, i + (a + 0.5) / k - 0.5, j + (b + 0.5) / k - 0.5, n);
            const s = (2 * (j + (b + 0.5) / k)) / n - 1, t = (2 * (i + (a + 0.5) / k)) / n - 1;
            const w = (1 + s * s + t * t) ** -1.5; // solid angle per unit of face area
            S.lookup(panorama, toBake(d), value);
            for (let c = 0; c < 3; ++c) sum[c] += w * value[c];
            weight += w;
          }
        }
        out.set(sum.map((v) => v / weight), 3 * ((f * n + i) * n + j));
      }
    }
  }
  return out;
}

// Solid angle of texel (i, j) of an n x n cube face.
function cubeTexelSolidAngle(i, j, n) {
  const area = (x, y) => Math.atan2(x * y, Math.sqrt(x * x + y * y + 1));
  const u0 = (2 * j) / n - 1, u1 = (2 * (j + 1)) / n - 1, v0 = (2 * i) / n - 1, v1 = (2 * (i + 1)) / n - 1;
  return area(u0, v0) - area(u0, v1) - area(u1, v0) + area(u1, v1);
}

// Radiant power (radiance x solid angle, red channel) within 5 degrees of
// the sun and elsewhere: of a cube (faces in Babylon's frame, `stride`
// floats a texel) and of the panorama itself.
const nearSun = (d) => S.dot(d, SUN_DIRECTION) > Math.cos(5 * DEG);
function cubePower(faces, n, stride) {
  const power = { sun: 0, rest: 0 };
  for (let f = 0; f < 6; ++f) {
    for (let i = 0; i < n; ++i) {
      for (let j = 0; j < n; ++j) {
        const v = cubeTexelSolidAngle(i, j, n) * faces[f][stride * (i * n + j)];
        power[nearSun(toBake(S.cubeDirection(f, i, j, n))) ? 'sun' : 'rest'] += v;
      }
    }
  }
  return power;
}
function panoramaPower({ width, height, pixels }) {
  const power = { sun: 0, rest: 0 };
  for (let i = 0; i < height; ++i) {
    for (let j = 0; j < width; ++j) {
      power[nearSun(S.texelDirection(i, j, width, height)) ? 'sun' : 'rest'] += S.texelSolidAngle(i, width, height) * pixels[3 * (i * width + j)];
    }
  }
  return power;
}

// The sunset panorama as an .hdr file (every texel held to `held`, or
// whole), its bake for Babylon and the brute-force cube (input/cube.bin,
// for the page), made once for the file's tests.
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'target-babylon-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const bakes = {};
async function bakeSunset(t, held = Infinity) {
  const name = Number.isFinite(held) ? `held-${held}` : 'sunset';
  if (bakes[name]) return bakes[name];
  const input = path.join(work, name, 'input');
  writeSunsetHdr(path.join(input, 'panorama.hdr'), W, H, held);
  const out = path.join(work, name, 'ibl');
  const result = await bake(path.join(input, 'panorama.hdr'), { out, target: ENGINE.target });
  const panorama = await readImage(path.join(input, 'panorama.hdr'));
  const cube = bruteForceCube(panorama, N);
  fs.writeFileSync(path.join(input, 'cube.bin'), Buffer.from(cube.buffer));
  bakes[name] = { input, out, result, panorama, cube };
  t.diagnostic(`baked ${name} in ${result.totalMs.toFixed(0)} ms`);
  return bakes[name];
}

// environment.dds read from the DDS layout: the header words and, per
// level, the six faces' RGBA floats (the file stores each face with all its
// mips, so levels are gathered across the faces).
function readDds(bytes) {
  const word = (k) => bytes.readUInt32LE(4 * k);
  const header = {
    magic: word(0), size: word(1), flags: word(2), height: word(3), width: word(4), pitch: word(5), mipmaps: word(7),
    pfSize: word(19), pfFlags: word(20), fourCC: word(21), caps: word(27), caps2: word(28),
  };
  const levels = Array.from({ length: header.mipmaps }, () => []);
  let at = 128;
  for (let f = 0; f < 6; ++f) {
    for (let k = 0; k < header.mipmaps; ++k) {
      const n = Math.max(1, header.width >> k);
      const face = new Float32Array(4 * n * n);
      for (let q = 0; q < 4 * n * n; ++q) face[q] = ref.halfToFloat(bytes.readUInt16LE(at + 2 * q));
      levels[k].push(face);
      at += 8 * n * n;
    }
  }
  return { header, levels, end: at };
}

// environment.env read from its layout: the magic bytes, the JSON header up
// to its zero byte, and each face's PNG decoded by ImageMagick into RGBA
// bytes (all in one call, the images written to a temporary folder).
function readEnv(bytes, dir) {
  const zero = bytes.indexOf(0, 8);
  const info = JSON.parse(bytes.subarray(8, zero).toString('ascii'));
  const start = zero + 1;
  const files = info.specular.mipmaps.map(({ position, length }, q) => {
    const file = path.join(dir, `face-${String(q).padStart(2, '0')}.png`);
    fs.writeFileSync(file, bytes.subarray(start + position, start + position + length));
    return file;
  });
  const raw = spawnSync('convert', [...files, '-depth', '8', 'RGBA:-'], { maxBuffer: 1 << 28 });
  assert.equal(raw.status, 0, String(raw.stderr));
  let at = 0;
  const faces = info.specular.mipmaps.map((_, q) => {
    const n = info.width >> Math.floor(q / 6);
    const face = raw.stdout.subarray(at, at + 4 * n * n);
    at += 4 * n * n;
    return face;
  });
  assert.equal(at, raw.stdout.length);
  return { magic: Array.from(bytes.subarray(0, 8)), info, faces, end: start + files.reduce((s, f) => s + fs.statSync(f).size, 0) };
}

// Babylon's fromRGBD: (byte / 255)^2.2 / (alpha / 255).
const fromRgbd = (bytes, o) => [0, 1, 2].map((c) => (bytes[o + c] / 255) ** 2.2 / (bytes[o + 3] / 255));

const rms = (xs) => Math.sqrt(xs.reduce((s, x) => s + x * x, 0) / xs.length);

test('environment.dds and environment.env: Babylon\'s levels and roughness, each level a GGX sum of the panorama in Babylon\'s frame, RGBD as Babylon decodes it',
  async (t) => {
    const { out, result, panorama, cube } = await bakeSunset(t);
    assert.equal(result.target, 'babylon');
    assert.equal(result.chain, null);
    assert.deepEqual(result.files.map((f) => f.path).sort(), ['environment.dds', 'environment.env', 'manifest.json', 'preview.png', 'sh9.json']);
    for (const name of ['environment.env', 'environment.dds']) {
      const entry = result.files.find((f) => f.path === name);
      assert.deepEqual(entry.faceSizes, [64, 32, 16, 8, 4, 2, 1], name);
      entry.roughness.forEach((r, k) => assert.ok(Math.abs(r - levelRoughness(k)) < 1e-12, `${name} level ${k}: ${r}`));
      assert.equal(entry.lodGenerationScale, 0.8);
    }

    const dds = readDds(fs.readFileSync(path.join(out, 'environment.dds')));
    const h = dds.header;
    assert.deepEqual([h.magic, h.size, h.height, h.width, h.pitch, h.mipmaps, h.pfSize, h.pfFlags, h.fourCC],
      [0x20534444, 124, N, N, 8 * N, LEVELS, 32, 0x4, 113]);
    assert.ok((h.flags & 0x21007) === 0x21007, `flags ${h.flags.toString(16)}`);
    assert.equal(h.caps2, 0xfe00); // a cube map with its six faces
    assert.equal(dds.end, fs.statSync(path.join(out, 'environment.dds')).size);

    const sun = { dir: SUN_DIRECTION, sigmaDeg: 0.7 };
    for (let k = 0; k < LEVELS; ++k) {
      const n = N >> k, roughness = levelRoughness(k);
      const texels = 6 * n * n;
      const spread = Array.from({ length: Math.min(30, texels) }, (_, q) => (q * 7919 + 13) % texels);
      const bySun = [];
      for (let q = 0; q < texels; ++q) {
        const f = Math.floor(q / (n * n)), i = Math.floor((q % (n * n)) / n), j = q % n;
        bySun.push([S.dot(toBake(S.cubeDirection(f, i, j, n)), SUN_DIRECTION), q]);
      }
      // The texels within 5 degrees of the sun, at least the nearest four.
      bySun.sort((a, b) => b[0] - a[0]);
      const near = bySun.filter(([c], r) => r < 4 || c > Math.cos(5 * DEG)).map(([, q]) => q);
      // Level 0 (roughness 0) is the panorama itself on the cube: the
      // brute-force cube's solid-angle means.
      const compare = (picks) => picks.map((q) => {
        const f = Math.floor(q / (n * n)), i = Math.floor((q % (n * n)) / n), j = q % n;
        const want = k === 0 ? Array.from(cube.subarray(3 * q, 3 * q + 3))
          : S.ggxReference(panorama, toBake(S.cubeDirection(f, i, j, n)), roughness, 8192, [sun]);
        return { got: Array.from(dds.levels[k][f].subarray(4 * (i * n + j), 4 * (i * n + j) + 3)), want, solidAngle: cubeTexelSolidAngle(i, j, n) };
      });
      const nearSunTexels = compare(near);
      const errors = [...compare(spread), ...(roughness >= 0.2 ? nearSunTexels : [])].flatMap(({ got, want }) => got.map((v, c) => v / want[c] - 1));
      // Below roughness 0.2 the lobe is narrower than a texel of the
      // panorama and the kernel spreads the sun over the texels around it;
      // their power keeps it.
      const total = (key) => nearSunTexels.reduce((s, x) => s + x.solidAngle * (x[key][0] + x[key][1] + x[key][2]), 0);
      assert.ok(Math.abs(total('got') / total('want') - 1) < 0.03, `level ${k}: the sun's power ${total('got')}, the sum ${total('want')}`);
      if (k > 0) {
        assert.ok(rms(errors) < 0.02, `level ${k} (roughness ${roughness.toFixed(3)}): rms error ${rms(errors)}`);
      } else {
        // At roughness 0 a texel is the panorama resampled; where the
        // panorama has an edge within the texel (the ground's checker, the
        // ridge), resampling filters part ways.
        const sorted = errors.map(Math.abs).sort((a, b) => a - b);
        assert.ok(sorted[sorted.length >> 1] < 0.01, `level 0: median error ${sorted[sorted.length >> 1]}`);
      }
    }

    const env = readEnv(fs.readFileSync(path.join(out, 'environment.env')), fs.mkdtempSync(path.join(work, 'env-')));
    assert.deepEqual(env.magic, [0x86, 0x16, 0x87, 0x96, 0xf6, 0xd6, 0x96, 0x36]);
    assert.deepEqual([env.info.version, env.info.width, env.info.imageType, env.info.specular.lodGenerationScale], [2, N, 'image/png', 0.8]);
    assert.equal(env.info.specular.mipmaps.length, 6 * LEVELS);
    assert.equal(env.end, fs.statSync(path.join(out, 'environment.env')).size);
    for (const term of ['x', 'y', 'z', 'xx', 'yy', 'zz', 'yz', 'zx', 'xy']) assert.equal(env.info.irradiance[term].length, 3, term);
    // Each face of the .env, rows bottom first, is the .dds face in RGBD:
    // within half an 8-bit step of the gamma-encoded value (and the half
    // float's own rounding), a channel above 255 read back as 255.
    let clipped = 0;
    for (let k = 0; k < LEVELS; ++k) {
      const n = N >> k;
      for (let f = 0; f < 6; ++f) {
        const png = env.faces[6 * k + f];
        for (let i = 0; i < n; ++i) {
          for (let j = 0; j < n; ++j) {
            const got = fromRgbd(png, 4 * ((n - 1 - i) * n + j));
            const want = Array.from(dds.levels[k][f].subarray(4 * (i * n + j), 4 * (i * n + j) + 3));
            const scale = png[4 * ((n - 1 - i) * n + j) + 3] / 255;
            if (Math.max(...want) > 255) clipped += 1;
            want.forEach((v, c) => {
              const encoded = Math.min(1, v * scale) ** (1 / 2.2);
              const step = ((encoded + 0.5 / 255) ** 2.2 - encoded ** 2.2) / scale;
              assert.ok(Math.abs(got[c] - Math.min(v, 255)) <= 1.01 * step + 1e-3 * v + 1e-7,
                `level ${k} face ${f} texel (${i}, ${j}) channel ${c}: ${got[c]}, the .dds holds ${v}`);
            });
          }
        }
      }
    }
    t.diagnostic(`texels above RGBD's 255, clipped in the .env: ${clipped}`);
    assert.ok(clipped > 0, 'the sun of the sharp levels is brighter than RGBD holds');
  });

test('the .env writer: RGBD texels as Babylon\'s toRGBD makes them, and what Babylon\'s loader cannot take', () => {
  // toRGBD: D = clamp(floor(max(255 / max(r, g, b), 1)) / 255, 0, 1), rgb =
  // clamp((color D)^(1 / 2.2)), stored as bytes.
  const cases = [
    [[1, 0.5, 0.25], [255, 186, 136, 255]],
    [[2, 1, 0], [Math.round(255 * (254 / 255) ** (1 / 2.2)), Math.round(255 * (127 / 255) ** (1 / 2.2)), 0, 127]],
    [[300, 3, 0.5], [255, Math.round(255 * (3 / 255) ** (1 / 2.2)), Math.round(255 * (0.5 / 255) ** (1 / 2.2)), 1]],
    [[0, 0, 0], [0, 0, 0, 255]],
    [[-1, NaN, 0.5], [0, 0, Math.round(255 * 0.5 ** (1 / 2.2)), 255]],
  ];
  for (const [color, bytes] of cases) assert.deepEqual(Array.from(rgbdTexels(Float32Array.from(color), 1)), bytes, JSON.stringify(color));
  // Read back as Babylon's fromRGBD: within an 8-bit step everywhere below 255.
  for (const v of [0.02, 0.7, 1, 1.5, 13, 99, 254]) {
    const [r] = fromRgbd(rgbdTexels(Float32Array.from([v, v / 3, 0]), 1), 0);
    assert.ok(Math.abs(r / v - 1) < 0.01, `${v} reads back as ${r}`);
  }

  const polynomial = Object.fromEntries(['x', 'y', 'z', 'xx', 'yy', 'zz', 'yz', 'zx', 'xy'].map((term) => [term, [0, 0, 0]]));
  const cube = (n, levels) => Array.from({ length: levels }, (_, k) => new Float32Array(6 * (n >> k) ** 2 * 3));
  assert.throws(() => encodeEnv({ faceSize: 8, levels: cube(8, 3), polynomial, lodGenerationScale: 0.8 }), /holds 4 levels, down to 1 x 1 \(got 3\)/);
  assert.throws(() => encodeEnv({ faceSize: 12, levels: cube(12, 4), polynomial, lodGenerationScale: 0.8 }), /power of two/);
  assert.throws(() => encodeEnv({ faceSize: 2, levels: cube(2, 2), polynomial: { ...polynomial, zx: [0, NaN, 0] }, lodGenerationScale: 0.8 }), /"zx"/);
  // The .dds writer's bytes: test/containers/dds.test.js.
});

// Per-channel relative difference.
const rel = (a, b) => Math.max(...[0, 1, 2].map((c) => Math.abs(a[c] / b[c] - 1)));

test('Babylon.js lights spheres with the bake as its own prefilter does, shows it the right way round, and the differences are its own',
  { skip: engines.skipReason, timeout: 240000 }, async (t) => {
    const { out, input, panorama, cube } = await bakeSunset(t);
    const session = await engines.openBake(t, ENGINE, { input, out });
    const own = await session.measure('own', DIRECTIONS);
    const ownPrefilters = await session.evaluate(() => window.babylon.prefilters.count);
    const ours = await session.measure('ours', DIRECTIONS);
    const dds = await session.measure('dds', DIRECTIONS);
    assert.deepEqual([ownPrefilters, await session.evaluate(() => window.babylon.prefilters.count)], [1, 1], 'Babylon prefiltered the bake again');
    // The brute-force cube's texture has no background: the scene helper's
    // skybox copies its texture, which a raw cube prefiltered in place does
    // not survive.
    const exact = await session.measure('exact', []);
    t.diagnostic(`Babylon's own prefilter and render ${own.ms.toFixed(0)} ms, on the brute-force cube ${exact.ms.toFixed(0)} ms, ` +
      `the .env's ${ours.ms.toFixed(0)} ms, the .dds's ${dds.ms.toFixed(0)} ms`);

    // Which spheres read a level whose texels RGBD clips: a sphere of
    // roughness r reads lod = 0.8 log2(N (r^2 + 0.0005)) (Babylon's alphaG),
    // between two levels.
    const ddsLevels = readDds(fs.readFileSync(path.join(out, 'environment.dds'))).levels;
    const levelMax = ddsLevels.map((faces) => Math.max(...faces.map((face) => Math.max(...face))));
    const readsClipped = (r) => {
      const lod = Math.min(LEVELS - 1, Math.max(0, 0.8 * Math.log2(N * (r * r + 0.0005))));
      return [Math.floor(lod), Math.ceil(lod)].some((k) => levelMax[k] > 255);
    };
    engines.assertSpheresAgree(t, dds, exact, 0.03, 'the .dds against Babylon\'s prefilter of the brute-force cube');
    const clippedRows = ours.spheres.filter((s) => readsClipped(s.roughness));
    const unclipped = (m) => ({ ...m, spheres: m.spheres.filter((s) => !readsClipped(s.roughness)) });
    engines.assertSpheresAgree(t, unclipped(ours), unclipped(exact), 0.03, 'the .env against Babylon\'s prefilter of the brute-force cube, where RGBD holds the levels');
    assert.ok(clippedRows.length > 0 && clippedRows.length <= 4, `${clippedRows.length} spheres read clipped levels`);
    for (const s of clippedRows) {
      const k = ours.spheres.indexOf(s);
      // The .env loses the sun's excess over 255 and nothing else: darker
      // than the .dds, which holds the same levels in half floats.
      assert.ok(s.mean[0] < dds.spheres[k].mean[0], `${s.row} ${s.roughness}: the .env ${s.mean}, the .dds ${dds.spheres[k].mean}`);
    }

    // The polynomial of the .env header against what Babylon derives from
    // the brute-force cube, term by term (terms above 1% of the largest).
    const polynomials = await session.evaluate(() => window.babylon.polynomials());
    const largest = Math.max(...Object.values(polynomials.exact).flat().map(Math.abs));
    for (const [term, want] of Object.entries(polynomials.exact)) {
      polynomials.ours[term].forEach((v, c) => {
        if (Math.abs(want[c]) > 0.01 * largest) assert.ok(Math.abs(v / want[c] - 1) < 0.01, `polynomial ${term}[${c}]: ${v}, Babylon derives ${want[c]}`);
        else assert.ok(Math.abs(v - want[c]) < 0.002 * largest, `polynomial ${term}[${c}]: ${v}, Babylon derives ${want[c]}`);
      });
    }

    // Babylon's own lighting: within 3% of the bake's, or off by what its
    // panorama-to-cube step is off against the panorama itself. The cube
    // HDRCubeTexture makes (nearest texels of the panorama) against the
    // panorama's own radiant power near the sun and elsewhere; the test's
    // brute-force cube holds both.
    const truth = panoramaPower(panorama);
    const ownCube = cubePower(await session.evaluate(() => window.babylon.ownCube()), N, 4);
    const exactCube = cubePower(Array.from({ length: 6 }, (_, f) => cube.subarray(3 * f * N * N, 3 * (f + 1) * N * N)), N, 3);
    const excess = (p) => Math.max(Math.abs(p.sun / truth.sun - 1), Math.abs(p.rest / truth.rest - 1));
    t.diagnostic(`radiant power (red) near the sun / elsewhere: panorama ${truth.sun.toFixed(3)} / ${truth.rest.toFixed(3)}, ` +
      `Babylon's cube ${ownCube.sun.toFixed(3)} / ${ownCube.rest.toFixed(3)}, brute-force cube ${exactCube.sun.toFixed(3)} / ${exactCube.rest.toFixed(3)}`);
    assert.ok(excess(exactCube) < 0.005, 'the brute-force cube holds the panorama\'s power');
    const allowance = excess(ownCube) + 0.01;
    const lines = [];
    own.spheres.forEach((s, k) => {
      const files = [['the .dds', dds], ...(readsClipped(s.roughness) ? [] : [['the .env', ours]])];
      const ownToExact = rel(s.mean, exact.spheres[k].mean);
      for (const [name, m] of files) {
        const toOwn = rel(m.spheres[k].mean, s.mean);
        lines.push(`${s.row.padEnd(10)} roughness ${s.roughness.toFixed(1)}: ${name} ${(100 * toOwn).toFixed(1)}% from Babylon's own, ` +
          `which is ${(100 * ownToExact).toFixed(1)}% from its prefilter of the brute-force cube`);
        if (toOwn > 0.03) assert.ok(ownToExact <= allowance, `${lines[lines.length - 1]}; its cube is off by ${(100 * excess(ownCube)).toFixed(1)}%`);
      }
    });
    t.diagnostic(lines.join('\n'));

    // Orientation: background and mirror sphere along known directions,
    // both files against the panorama and each other, and Babylon's own
    // (nearest texels, half a texel off) against them.
    const expected = (d) => S.lookup(panorama, d, [0, 0, 0]);
    engines.assertViewsAgree(ours, dds, DIRECTIONS, { tolerance: 0.02, expected, toPanorama: 0.03 });
    engines.assertViewsAgree(ours, own, DIRECTIONS, { tolerance: 0.1, expected, toPanorama: 0.1 });
    for (const m of [ours, own]) {
      const [block, opposite] = [m.mirror[0], m.mirror[1]];
      assert.ok(block[0] > 4 * block[1] && opposite[2] > opposite[0], `mirror sphere: +X ${block}, -X ${opposite}`);
    }
    session.assertQuiet();
  });

// The sunset with every texel held to 16: no sun brighter than Babylon's
// panorama-to-cube step resolves at this size, nothing that RGBD clips.
test('Babylon.js lights spheres with the bake as with its own prefilter of the panorama, within 3% on every sphere, the sun held to 16',
  { skip: engines.skipReason, timeout: 240000 }, async (t) => {
    const { out, input, panorama } = await bakeSunset(t, 16);
    const session = await engines.openBake(t, ENGINE, { input, out });
    const own = await session.measure('own', DIRECTIONS);
    const ours = await session.measure('ours', DIRECTIONS);
    const dds = await session.measure('dds', DIRECTIONS);
    t.diagnostic(`Babylon's own prefilter and render ${own.ms.toFixed(0)} ms, the .env's ${ours.ms.toFixed(0)} ms, the .dds's ${dds.ms.toFixed(0)} ms`);
    engines.assertSpheresAgree(t, ours, own, 0.03, 'the .env against Babylon\'s own');
    engines.assertSpheresAgree(t, dds, own, 0.03, 'the .dds against Babylon\'s own');
    engines.assertSpheresAgree(t, ours, dds, 0.01, 'the .env against the .dds');
    const expected = (d) => S.lookup(panorama, d, [0, 0, 0]);
    // The files show the panorama along each direction; Babylon's own cube
    // is a texel off it (its panorama-to-cube step samples each face texel
    // at its corner and rounds to the panorama texel's edge), which in the
    // steep glow around the sun is up to 8%; a mirror or a turn would be
    // off by far more (the red block, the blue sky opposite it).
    engines.assertViewsAgree(ours, dds, DIRECTIONS, { tolerance: 0.02, expected, toPanorama: 0.03 });
    engines.assertViewsAgree(ours, own, DIRECTIONS, { tolerance: 0.1, expected, toPanorama: 0.1 });
    // Babylon's DDS loader holds environment.dds as a half-float cube of
    // the bake's face size, read with the default level mapping.
    const info = await session.evaluate(() => window.babylon.ddsTexture());
    assert.deepEqual([info.isCube, info.width, info.height, info.type, info.lodGenerationScale, info.linearSpecularLOD],
      [true, N, N, info.halfFloat, 0.8, false]);
    session.assertQuiet();
  });


// The page of docs/babylon.md, as written there, in a project folder laid
// out as npm installs it: index.html, node_modules/ and the bake in ibl/.
test('the page of docs/babylon.md shows the bake: sky above, ground below, the sun on the sphere\'s right, the green tower on its left',
  { skip: engines.skipReason, timeout: 120000 }, async (t) => {
    const { out } = await bakeSunset(t);
    const doc = fs.readFileSync(path.join(root, 'docs', 'babylon.md'), 'utf8');
    const html = /```html\n([\s\S]*?)```/.exec(doc)[1];
    assert.match(html, /new CubeTexture\('ibl\/environment\.env', scene\)/);
    const session = await engines.openPage(t, {
      page: html, packages: ENGINE.packages, folders: { '/ibl/': out }, viewport: { width: 640, height: 480 },
    });
    const { at, luminance, assertSkyAbove } = await engines.pagePicture(session, () => window.environmentLoaded === true);
    assertSkyAbove();
    // Babylon's +X shows the panorama's +Z: the sun, 5 degrees up; its -X
    // the panorama's -Z, the green tower.
    const fov = 0.8; // Babylon's default camera field of view, vertical
    const right = at(engines.reflectingPixel([Math.cos(5 * DEG), Math.sin(5 * DEG), 0], { fov, along: 1 }));
    const left = at(engines.reflectingPixel([-Math.cos(5 * DEG), Math.sin(5 * DEG), 0], { fov, along: 1 }));
    assert.ok(luminance(right) > 1.5 * luminance(left) && left[1] > left[0], `the sun on the sphere's right: ${right}, the green tower on its left ${left}`);
    session.assertQuiet();
  });
