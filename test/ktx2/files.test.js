'use strict';
// KTX2 output: texel encodings against references computed from the format
// definitions, the file layout and descriptor bytes against the published
// layouts, and baked cube maps read back and sampled with the OpenGL /
// Vulkan face-selection rules at known directions.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { PNG } = require('pngjs');
const ibl = require('../..');
const { bake } = require('../..');
const { halfBits, sharedExponentBits, encodeKtx2 } = require('../../lib/containers/ktx2');
const { tablePng: brdfPng } = require('../../lib/containers/png');
const { normalizeOptions } = require('../../lib/bake');
const ref = require('../helpers/ktx2-reference');
const { MAGICK, tempDir, writeExr, runCli, magickReads } = require('../helpers/bake');

const ktxParse = import('ktx-parse');

// ---------------------------------------------------------------------------
// Half floats.

// Every finite half value, ascending, with its bits.
const HALVES = (() => {
  const list = [];
  for (let h = 0; h < 0x10000; ++h) {
    const v = ref.halfToFloat(h);
    if (Number.isFinite(v) && !(v === 0 && h === 0x8000)) list.push({ h, v });
  }
  return list.sort((a, b) => a.v - b.v);
})();

// The half nearest to x by search over all of them: ties go to the one with
// an even last bit, magnitudes beyond the largest finite half to +-65504.
function nearestHalf(x) {
  if (Number.isNaN(x)) return 0;
  if (x >= 65504) return 0x7bff;
  if (x <= -65504) return 0xfbff;
  let lo = 0, hi = HALVES.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (HALVES[mid].v <= x) lo = mid; else hi = mid;
  }
  const a = HALVES[lo], b = HALVES[hi];
  const da = x - a.v, db = b.v - x;
  let pick = da < db ? a : db < da ? b : (a.h & 1 ? b : a);
  if (pick.v === 0) pick = { h: x < 0 || Object.is(x, -0) ? 0x8000 : 0 }; // zero keeps the sign of x
  return pick.h;
}

test('half floats: nearest value, ties to even, subnormals, clamped at 65504, NaN to 0', () => {
  const tiny = 2 ** -24;
  const cases = [
    [0, 0], [-0, 0x8000], [1, 0x3c00], [-2, 0xc000], [65504, 0x7bff], [-65504, 0xfbff],
    [65519, 0x7bff], [65520, 0x7bff], [1e6, 0x7bff], [-1e6, 0xfbff], [Infinity, 0x7bff], [-Infinity, 0xfbff], [NaN, 0],
    [tiny, 0x0001], [tiny / 2, 0x0000], [1.5 * tiny, 0x0002], [2.5 * tiny, 0x0002], [-tiny / 2, 0x8000], // subnormal ties
    [2 ** -14, 0x0400], [2 ** -14 - tiny / 2, 0x0400], // the largest subnormal rounds up to the smallest normal
    [1 + 2 ** -11, 0x3c00], [1 + 3 * 2 ** -11, 0x3c02], // normal ties to even
    [2048 + 1, 0x6800], [2048 + 3, 0x6802],
    [1 / 3, 0x3555], [0.1, 0x2e66],
  ];
  for (const [x, bits] of cases) {
    assert.equal(halfBits(x), bits, `halfBits(${x}) = 0x${halfBits(x).toString(16)}, expected 0x${bits.toString(16)}`);
    assert.equal(nearestHalf(Math.fround(x)), bits, `reference for ${x}`);
  }
  // Random 32-bit floats over the whole half range, and every midpoint
  // between neighbouring halves (the ties), against the search.
  const f = new Float32Array(1);
  const u = new Uint32Array(f.buffer);
  let state = 12345;
  for (let n = 0; n < 200000; ++n) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    u[0] = (state & 0x80000000) | (0x33000000 + (state % (0x47800000 - 0x33000000)));
    assert.equal(halfBits(f[0]), nearestHalf(f[0]), `halfBits(${f[0]})`);
  }
  for (let k = 0; k + 1 < HALVES.length; ++k) {
    const mid = (HALVES[k].v + HALVES[k + 1].v) / 2;
    if (Math.fround(mid) !== mid) continue;
    assert.equal(halfBits(mid), nearestHalf(mid), `tie ${mid}`);
  }
  assert.ok(Number.isFinite(ref.halfToFloat(halfBits(1e6))), 'a sun at 1e6 stays finite');
});

