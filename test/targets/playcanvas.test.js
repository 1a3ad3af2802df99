'use strict';
// bake --target playcanvas against PlayCanvas itself. The sunset panorama
// at 512 x 256 is baked for PlayCanvas as envAtlas.png and envAtlas.dds;
// then
// - the files, decoded independently of the writers (the PNG by ImageMagick
//   and the RGBP formula, the DDS by the test's own reader of its header
//   and half floats), hold PlayCanvas's layout (the rectangles of its
//   EnvLighting.generateAtlas, written out here), and each region, at the
//   texel centres PlayCanvas's shader reads (mapUv with its seam of one
//   texel), holds what it must: a brute-force GGX sum of the panorama at
//   PlayCanvas's roughness of the level, E / pi for the ambient, the
//   panorama itself for the sharp level; each border continues its image;
// - in chromium (software WebGL 2), PlayCanvas renders spheres across
//   roughness 0 ... 1, metal and dielectric, and the sky, lit by
//   scene.envAtlas: PlayCanvas's own generateAtlas of the panorama against
//   the bake. Its own 1024-sample prefilter does not resolve the sun disc
//   (up to 46% off a brute-force sum next to it) and RGBP holds radiance up
//   to 64 only, so that comparison uses the sunset with every texel held to
//   16: each sphere's mean colour agrees within 3%, the DDS within 1% of
//   the PNG, the sky and the mirror sphere agree with PlayCanvas's own and
//   with the panorama along known directions, the atlases as PlayCanvas
//   holds them on the GPU are the files' texels and fill the same
//   rectangles, and the page logs nothing. With the full sun, the DDS keeps
//   the sun's power on every sphere while the PNG clips it on the sharp
//   levels only;
// - the page of docs/playcanvas.md, as written there, shows the bake.
// The harness is test/helpers/engines.js and engine-page.mjs; PlayCanvas's
// part is test/targets/playcanvas.engine.js and playcanvas.page.mjs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { bake } = require('../..');
const { writeSunsetHdr, SUN_DIRECTION } = require('../helpers/sunset');
const S = require('../helpers/sphere');
const { halfToFloat } = require('../helpers/ktx2-reference');
const { readImage, runCli } = require('../helpers/bake');
const engines = require('../helpers/engines');
const { root } = require('../helpers/child');

const W = 512, H = 256;
const ENGINE = require('./playcanvas.engine');
const HELD = 16; // the comparison panorama's largest radiance

// PlayCanvas's EnvLighting.generateAtlas for a 512 x 512 atlas: the sharp
// image and its mips (x and y advance by the height, sizes halve), the six
// GGX levels at specular power max(1, 2048 >> 2i), which its GGX sampler
// takes as roughness 1 - log2(power) / 11, and the Lambert ambient.
const REGIONS = [
  ...[[0, 0, 512, 256], [256, 256, 256, 128], [384, 384, 128, 64], [448, 448, 64, 32], [480, 480, 32, 16], [496, 496, 16, 8]]
    .map(([x, y, w, h], k) => ({ kind: 'sharp', level: k, x, y, width: w, height: h })),
  ...[[0, 256, 256, 128, 512], [0, 384, 128, 64, 128], [0, 448, 64, 32, 32], [0, 480, 32, 16, 8], [0, 496, 16, 8, 2], [0, 504, 8, 4, 1]]
    .map(([x, y, w, h, power], k) => ({ kind: 'ggx', level: k + 1, x, y, width: w, height: h, roughness: 1 - Math.log2(power) / 11 })),
  { kind: 'ambient', level: null, x: 128, y: 384, width: 64, height: 32 },
];
const SEAM = 1; // texels of border round each region of a 512 atlas
const DEG = Math.PI / 180;
const dir = (azimuth, elevation) => [Math.cos(elevation * DEG) * Math.cos(azimuth * DEG), Math.sin(elevation * DEG),
  Math.cos(elevation * DEG) * Math.sin(azimuth * DEG)];

