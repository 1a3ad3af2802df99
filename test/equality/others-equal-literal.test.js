'use strict';
// The threaded and vector paths of prefilterDiff, calcSH9, getCubmap, test1
// and nextlevel against the literal single-threaded build: every output byte
// (any NaN equals any NaN) and every printed line, with one thread and with
// all of them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runEach } = require('../helpers/child');

// Script-side helpers available to every snippet: a seeded image maker and a
// digest of buffers with NaNs made canonical.
const helpers = `
const { seededRandom: rng } = require(${JSON.stringify(require.resolve('../helpers/random'))});
// kind 'plain': values in [-1, 4) with zeros, negatives and denormals;
// 'special': the same plus NaN and the infinities here and there.
function image(w, h, seed, kind) {
  const r = rng(seed);
  const a = new Float32Array(Math.max(0, w * h * 3));
  for (let i = 0; i < a.length; i++) {
    const u = r();
    if (u < 0.03) a[i] = 0;
    else if (u < 0.05) a[i] = (r() - 0.5) * 1e-40;
    else a[i] = r() * 5 - 1;
  }
  if (kind === 'special') {
    const specials = [NaN, Infinity, -Infinity];
    for (let n = 0; n < 3; n++) a[Math.floor(r() * a.length)] = specials[n];
  }
  return a;
}
function dump(...arrays) {
  for (const a of arrays) {
    const f = new Float32Array(a.buffer.slice(0));
    for (let i = 0; i < f.length; i++) if (f[i] !== f[i]) f[i] = NaN;
    out(require('node:crypto').createHash('sha256').update(new Uint8Array(f.buffer)).digest('hex') + '\\n');
  }
}
`;

// Runs each call body once with `lib` = the module and once with `lib` = the
// reference, and compares what each printed and dumped. Each setting is a
// thread cap (or all threads) and, optionally, the portable code in place of
// the vector kernels.
const ALL_AND_ONE = [{}, { threads: '1' }];
function compare(name, bodies, settings = ALL_AND_ONE) {
  for (const setting of settings) {
    const env = {};
    if (setting.threads) env.LATLONG_IBL_THREADS = setting.threads;
    if (setting.simd) env.LATLONG_IBL_SIMD = setting.simd;
    const label = `threads ${setting.threads ?? 'all'}${setting.simd ? `, ${setting.simd} code` : ''}`;
    const snippets = [];
    for (const body of bodies) {
      snippets.push(`${helpers}\nconst lib = ibl;\n${body}`);
      snippets.push(`${helpers}\nconst lib = reference;\n${body}`);
    }
    const parts = runEach(snippets, { env });
    for (let i = 0; i < bodies.length; i++) {
      const mine = parts[2 * i];
      const theirs = parts[2 * i + 1];
      if (mine !== theirs) {
        assert.fail(`${name}, ${label}, case:\n${bodies[i]}\n` +
          `module printed ${mine.length} bytes, reference ${theirs.length}; first difference at ` +
          `${[...mine].findIndex((c, k) => c !== theirs[k])}`);
      }
    }
  }
}

test('prefilterDiff matches the reference', () => {
  const cases = [];
  for (const [w, h] of [[1, 1], [2, 1], [1, 3], [3, 2], [5, 3], [17, 9], [31, 16], [64, 32]]) {
    cases.push(`const i = image(${w}, ${h}, ${w * 7 + h}, 'plain'); const o = new Float32Array(${w * h * 3});
      lib.prefilterDiff(i.buffer, ${w}, ${h}, o.buffer); dump(o);`);
  }
  // Specials reach every output texel that faces them; a scale; a larger
  // output whose tail must stay untouched.
  cases.push(`const i = image(24, 12, 5, 'special'); const o = new Float32Array(24 * 12 * 3 + 5).fill(7);
    lib.prefilterDiff(i.buffer, 24, 12, o.buffer, 0.37); dump(o);`);
  cases.push(`const i = image(40, 20, 9, 'plain'); const o = new Float32Array(40 * 20 * 3);
    lib.prefilterDiff(i.buffer, 40, 20, o.buffer, -2); dump(o);`);
  // One buffer as input and output: later texels read earlier results.
  cases.push(`const i = image(20, 10, 3, 'plain');
    lib.prefilterDiff(i.buffer, 20, 10, i.buffer); dump(i);`);
  // Nothing to compute, and a short output.
  cases.push(`const o = new Float32Array(3); lib.prefilterDiff(o.buffer, 0, 3, o.buffer); dump(o);`);
  cases.push(`const o = new Float32Array(3); lib.prefilterDiff(new Float32Array(6).buffer, 2, 1, o.buffer); dump(o);`);
  compare('prefilterDiff', cases, [...ALL_AND_ONE, { simd: 'scalar' }]);
});