test('E5B9G9R9: shared exponent of the largest channel, nearest mantissas, clamp, negatives and NaN to 0', () => {
  const MAX = (511 / 512) * 2 ** 16;
  const check = (r, g, b) => {
    const bits = sharedExponentBits(r, g, b);
    const got = ref.decodeE5B9G9R9(bits);
    const want = [r, g, b].map((v) => (v > 0 ? Math.min(v, MAX) : 0));
    const e = bits >>> 27;
    const step = 2 ** (e - 24);
    const top = Math.max(...want);
    if (top === 0) { assert.equal(bits, 0); return; }
    // The exponent is the smallest that holds the largest channel.
    assert.ok(Math.round(top / step) <= 511, `${[r, g, b]}: mantissa overflows at exponent ${e}`);
    if (e > 0) assert.ok(Math.floor(top / (step / 2) + 0.5) > 511, `${[r, g, b]}: exponent ${e} is not the smallest`);
    want.forEach((w, c) => assert.ok(Math.abs(got[c] - w) <= step / 2 * (1 + 1e-12), `${[r, g, b]} channel ${c}: ${got[c]} for ${w}`));
  };
  const cases = [
    [0, 0, 0], [1, 0.5, 0.25], [1, 1, 1], [65408, 1, 0], [1e6, 2, 3], [Infinity, 0, 0], [-1, 2, NaN], [NaN, NaN, NaN],
    [2 ** -16, 0, 0], [1e-9, 0, 0], [511.75, 0, 0], [0.999, 0.001, 0.5], [2 ** -15 * 511 / 512, 0, 0],
  ];
  for (const c of cases) check(...c);
  let state = 7;
  const next = () => ((state = (Math.imul(state, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  for (let n = 0; n < 20000; ++n) check(...[0, 1, 2].map(() => 2 ** (40 * next() - 24) * (next() < 0.1 ? -1 : 1)));
  // Exactly representable triples come back exactly.
  assert.deepEqual(ref.decodeE5B9G9R9(sharedExponentBits(3, 1.5, 0.25)), [3, 1.5, 0.25]);
  assert.deepEqual(ref.decodeE5B9G9R9(sharedExponentBits(1e9, 0, 0)), [MAX, 0, 0]);
});

// ---------------------------------------------------------------------------
// File layout.

const TEXEL_BYTES = { rgba16f: 8, rgba32f: 16, e5b9g9r9: 4, rg16f: 4 };
const VK = { rgba16f: 97, rgba32f: 109, e5b9g9r9: 123, rg16f: 83 };
const TYPE_SIZE = { rgba16f: 2, rgba32f: 4, e5b9g9r9: 4, rg16f: 2 };

// Checks header, level index, alignment, descriptor and key/value data of a
// file; returns the parsed container.
async function checkFile(bytes, { format, width, height, faceCount, levelCount }) {
  const { read } = await ktxParse;
  const h = ref.readHeader(bytes);
  assert.deepEqual(h.identifier, ref.KTX2_IDENTIFIER);
  const c = read(bytes);
  for (const [name, want] of Object.entries({
    vkFormat: VK[format], typeSize: TYPE_SIZE[format], pixelWidth: width, pixelHeight: height, pixelDepth: 0,
    layerCount: 0, faceCount, levelCount, supercompressionScheme: 0,
  })) {
    assert.equal(h[name], want, `header ${name}`);
    assert.equal(c[name], want, `ktx-parse ${name}`);
  }
  assert.equal(h.sgdByteLength, 0);
  // Descriptor bytes against the published layout.
  assert.deepEqual(Array.from(bytes.subarray(h.dfdByteOffset, h.dfdByteOffset + h.dfdByteLength)),
    Array.from(ref.expectedDescriptor(VK[format])), `${format} descriptor bytes`);
  assert.equal(h.dfdByteOffset % 4, 0);
  // One key, KTXwriter, with our name and version.
  assert.deepEqual(Object.keys(c.keyValue), ['KTXwriter']);
  assert.equal(c.keyValue.KTXwriter, `latlong-ibl ${require('../../package.json').version}`);
  // Levels: byte lengths, alignment to lcm(texel bytes, 4), level 0 first in
  // the index and last in the file, nothing overlapping or past the end.
  const texel = TEXEL_BYTES[format];
  const align = texel % 4 === 0 ? texel : texel * 2;
  let end = bytes.byteLength;
  h.levels.forEach((l, k) => {
    const w = Math.max(1, width >> k), hh = Math.max(1, height >> k);
    assert.equal(l.byteLength, faceCount * w * hh * texel, `level ${k} byte length`);
    assert.equal(l.uncompressedByteLength, l.byteLength);
    assert.equal(l.byteOffset % align, 0, `level ${k} offset ${l.byteOffset} aligned to ${align}`);
    assert.ok(l.byteOffset + l.byteLength <= end, `level ${k} lies before level ${k - 1}`);
    assert.ok(end - (l.byteOffset + l.byteLength) < align, `level ${k} is followed by padding only`);
    end = l.byteOffset;
  });
  assert.ok(end >= h.kvdByteOffset + h.kvdByteLength, 'levels after the key/value data');
  return { header: h, container: c };
}

test('KTX2 files: header, descriptor bytes, level lengths, alignment and order for every pixel format', async () => {
  const writer = `latlong-ibl ${require('../../package.json').version}`;
  for (const format of ['rgba16f', 'rgba32f', 'e5b9g9r9']) {
    for (const [size, levelCount] of [[8, 4], [5, 3], [1, 1]]) {
      const levels = [];
      for (let k = 0; k < levelCount; ++k) {
        const n = Math.max(1, size >> k);
        levels.push(Float32Array.from({ length: 6 * n * n * 3 }, (_, i) => ((i * 7 + k) % 13) / 4));
      }
      const bytes = await encodeKtx2({ format, width: size, height: size, faceCount: 6, levels, writer });
      const { container } = await checkFile(bytes, { format, width: size, height: size, faceCount: 6, levelCount });
      // The texels come back (through decoders of our own) as written, alpha 1.
      container.levels.forEach((l, k) => {
        const got = ref.decodeLevel(VK[format], l.levelData);
        const ch = ref.CHANNELS[VK[format]];
        for (let t = 0; t < levels[k].length / 3; ++t) {
          for (let c = 0; c < 3; ++c) assert.equal(got[ch * t + c], levels[k][3 * t + c], `${format} level ${k} texel ${t}`);
          if (ch === 4) assert.equal(got[ch * t + 3], 1);
        }
      });
    }
  }
  const table = Float32Array.from({ length: 4 * 2 * 2 }, (_, i) => i / 16);
  const bytes = await encodeKtx2({ format: 'rg16f', width: 4, height: 2, components: 2, levels: [table], writer });
  const { container } = await checkFile(bytes, { format: 'rg16f', width: 4, height: 2, faceCount: 1, levelCount: 1 });
  assert.deepEqual(Array.from(ref.decodeLevel(83, container.levels[0].levelData)), Array.from(table));
});

// three.js's KTX2Exporter writes the descriptors of the float formats
// itself: ours are the same bytes.
test('float format descriptors: the same bytes as three.js\'s KTX2Exporter writes', async () => {
  const THREE = await import('three');
  const { KTX2Exporter } = await import('three/examples/jsm/exporters/KTX2Exporter.js');
  const writer = 'test';
  for (const [format, threeFormat, type, Words, channels] of [
    ['rgba16f', THREE.RGBAFormat, THREE.HalfFloatType, Uint16Array, 4],
    ['rgba32f', THREE.RGBAFormat, THREE.FloatType, Float32Array, 4],
    ['rg16f', THREE.RGFormat, THREE.HalfFloatType, Uint16Array, 2],
  ]) {
    const texture = new THREE.DataTexture(new Words(4 * 4 * channels), 4, 4, threeFormat, type);
    texture.colorSpace = THREE.LinearSRGBColorSpace;
    const theirs = await new KTX2Exporter().parse(texture);
    const ours = await encodeKtx2({ format, width: 4, height: 4, components: channels === 4 ? 3 : 2, levels: [new Float32Array(16 * (channels === 4 ? 3 : 2))], writer });
    const dfd = (bytes) => { const h = ref.readHeader(bytes); return Array.from(bytes.subarray(h.dfdByteOffset, h.dfdByteOffset + h.dfdByteLength)); };
    assert.equal(ref.readHeader(theirs).vkFormat, VK[format]);
    assert.deepEqual(dfd(ours), dfd(theirs), format);
  }
});

// ---------------------------------------------------------------------------
// Baked cube maps.

const PANO_W = 128, PANO_H = 64; // face 32, levels 32, 16, 8, 4

async function bakeDirectionPanorama(t, options) {
  const dir = tempDir(t);
  const input = path.join(dir, 'directions.exr');
  await writeExr(input, ref.directionPanorama(PANO_W, PANO_H), PANO_W, PANO_H);
  const out = path.join(dir, 'out');
  const result = await bake(input, { out, format: 'ktx2', ...options });
  return { out, result };
}

// Every texel of a cube level (decoded floats, `ch` per texel) with its
// face and the unit direction through its centre by the GL face rules.
function cubeTexels(data, ch, n) {
  const out = [];
  for (let face = 0; face < 6; ++face) {
    for (let i = 0; i < n; ++i) {
      for (let j = 0; j < n; ++j) {
        const d = ref.glTexelDirection(face, i, j, n);
        const len = Math.hypot(...d);
        const o = ch * ((face * n + i) * n + j);
        out.push({ face, dir: d.map((x) => x / len), value: [data[o], data[o + 1], data[o + 2]] });
      }
    }
  }
  return out;
}

// For the radiance 1 + c d: c fitted over all texels, and per face the mean
// and largest angle between value - 1 and the texel's direction. A face
// that is mirrored, transposed or swapped is off by about a radian.
function directionErrors(texels) {
  let num = 0, den = 0;
  for (const { dir, value } of texels) for (let c = 0; c < 3; ++c) { num += (value[c] - 1) * dir[c]; den += dir[c] ** 2; }
  const faces = Array.from({ length: 6 }, () => ({ mean: 0, worst: 0, count: 0 }));
  for (const { face, dir, value } of texels) {
    const v = value.map((x) => x - 1);
    const cos = (v[0] * dir[0] + v[1] * dir[1] + v[2] * dir[2]) / Math.hypot(...v);
    const angle = Math.acos(Math.max(-1, Math.min(1, cos)));
    const f = faces[face];
    f.mean += angle;
    f.count += 1;
    f.worst = Math.max(f.worst, angle);
  }
  for (const f of faces) f.mean /= f.count;
  return { coef: num / den, faces };
}

// Bakes with the default kernels in every pixel format and, where the bake
// offers a choice of kernels, with the six functions too.
const BAKES = [
  { ktx2Format: 'rgba16f' }, { ktx2Format: 'rgba32f' }, { ktx2Format: 'e5b9g9r9' },
  ...(() => {
    try {
      normalizeOptions(null, { kernels: 'seed' });
      return [{ ktx2Format: 'rgba16f', kernels: 'seed' }];
    } catch {
      return [];
    }
  })(),
];

test('bake --format ktx2: the cube faces in GL orientation and the levels in roughness order, every pixel format', async (t) => {
  const { read } = await ktxParse;
  for (const options of BAKES) {
    const { ktx2Format } = options;
    const { out, result } = await bakeDirectionPanorama(t, options);
    const names = fs.readdirSync(out).sort();
    assert.ok(names.includes('specular.ktx2') && names.includes('irradiance.ktx2'), names.join(' '));
    assert.ok(!names.some((n) => /^specular_\d|^irradiance\.hdr|^cube_/.test(n)), `no equirectangular images: ${names.join(' ')}`);
    const bytes = new Uint8Array(fs.readFileSync(path.join(out, 'specular.ktx2')));
    await checkFile(bytes, { format: ktx2Format, width: 32, height: 32, faceCount: 6, levelCount: 4 });
    const c = read(bytes);
    const ch = ref.CHANNELS[c.vkFormat];
    const fits = c.levels.map((l, k) => {
      const data = ref.decodeLevel(c.vkFormat, l.levelData);
      return directionErrors(cubeTexels(data, ch, 32 >> k));
    });
    // Level 0 is the panorama itself; each level is blurrier than the one
    // before; every face of every level keeps the directions, against about
    // a radian for a flipped face: to a tenth of a texel (on average) with
    // the texel-centre kernels, to about a texel with the six functions,
    // whose getCubmap samples faces half a texel off their centres.
    const entry = result.files.find((f) => f.path === 'specular.ktx2');
    const [meanTexels, worstTexels] = entry.source.startsWith('getCubmap') ? [1.5, 3] : [0.1, 0.3];
    assert.ok(fits[0].coef > 0.9, `level 0 coefficient ${fits[0].coef}`);
    for (let k = 1; k < fits.length; ++k) assert.ok(fits[k].coef < fits[k - 1].coef, `level ${k} blurrier: ${fits.map((f) => f.coef.toFixed(3))}`);
    fits.forEach((fit, k) => {
      const texel = 2 / (32 >> k); // a texel's angle at the face centre
      fit.faces.forEach((f, face) => {
        assert.ok(f.mean < meanTexels * texel, `${ktx2Format} level ${k} face ${face}: mean angle ${f.mean.toFixed(3)}`);
        assert.ok(f.worst < worstTexels * texel, `${ktx2Format} level ${k} face ${face}: largest angle ${f.worst.toFixed(3)}`);
      });
    });

    // The irradiance of radiance 1 + d is, over pi, 1 + (2/3) n.
    const irr = read(new Uint8Array(fs.readFileSync(path.join(out, 'irradiance.ktx2'))));
    assert.equal(irr.faceCount, 6);
    assert.equal(irr.levelCount, 1);
    const irrData = ref.decodeLevel(irr.vkFormat, irr.levels[0].levelData);
    const fit = directionErrors(cubeTexels(irrData, ch, irr.pixelWidth));
    assert.ok(Math.abs(fit.coef - 2 / 3) < 0.03, `irradiance coefficient ${fit.coef}`);
    const texel = 2 / irr.pixelWidth;
    fit.faces.forEach((f, face) => {
      assert.ok(f.mean < meanTexels * texel && f.worst < worstTexels * texel, `irradiance face ${face}: angles ${f.mean.toFixed(3)}, ${f.worst.toFixed(3)}`);
    });

    // The manifest describes the file.
    assert.equal(entry.vkFormat, c.vkFormat);
    assert.equal(entry.faceSize, 32);
    assert.deepEqual(entry.faceSizes, [32, 16, 8, 4]);
    assert.deepEqual(entry.roughness, [0, 1 / 3, 2 / 3, 1]);
    assert.equal(entry.unit, 'radiance');
    assert.match(result.files.find((f) => f.path === 'irradiance.ktx2').unit, /^E\/pi/);

    // The BRDF table: RG16F and a 16-bit PNG of the same values.
    const lutBytes = new Uint8Array(fs.readFileSync(path.join(out, 'brdf_lut.ktx2')));
    const { container: lut } = await checkFile(lutBytes, { format: 'rg16f', width: 256, height: 256, faceCount: 1, levelCount: 1 });
    const values = ref.decodeLevel(83, lut.levels[0].levelData);
    const png = PNG.sync.read(fs.readFileSync(path.join(out, 'brdf_lut.png')), { skipRescale: true });
    assert.deepEqual([png.width, png.height, png.depth], [256, 256, 16]);
    for (let p = 0; p < 256 * 256; p += 97) {
      for (let c = 0; c < 2; ++c) {
        assert.ok(Math.abs(png.data[4 * p + c] / 65535 - values[2 * p + c]) <= 1e-3 * values[2 * p + c] + 1e-4, `texel ${p} channel ${c}`);
      }
      assert.equal(png.data[4 * p + 2], 0);
    }
  }
});

test('bake --format ktx2: a sun of 1e6 stays finite in RGBA16F, clamped to 65504', async (t) => {
  const { read } = await ktxParse;
  const W = 64, H = 32;
  const px = new Float32Array(W * H * 3).fill(0.5);
  px.set([1e6, 1e6, 1e6], 3 * (10 * W + 40));
  const dir = tempDir(t);
  await writeExr(path.join(dir, 'sun.exr'), px, W, H);
  await bake(path.join(dir, 'sun.exr'), { out: path.join(dir, 'out'), format: 'ktx2' });
  for (const name of ['specular.ktx2', 'irradiance.ktx2']) {
    const c = read(new Uint8Array(fs.readFileSync(path.join(dir, 'out', name))));
    let top = 0;
    for (const l of c.levels) {
      for (const v of ref.decodeLevel(c.vkFormat, l.levelData)) {
        assert.ok(Number.isFinite(v), `${name}: ${v}`);
        top = Math.max(top, v);
      }
    }
    if (name === 'specular.ktx2') assert.equal(top, 65504, 'the sun at level 0 is clamped to the largest half');
    else assert.ok(top > 1 && top < 65504, `irradiance spreads the sun: ${top}`);
  }
});

test('bake --format ktx2: face size option, levels that do not fit, options of other formats', async (t) => {
  const { read } = await ktxParse;
  const { out } = await bakeDirectionPanorama(t, { ktx2Size: 16, levels: 3 });
  const c = read(new Uint8Array(fs.readFileSync(path.join(out, 'specular.ktx2'))));
  assert.deepEqual([c.pixelWidth, c.levelCount, c.levels.length], [16, 3, 3]);
  // A face size that is not a power of two: the texel-centre kernels make
  // it as asked; the six functions' getCubmap cannot, and a note says which
  // size was made instead.
  const odd = await bakeDirectionPanorama(t, { ktx2Size: 20, levels: 3 });
  const oddBytes = new Uint8Array(fs.readFileSync(path.join(odd.out, 'specular.ktx2')));
  const oddEntry = odd.result.files.find((f) => f.path === 'specular.ktx2');
  const made = oddEntry.source.startsWith('getCubmap') ? 16 : 20;
  await checkFile(oddBytes, { format: 'rgba16f', width: made, height: made, faceCount: 6, levelCount: 3 });
  assert.deepEqual(oddEntry.faceSizes, [made, made >> 1, made >> 2]);
  assert.equal(odd.result.notes.some((n) => /specular\.ktx2: face size 16, not 20/.test(n)), made === 16);
  const dir = tempDir(t);
  const cases = [
    [{ format: 'ktx2', ktx2Size: 4, levels: 4 }, /4 x 4 cube face has 3 mip levels, the chain has 4/],
    [{ format: 'ktx2', ktx2Format: 'rgb8' }, /texel format of target "khronos" must be/],
    [{ format: 'ktx2', ktx2Size: 0 }, /face size of target "khronos" must be a whole number from 1 to 16384/],
    [{ format: 'hdr', ktx2Size: 64 }, /ktx2Size does not apply to target "equirect"/],
    [{ format: 'ktx2', cube: 64 }, /specular\.ktx2/],
  ];
  for (const [options, message] of cases) {
    await assert.rejects(bake(null, { out: path.join(dir, 'x'), size: '64x32', ...options }), (err) => {
      assert.equal(err.kind, 'usage');
      assert.match(err.message, message);
      return true;
    });
  }
  assert.ok(!fs.existsSync(path.join(dir, 'x')));

  // The same from the command line.
  const cli = runCli(['bake', '--format', 'ktx2', '--ktx2-format', 'e5b9g9r9', '--ktx2-size', '16', '--size', '64x32', '-o', path.join(dir, 'cli'), '-q']);
  assert.equal(cli.status, 0, cli.stderr);
  const fromCli = read(new Uint8Array(fs.readFileSync(path.join(dir, 'cli', 'specular.ktx2'))));
  assert.deepEqual([fromCli.vkFormat, fromCli.pixelWidth, fromCli.levelCount], [123, 16, 3]);
  const bad = runCli(['bake', '--format', 'ktx2', '--ktx2-format', 'bc6h', '--size', '64x32', '-o', path.join(dir, 'bad')]);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /texel format of target "khronos" must be "rgba16f", "rgba32f" or "e5b9g9r9"/);
});

// ---------------------------------------------------------------------------
// The BRDF table.

test('brdf_lut.png: 16 bits per channel, red A and green B, row 0 first, as ImageMagick reads it', { skip: !magickReads('PNG') && `no ImageMagick with its PNG coder at ${MAGICK}` }, (t) => {
  const size = 8;
  const data = new Float32Array(size * size * 2);
  for (let i = 0; i < size; ++i) {
    for (let j = 0; j < size; ++j) data.set([(j + 0.5) / size, i / (size - 1) * 0.999], 2 * (i * size + j));
  }
  data[0] = 1.5; // clamped to 1
  data[1] = -0.25; // and to 0
  const file = path.join(tempDir(t), 'brdf.png');
  fs.writeFileSync(file, brdfPng({ size, data }));
  const decoded = PNG.sync.read(fs.readFileSync(file), { skipRescale: true });
  assert.equal(decoded.depth, 16);
  const im = spawnSync(MAGICK, [file, '-endian', 'MSB', '-depth', '16', 'rgb:-'], { maxBuffer: 1 << 20 });
  assert.equal(im.status, 0, String(im.stderr));
  const raw = im.stdout;
  assert.equal(raw.length, size * size * 6);
  const unorm = (v) => Math.round(65535 * Math.min(1, Math.max(0, v)));
  for (let p = 0; p < size * size; ++p) {
    const [r, g, b] = [0, 1, 2].map((c) => raw.readUInt16BE(6 * p + 2 * c)); // asked for big-endian words
    assert.deepEqual([r, g, b], [unorm(data[2 * p]), unorm(data[2 * p + 1]), 0], `pixel ${p}`);
  }
});

// The split sum by brute force: GGX importance samples (alpha =
// roughness^2) around the normal, height-correlated Smith visibility,
// Schlick's Fresnel weight split into the F0 part (A) and the rest (B).
function splitSum(NdotV, roughness, count) {
  const a2 = roughness ** 4;
  const v = [Math.sqrt(1 - NdotV * NdotV), 0, NdotV];
  let A = 0, B = 0;
  for (let n = 0; n < count; ++n) {
    const u1 = (n + 0.5) / count;
    const u2 = ((n * 0.6180339887498949) % 1);
    const cosT = Math.sqrt((1 - u1) / (1 + (a2 - 1) * u1));
    const sinT = Math.sqrt(1 - cosT * cosT);
    const h = [sinT * Math.cos(2 * Math.PI * u2), sinT * Math.sin(2 * Math.PI * u2), cosT];
    const VdotH = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
    const NdotL = 2 * VdotH * h[2] - v[2];
    if (NdotL <= 0) continue;
    const vis = 0.5 / (NdotL * Math.sqrt(NdotV * NdotV * (1 - a2) + a2) + NdotV * Math.sqrt(NdotL * NdotL * (1 - a2) + a2));
    const g = (vis * 4 * VdotH * NdotL) / h[2];
    const fc = (1 - VdotH) ** 5;
    A += (1 - fc) * g;
    B += fc * g;
  }
  return [A / count, B / count];
}

// three.js's 16 x 16 table of the same integral (DFGLUTData.js), rows and
// columns the other way round from ours, and the brute-force sum, against
// the module's table. (The brute force agrees with three's table to 0.0004
// on average and 0.016 at worst, in its first column, NdotV = 1/32, where
// the integrand is hardest to sample.)
function threeTable() {
  const src = fs.readFileSync(require.resolve('three/src/renderers/shaders/DFGLUTData.js'), 'utf8');
  const words = src.slice(src.indexOf('new Uint16Array'), src.indexOf(']')).match(/0x[0-9a-f]{4}/gi).map(Number);
  assert.equal(words.length, 16 * 16 * 2);
  // Three's texel (row j, column i) holds (A, B) at our (row i, column j).
  return (i, j, c) => ref.halfToFloat(words[2 * (j * 16 + i) + c]);
}

test('lighting.brdfTable against the table three.js ships and a brute-force sum', async () => {
  const { brdfTable } = ibl.lighting;
  const theirs = threeTable();
  const small = await brdfTable({ size: 16 });
  assert.equal(small.size, 16);
  let worst = 0, sum = 0;
  for (let i = 0; i < 16; ++i) {
    for (let j = 0; j < 16; ++j) {
      for (let c = 0; c < 2; ++c) {
        const d = Math.abs(small.data[2 * (i * 16 + j) + c] - theirs(i, j, c));
        if (j >= 2) worst = Math.max(worst, d); // NdotV from 5/32 on; the grazing columns below
        sum += d;
      }
    }
  }
  assert.ok(worst < 0.02, `largest difference from three's table ${worst}`);
  assert.ok(sum / 512 < 0.003, `mean difference from three's table ${sum / 512}`);
  const full = await brdfTable({ size: 256 });
  assert.equal(full.data.length, 256 * 256 * 2);
  for (const [i, j] of [[0, 255], [255, 255], [128, 40], [40, 200], [200, 90], [7, 128], [255, 32], [0, 32]]) {
    const want = splitSum((j + 0.5) / 256, (i + 0.5) / 256, 1 << 16);
    for (let c = 0; c < 2; ++c) {
      const got = full.data[2 * (i * 256 + j) + c];
      assert.ok(Math.abs(got - want[c]) < 0.008, `texel (${i}, ${j}) channel ${c}: ${got}, brute force ${want[c]}`);
    }
  }
});

// At grazing view angles (NdotV below about 0.1) the integrand is hardest
// to sample: a table of too few samples was off by up to 0.024 there.
test('lighting.brdfTable at grazing view angles', async () => {
  const { brdfTable } = ibl.lighting;
  const full = await brdfTable({ size: 256 });
  for (const [i, j] of [[0, 0], [255, 0], [128, 8], [64, 16], [200, 1]]) {
    const want = splitSum((j + 0.5) / 256, (i + 0.5) / 256, 1 << 16);
    for (let c = 0; c < 2; ++c) {
      const got = full.data[2 * (i * 256 + j) + c];
      assert.ok(Math.abs(got - want[c]) < 0.005, `texel (${i}, ${j}) channel ${c}: ${got}, brute force ${want[c]}`);
    }
  }
  const theirs = threeTable();
  const small = await brdfTable({ size: 16 });
  for (let i = 0; i < 16; ++i) {
    for (const j of [0, 1]) {
      for (let c = 0; c < 2; ++c) assert.ok(Math.abs(small.data[2 * (i * 16 + j) + c] - theirs(i, j, c)) < 0.02, `(${i}, ${j}) against three`);
    }
  }
});