// The bake's direction of texel (r, c) of a region: PlayCanvas's shader maps
// u, v in [0, 1] to the region less its seam (mapUv), and the atlas keeps
// the panorama's own u, v: u = atan2(z, x) / 2 pi + 1/2, v = acos(y) / pi.
function regionDirection(region, r, c) {
  const u = (c + 0.5 - SEAM) / (region.width - 2 * SEAM), v = (r + 0.5 - SEAM) / (region.height - 2 * SEAM);
  const phi = (u - 0.5) * 2 * Math.PI, theta = v * Math.PI;
  return [Math.cos(phi) * Math.sin(theta), Math.cos(theta), Math.sin(phi) * Math.sin(theta)];
}

// RGBP bytes to radiance: (rgb * (8 - 7 a))^2, every channel over 255.
function decodeRgbp(bytes) {
  const out = new Float64Array((bytes.length / 4) * 3);
  for (let i = 0; i < bytes.length / 4; ++i) {
    const m = 8 - (7 * bytes[4 * i + 3]) / 255;
    for (let c = 0; c < 3; ++c) out[3 * i + c] = ((bytes[4 * i + c] / 255) * m) ** 2;
  }
  return out;
}

// The PNG's RGBA bytes as ImageMagick decodes them.
function magickRgba(file) {
  const r = spawnSync('/usr/bin/convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`convert cannot read ${file}: ${r.stderr}`);
  return new Uint8Array(r.stdout);
}

// A DDS file read field by field (DDS_HEADER, DDS_PIXELFORMAT), its one
// level of RGBA half or single floats decoded.
function readDds(bytes) {
  const word = (i) => bytes.readUInt32LE(4 * i);
  const header = {
    magic: word(0), size: word(1), flags: word(2), height: word(3), width: word(4), pitch: word(5), mipMapCount: word(7),
    pfSize: word(19), pfFlags: word(20), fourCC: word(21), caps: word(27), caps2: word(28),
  };
  const half = header.fourCC === 113;
  const count = header.width * header.height * 4;
  const texels = new Float64Array(count);
  for (let k = 0; k < count; ++k) texels[k] = half ? halfToFloat(bytes.readUInt16LE(128 + 2 * k)) : bytes.readFloatLE(128 + 4 * k);
  return { header, texels, bytes: bytes.length };
}

// The border of `seam` texels round a region continues its image: a column
// past an edge is the column at the other edge, a row past a pole the row
// as far on the other side of it, half way round. `at(x, y)` reads the
// atlas.
function assertBorder(at, region, seam) {
  const w = region.width - 2 * seam, h = region.height - 2 * seam;
  const inner = (c) => seam + ((((c - seam) % w) + w) % w);
  for (let c = 0; c < region.width; ++c) {
    for (let k = 0; k < seam; ++k) {
      for (const [r, from] of [[seam - 1 - k, [seam + k, inner(c + w / 2)]], [region.height - seam + k, [region.height - seam - 1 - k, inner(c + w / 2)]],
        [seam + k, [seam + k, inner(c)]]]) {
        assert.deepEqual(at(region.x + c, region.y + r), at(region.x + from[1], region.y + from[0]),
          `${region.kind} ${region.level}: border texel ${r}, ${c}`);
      }
    }
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'target-playcanvas-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// The sunset panorama (every texel held to `held`, or whole) and its bakes
// as envAtlas.png and envAtlas.dds, made once for the file's tests.
const bakes = {};
async function bakeSunset(t, held = Infinity) {
  const name = Number.isFinite(held) ? `held-${held}` : 'sunset';
  if (bakes[name]) return bakes[name];
  const dir = path.join(work, name);
  const input = path.join(dir, 'input');
  const file = path.join(input, 'panorama.hdr');
  writeSunsetHdr(file, W, H, held);
  const png = await bake(file, { out: path.join(dir, 'png'), target: ENGINE.target });
  const dds = await bake(file, { out: path.join(dir, 'dds'), target: ENGINE.target, format: 'dds' });
  t.diagnostic(`baked ${name} in ${png.totalMs.toFixed(0)} ms (png), ${dds.totalMs.toFixed(0)} ms (dds)`);
  bakes[name] = { input, png, dds, out: { png: png.outDir, dds: dds.outDir }, panorama: await readImage(file) };
  return bakes[name];
}

test('envAtlas.png and envAtlas.dds: PlayCanvas\'s layout, each region a GGX sum, E / pi or the panorama at its texels', async (t) => {
  const { png, dds, out, panorama } = await bakeSunset(t);
  for (const [result, file] of [[png, 'envAtlas.png'], [dds, 'envAtlas.dds']]) {
    assert.equal(result.target, 'playcanvas');
    assert.deepEqual(result.files.map((f) => f.path).sort(), [file, 'manifest.json', 'preview.png', 'sh9.json']);
    const entry = result.files.find((f) => f.path === file);
    assert.deepEqual(entry.regions.map(({ kind, level, x, y, width, height }) => ({ kind, level, x, y, width, height })),
      REGIONS.map(({ kind, level, x, y, width, height }) => ({ kind, level, x, y, width, height })));
    entry.regions.filter((r) => r.kind === 'ggx').forEach((r, k) => assert.ok(Math.abs(r.roughness - REGIONS[6 + k].roughness) < 1e-12));
  }

  const { header, texels: floats, bytes } = readDds(fs.readFileSync(path.join(out.dds, 'envAtlas.dds')));
  assert.deepEqual(header, {
    magic: 0x20534444, size: 124, flags: 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000, height: 512, width: 512, pitch: 512 * 8, mipMapCount: 1,
    pfSize: 32, pfFlags: 0x4, fourCC: 113, caps: 0x1000, caps2: 0,
  });
  assert.equal(bytes, 128 + 512 * 512 * 8);
  const rgba = magickRgba(path.join(out.png, 'envAtlas.png'));
  assert.equal(rgba.length, 512 * 512 * 4);
  const rgbp = decodeRgbp(rgba);
  const at = (x, y) => [0, 1, 2].map((c) => floats[4 * (y * 512 + x) + c]);
  const atRgbp = (x, y) => [0, 1, 2].map((c) => rgbp[3 * (y * 512 + x) + c]);

  // The PNG holds the DDS's radiance to RGBP's precision (its square root
  // to 1/255 of the multiplier) up to 64, and 64 above.
  let worst = 0;
  for (let q = 0; q < 512 * 512; q += 7) {
    const x = q % 512, y = Math.floor(q / 512);
    const f = at(x, y), p = atRgbp(x, y);
    const m = Math.max(1, Math.sqrt(Math.min(64, Math.max(...f))));
    for (let c = 0; c < 3; ++c) {
      const want = Math.min(64, f[c]);
      const err = Math.abs(Math.sqrt(p[c]) - Math.sqrt(want)) / m;
      worst = Math.max(worst, err);
    }
  }
  assert.ok(worst <= 0.51 / 255 + 1e-3, `RGBP against the DDS: ${worst * 255} / 255 of the multiplier`);

  const sun = { dir: SUN_DIRECTION, sigmaDeg: 0.7 };
  const rel = (got, want) => got.map((v, c) => v / want[c] - 1);
  const rms = (xs) => Math.sqrt(xs.reduce((s, x) => s + x * x, 0) / xs.length);
  for (const region of REGIONS) {
    const w = region.width - 2 * SEAM, h = region.height - 2 * SEAM;
    // Texels spread over the inner image, and for the GGX levels the one
    // nearest the sun.
    const picks = [];
    for (let q = 0; q < 12; ++q) picks.push([SEAM + ((q * 5 + 1) % h), SEAM + ((q * 37 + 3) % w)]);
    let nearSun = null;
    for (let r = SEAM; r < SEAM + h; ++r) {
      for (let c = SEAM; c < SEAM + w; ++c) {
        const d = S.dot(regionDirection(region, r, c), SUN_DIRECTION);
        if (!nearSun || d > nearSun.d) nearSun = { d, r, c };
      }
    }
    if (region.kind === 'ggx' && region.roughness >= 0.35) picks.push([nearSun.r, nearSun.c]);
    // And the texels nearest the red block (+X, a few degrees up) and the
    // sky opposite it: a mirror or a turn of the frame moves them.
    for (const marker of [dir(0, 3), dir(180, 3)]) {
      let best = null;
      for (let r = SEAM; r < SEAM + h; ++r) {
        for (let c = SEAM; c < SEAM + w; ++c) {
          const d = S.dot(regionDirection(region, r, c), marker);
          if (!best || d > best.d) best = { d, r, c };
        }
      }
      picks.push([best.r, best.c]);
    }
    const errors = [];
    for (const [r, c] of picks) {
      const d = regionDirection(region, r, c);
      let want;
      if (region.kind === 'ambient') want = S.irradianceAt(panorama, d);
      else if (region.kind === 'ggx') want = S.ggxReference(panorama, d, region.roughness, 8192, [sun]);
      else if (region.level === 0 && S.angleDeg(d, SUN_DIRECTION) > 5) want = S.lookup(panorama, d, [0, 0, 0]);
      else continue;
      errors.push(...rel(at(region.x + c, region.y + r), want));
    }
    if (errors.length) {
      const limit = region.kind === 'sharp' ? 0.05 : 0.02;
      assert.ok(rms(errors) < limit, `${region.kind} ${region.level}: rms ${rms(errors)}`);
    }
    assertBorder(at, region, SEAM);
  }
  // What is no region's is black.
  for (const [x, y] of [[300, 10 + 256 + 128], [200, 500], [511, 511], [260, 300 + 128]]) {
    if (REGIONS.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)) continue;
    assert.deepEqual(at(x, y), [0, 0, 0], `texel ${x}, ${y}`);
  }
});

test('bake --target playcanvas --format dds --texel-format rgba32f --face-size 1024: every region and border twice the size', (t) => {
  const dir = path.join(work, 'cli');
  const r = runCli(['bake', '--target', 'playcanvas', '--format', 'dds', '--texel-format', 'rgba32f', '--face-size', '1024',
    '--size', '128x64', '-o', dir, '-q']);
  assert.equal(r.status, 0, r.stderr);
  const entry = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8')).files.find((f) => f.path === 'envAtlas.dds');
  assert.equal(entry.border, 2);
  assert.deepEqual(entry.regions.map(({ x, y, width, height }) => [x, y, width, height]), REGIONS.map((g) => [2 * g.x, 2 * g.y, 2 * g.width, 2 * g.height]));
  const { header, texels } = readDds(fs.readFileSync(path.join(dir, 'envAtlas.dds')));
  assert.deepEqual([header.width, header.height, header.pitch, header.fourCC], [1024, 1024, 1024 * 16, 116]);
  const at = (x, y) => Array.from(texels.subarray(4 * (y * 1024 + x), 4 * (y * 1024 + x) + 3));
  for (const region of entry.regions) assertBorder(at, region, 2);
  // The built-in pattern is grey: r = g = b in every region, and light in each.
  for (const region of entry.regions) {
    let sum = 0;
    for (let y = region.y; y < region.y + region.height; ++y) {
      for (let x = region.x; x < region.x + region.width; ++x) {
        const [r0, g0, b0] = at(x, y);
        assert.ok(r0 === g0 && g0 === b0, `${region.kind} ${region.level}: ${r0} ${g0} ${b0}`);
        sum += r0;
      }
    }
    assert.ok(sum > 0, `${region.kind} ${region.level} is black`);
  }
});

// Directions of the sky and mirror-sphere checks (the bake's frame, +X the
// panorama's middle), in smooth parts of the panorama: the red block at
// +X, the sky over -X, the sky high up, a ground tile's middle, the sky
// beyond the sun and towards -Z.
const DIRECTIONS = [dir(0, 5), dir(180, 30), dir(60, 65), dir(45, -25), dir(120, 40), dir(-45, 20)];

function openAtlases(t, { input, out }) {
  return engines.openEngine(t, {
    importMap: ENGINE.importMap,
    module: `/engine/${ENGINE.module}`,
    packages: ENGINE.packages,
    folders: { '/engine/': path.join(root, 'test', 'targets'), '/ibl/': out.png, '/ibl-float/': out.dds, '/input/': input },
  });
}

async function atlasTexels(session, name) {
  const got = await session.evaluate((n) => window.atlasTexels(n), name);
  const b = Buffer.from(got.base64, 'base64');
  return { ...got, bytes: new Uint8Array(b.buffer, b.byteOffset, b.length) };
}

test('PlayCanvas lights spheres with the bake as with its own generateAtlas of the panorama, and shows it the right way round',
  { skip: engines.skipReason, timeout: 240000 }, async (t) => {
    const baked = await bakeSunset(t, HELD);
    const session = await openAtlases(t, baked);
    const own = await session.measure('own', DIRECTIONS);
    const ours = await session.measure('ours', DIRECTIONS);
    const float = await session.measure('float', DIRECTIONS);
    t.diagnostic(`PlayCanvas's own atlas and render ${own.ms.toFixed(0)} ms, the PNG's ${ours.ms.toFixed(0)} ms, the DDS's ${float.ms.toFixed(0)} ms`);

    const worst = engines.assertSpheresAgree(t, ours, own, 0.03);
    t.diagnostic(`largest difference of a sphere's mean colour: ${(100 * worst).toFixed(2)}%`);
    engines.assertSpheresAgree(t, float, ours, 0.01, 'envAtlas.dds against envAtlas.png');
    const expected = (d) => S.lookup(baked.panorama, d, [0, 0, 0]);
    engines.assertViewsAgree(ours, own, DIRECTIONS, { tolerance: 0.05, expected, toPanorama: 0.05 });
    engines.assertViewsAgree(float, own, DIRECTIONS, { tolerance: 0.05, expected, toPanorama: 0.05 });
    // The red block is red on the mirror sphere's +X side only.
    const [block, opposite] = [ours.mirror[0], ours.mirror[1]];
    assert.ok(block[0] > 4 * block[1] && opposite[2] > opposite[0], `mirror sphere: +X ${block}, -X ${opposite}`);

    // What PlayCanvas holds on the GPU: the PNG's bytes as ImageMagick
    // reads them (no premultiplied alpha, no colour conversion), the DDS's
    // half floats, RGBP and linear texture types.
    const png = await atlasTexels(session, 'ours');
    assert.equal(png.encoding, 'rgbp');
    assert.ok(Buffer.from(png.bytes).equals(Buffer.from(magickRgba(path.join(baked.out.png, 'envAtlas.png')))), 'the PNG as PlayCanvas holds it');
    const dds = await atlasTexels(session, 'float');
    assert.equal(dds.encoding, 'linear');
    const file = fs.readFileSync(path.join(baked.out.dds, 'envAtlas.dds'));
    assert.ok(Buffer.from(dds.bytes).equals(file.subarray(128)), 'the DDS as PlayCanvas holds it');
    // PlayCanvas's own atlas fills the same rectangles with the same light:
    // each region's mean, and black elsewhere.
    const mine = decodeRgbp(png.bytes), theirs = decodeRgbp((await atlasTexels(session, 'own')).bytes);
    const mean = (a, r) => {
      const sum = [0, 0, 0];
      for (let y = r.y + SEAM; y < r.y + r.height - SEAM; ++y) {
        for (let x = r.x + SEAM; x < r.x + r.width - SEAM; ++x) for (let c = 0; c < 3; ++c) sum[c] += a[3 * (y * 512 + x) + c];
      }
      return sum.map((v) => v / ((r.width - 2 * SEAM) * (r.height - 2 * SEAM)));
    };
    const lines = REGIONS.map((r) => {
      const a = mean(mine, r), b = mean(theirs, r);
      return { r, a, b, worst: engines.worstChannel(a, b) };
    });
    t.diagnostic(lines.map(({ r, a, b, worst: w }) => `${r.kind} ${r.level}: ${a.map((v) => v.toFixed(3))} against ${b.map((v) => v.toFixed(3))} (${(100 * w).toFixed(1)}%)`).join('\n'));
    // The smallest levels are a few texels, which PlayCanvas point-samples.
    for (const { r, worst: w } of lines) assert.ok(w < (r.width >= 32 ? 0.04 : 0.15), `${r.kind} ${r.level}: ${(100 * w).toFixed(1)}% apart`);
    const unused = (a) => {
      let sum = 0;
      for (let y = 0; y < 512; ++y) {
        for (let x = 0; x < 512; ++x) {
          if (REGIONS.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)) continue;
          sum += a[3 * (y * 512 + x)] + a[3 * (y * 512 + x) + 1] + a[3 * (y * 512 + x) + 2];
        }
      }
      return sum;
    };
    assert.equal(unused(mine), 0);
    assert.equal(unused(theirs), 0);
    session.assertQuiet();
  });

test('with the full sun the DDS keeps its power on every sphere; the PNG clips it at 64 on the sharp levels only',
  { skip: engines.skipReason, timeout: 240000 }, async (t) => {
    const baked = await bakeSunset(t);
    const session = await openAtlases(t, baked);
    const own = await session.measure('own', DIRECTIONS);
    const ours = await session.measure('ours', DIRECTIONS);
    const float = await session.measure('float', DIRECTIONS);
    // Not asserted: PlayCanvas's own atlas of the full sunset, for the record.
    const lines = float.spheres.map((s, k) => `${s.row.padEnd(10)} roughness ${s.roughness.toFixed(1)}: DDS ${s.mean.map((v) => v.toFixed(3)).join(' ')}` +
      `  PNG ${ours.spheres[k].mean.map((v) => v.toFixed(3)).join(' ')}  PlayCanvas's own ${own.spheres[k].mean.map((v) => v.toFixed(3)).join(' ')}`);
    t.diagnostic(`mean colour per sphere:\n${lines.join('\n')}`);
    // A metal sphere (F0 = 1) shows the mean of what it reflects, which
    // prefiltering keeps: the same at every roughness, the sun's power in it.
    const metal = float.spheres.filter((s) => s.row === 'metal');
    for (const s of metal) assert.ok(engines.worstChannel(s.mean, metal[5].mean) < 0.04, `DDS metal ${s.roughness}: ${s.mean} against ${metal[5].mean}`);
    // RGBP holds up to 64: the sharp levels lose the sun, the blurred ones
    // (below 64 everywhere from GGX level 2 on) do not.
    assert.ok(ours.spheres[0].mean[0] < 0.6 * float.spheres[0].mean[0], 'the PNG\'s mirror sphere holds the sun at 64');
    const blurred = (m) => ({ spheres: m.spheres.filter((s) => s.roughness >= 0.4) });
    engines.assertSpheresAgree(t, blurred(ours), blurred(float), 0.02, 'envAtlas.png against envAtlas.dds, roughness 0.4 and up');
    session.assertQuiet();
  });

// The page of docs/playcanvas.md, as written there, in a project folder
// laid out as npm installs it: index.html, node_modules/ and the bake in ibl/.
test('the page of docs/playcanvas.md shows the bake: sky above, ground below, the red block in the sphere\'s middle',
  { skip: engines.skipReason, timeout: 120000 }, async (t) => {
    const baked = await bakeSunset(t, HELD);
    const doc = fs.readFileSync(path.join(root, 'docs', 'playcanvas.md'), 'utf8');
    const html = /```html\n([\s\S]*?)```/.exec(doc)[1];
    assert.match(html, /'ibl\/envAtlas\.png'/);
    const session = await engines.openPage(t, {
      page: html, packages: ENGINE.packages, folders: { '/ibl/': baked.out.png }, viewport: { width: 640, height: 480 },
    });
    const { at: px, assertSkyAbove } = await engines.pagePicture(session, 'window.envAtlasLoaded === true');
    assertSkyAbove();
    // The camera at +Z looks at the sphere. PlayCanvas's world has the
    // panorama's middle (the red block) along +Z, towards the camera, and
    // the bake's -Z (the green tower) along +X: the block shows in the
    // sphere's middle, the tower on its right and not on its left.
    const most = (score, x0, x1, y0, y1) => {
      let best = -Infinity;
      for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) best = Math.max(best, score(px([x, y])));
      return best;
    };
    const red = ([r, g, b]) => r - Math.max(g, b), green = ([r, g, b]) => g - Math.max(r, b);
    const block = most(red, 300, 340, 200, 280), besideBlock = Math.max(most(red, 180, 260, 200, 280), most(red, 380, 460, 200, 280));
    assert.ok(block > besideBlock + 30, `the red block in the sphere's middle: ${block}, beside it ${besideBlock}`);
    const right = most(green, 330, 460, 150, 300), left = most(green, 180, 310, 150, 300);
    assert.ok(right > left + 30, `the green tower on the sphere's right: ${right}, on its left ${left}`);
    session.assertQuiet();
  });