test('calcSH9 matches the reference', () => {
  const cases = [];
  const sizes = [[1, 1], [2, 1], [1, 2], [3, 5], [7, 4], [64, 33], [255, 128], [400, 330]];
  for (const [w, h] of sizes) {
    for (const kind of ['plain', 'special']) {
      cases.push(`const i = image(${w}, ${h}, ${w + 3 * h}, '${kind}');
        const c = new Float32Array(27), m = new Float32Array(48);
        lib.calcSH9(i.buffer, ${w}, ${h}, c.buffer, m.buffer); dump(c, m, i);`);
    }
  }
  // A short matrix buffer stops after the coefficients; zero sizes.
  cases.push(`const i = image(8, 4, 1, 'plain'); const c = new Float32Array(27), m = new Float32Array(47);
    lib.calcSH9(i.buffer, 8, 4, c.buffer, m.buffer); dump(c, m, i);`);
  cases.push(`const i = image(8, 4, 1, 'plain'); const c = new Float32Array(27), m = new Float32Array(48);
    lib.calcSH9(i.buffer, 0, 4, c.buffer, m.buffer); dump(c, m, i);`);
  // The sums are split into one, two, three or more passes by thread count.
  const settings = [];
  for (const simd of [undefined, 'scalar']) {
    for (const threads of [undefined, '1', '2', '3']) settings.push({ threads, simd });
  }
  compare('calcSH9', cases, settings);
  compare('calcSH9', [`const i = image(1024, 512, 77, 'plain');
    const c = new Float32Array(27), m = new Float32Array(48);
    lib.calcSH9(i.buffer, 1024, 512, c.buffer, m.buffer); dump(c, m, i);`]);
  // Large enough for one to nine passes, each with its own share of the
  // coefficients; an odd width leaves a tail texel in every row.
  const passes = [];
  for (const threads of ['4', '5', '6', '7', '8', '9', '15']) passes.push({ threads });
  compare('calcSH9', [`const i = image(601, 460, 13, 'plain');
    const c = new Float32Array(27), m = new Float32Array(48);
    lib.calcSH9(i.buffer, 601, 460, c.buffer, m.buffer); dump(c, m, i);`], [...passes, ...ALL_AND_ONE]);
});

test('getCubmap matches the reference for every face and face size', () => {
  const cases = [];
  for (const size of [8, 16, 32, 64, 128, 256]) {
    const [w, h] = size === 64 ? [1, 1] : size === 128 ? [2, 1] : [37 + size, 19 + size / 2];
    cases.push(`const i = image(${w}, ${h}, ${size}, 'special');
      for (let face = 0; face < 6; face++) {
        const o = new Float32Array(${size * size * 3});
        lib.getCubmap(i.buffer, ${w}, ${h}, face, o.buffer); dump(o);
      }`);
  }
  cases.push(`const i = image(700, 350, 11, 'plain'); const o = new Float32Array(1024 * 1024 * 3);
    lib.getCubmap(i.buffer, 700, 350, 4, o.buffer); dump(o);`);
  // Unknown faces, and one buffer as source and face.
  cases.push(`const i = image(16, 8, 2, 'plain'); const o = new Float32Array(8 * 8 * 3);
    lib.getCubmap(i.buffer, 16, 8, 6, o.buffer); lib.getCubmap(i.buffer, 16, 8, -1, o.buffer); dump(o);`);
  cases.push(`const i = image(64, 64, 4, 'plain');
    lib.getCubmap(i.buffer, 64, 64, 2, i.buffer.slice(0, 0)); lib.getCubmap(i.buffer, 32, 16, 3, new Float32Array(i.buffer, 0, 32 * 32 * 3)); dump(i);`);
  // The face lookups take their arc cosines and arc tangents from vector
  // lanes, from the portable lanes, or from the C library.
  compare('getCubmap', cases, [...ALL_AND_ONE, { simd: 'generic' }, { simd: 'library' }]);
});

test('test1 matches the reference', () => {
  const cases = [];
  for (const [w, h] of [[1, 1], [4, 2], [3, 7], [37, 19], [1000, 501], [4096, 2048]]) {
    cases.push(`const i = new Float32Array(${w * h * 3}).fill(-3); lib.test1(i.buffer, ${w}, ${h}); dump(i);`);
  }
  cases.push(`const i = new Float32Array(12).fill(-3); lib.test1(i.buffer, 4, 0); lib.test1(i.buffer, -1, 4); dump(i);`);
  compare('test1', cases);
});

test('nextlevel matches the reference, in place too', () => {
  const cases = [];
  for (const [w, h] of [[1, 1], [2, 1], [1, 8], [16, 1], [2, 2], [6, 4], [258, 130], [2048, 1024]]) {
    const outTexels = w === 1 && h === 1 ? 1 : w === 1 || h === 1 ? (w * h) / 2 : (w / 2) * (h / 2);
    cases.push(`const i = image(${w}, ${h}, ${w + h}, 'special'); const o = new Float32Array(${outTexels * 3 + 2}).fill(5);
      lib.nextlevel(i.buffer, ${w}, ${h}, o.buffer); dump(o);
      lib.nextlevel(i.buffer, ${w}, ${h}, i.buffer); dump(i);`);
  }
  compare('nextlevel', cases);
});
