'use strict';
// lighting: what each function computes, against brute-force references
// (test/helpers/sphere.js), and how a call behaves: progress, abort, bad
// arguments, and the script thread left free while the kernels run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { lighting } = require('../..');
const S = require('../helpers/sphere');

const image = (width, height, pixels) => ({ width, height, data: pixels });
const lit = (width, height) => image(width, height,
  S.panorama(width, height, 0.1, [{ dir: [0.5, 0.4, -0.7], sigmaDeg: 15, peak: 4, colour: [1, 0.6, 0.3] }]));
const relative = (got, want) => Math.max(...Array.from(want, (w, k) => Math.abs(got[k] - w) / Math.max(Math.abs(w), 1e-6)));

test('what each function computes, at texel centres with solid-angle weights', async (t) => {
  const src = lit(64, 32);

  await t.test('specular at roughness 0 is the input, texel for texel', async () => {
    const r = await lighting.specular(src, { roughness: 0 });
    assert.deepEqual([r.width, r.height], [64, 32]);
    assert.deepEqual(r.data, src.data);
    assert.notEqual(r.data.buffer, src.data.buffer, 'a new array');
  });

  await t.test('a lobe far narrower than a texel gives the input too (found by the lightfilter fuzz target)', async () => {
    for (const roughness of [1e-6, 1e-4]) {
      const r = await lighting.specular(src, { roughness, samples: 1 });
      assert.ok(relative(r.data, src.data) < 1e-3, `roughness ${roughness}: ${r.data.slice(0, 3)}`);
    }
  });

  await t.test('specular and specularCube follow a 4096-sample GGX sum', async () => {
    const r = await lighting.specular(src, { roughness: 0.6, width: 16, height: 8 });
    const cube = await lighting.specularCube(src, { roughness: 0.6, faceSize: 4 });
    assert.equal(cube.data.length, 6 * 4 * 4 * 3);
    for (const [i, j] of [[0, 0], [3, 5], [4, 12], [7, 15]]) {
      const want = S.ggxReference({ ...src, pixels: src.data }, S.texelDirection(i, j, 16, 8), 0.6, 4096);
      assert.ok(relative(r.data.subarray(3 * (i * 16 + j), 3 * (i * 16 + j) + 3), want) < 0.02, `texel ${i}, ${j}`);
    }
    for (let f = 0; f < 6; ++f) {
      const want = S.ggxReference({ ...src, pixels: src.data }, S.cubeDirection(f, 1, 2, 4), 0.6, 4096);
      const k = 3 * (f * 16 + 1 * 4 + 2);
      assert.ok(relative(cube.data.subarray(k, k + 3), want) < 0.02, `face ${f}`);
    }
  });

  await t.test('irradiance and irradianceCube are E / pi of a cosine sum over every texel', async () => {
    const r = await lighting.irradiance(src, { width: 16, height: 8 });
    const want = S.irradianceReference({ ...src, pixels: src.data }, 16, 8);
    assert.ok(relative(r.data, want) < 0.02);
    const cube = await lighting.irradianceCube(src, { faceSize: 4 });
    for (let f = 0; f < 6; ++f) {
      const k = 3 * (f * 16 + 3 * 4 + 1);
      assert.ok(relative(cube.data.subarray(k, k + 3), S.irradianceAt({ ...src, pixels: src.data }, S.cubeDirection(f, 3, 1, 4))) < 0.02);
    }
    const flat = await lighting.irradiance(image(8, 4, new Float32Array(96).fill(2.5)), { width: 4, height: 2 });
    for (const v of flat.data) assert.ok(Math.abs(v - 2.5) < 2.5e-3, `a constant panorama of 2.5 gives ${v}`);
  });

  await t.test('cubeFaces looks up each face texel centre; reduce averages 2 x 2 with solid-angle weights', async () => {
    const dirs = image(128, 64, new Float32Array(128 * 64 * 3));
    for (let i = 0; i < 64; ++i) for (let j = 0; j < 128; ++j) dirs.data.set(S.texelDirection(i, j, 128, 64), 3 * (i * 128 + j));
    const cube = await lighting.cubeFaces(dirs, { faceSize: 8 });
    for (let f = 0; f < 6; ++f) {
      for (const [row, col] of [[0, 0], [3, 4], [7, 7]]) {
        const k = 3 * (f * 64 + row * 8 + col);
        // Within a quarter of a face texel (90 / 8 degrees across).
        assert.ok(S.angleDeg(cube.data.subarray(k, k + 3), S.cubeDirection(f, row, col, 8)) < 90 / 8 / 4, `face ${f} (${row}, ${col})`);
      }
    }
    const even = lit(8, 6);
    const half = await lighting.reduce(even);
    assert.deepEqual([half.width, half.height], [4, 3]);
    for (let i = 0; i < 3; ++i) {
      for (let j = 0; j < 4; ++j) {
        const sum = [0, 0, 0];
        let weight = 0;
        for (let y = 2 * i; y < 2 * i + 2; ++y) {
          for (let x = 2 * j; x < 2 * j + 2; ++x) {
            const w = S.texelSolidAngle(y, 8, 6);
            weight += w;
            for (const c of [0, 1, 2]) sum[c] += w * even.data[3 * (y * 8 + x) + c];
          }
        }
        const k = 3 * (i * 4 + j);
        assert.ok(relative(half.data.subarray(k, k + 3), sum.map((s) => s / weight)) < 1e-5, `texel ${i}, ${j}`);
      }
    }
    // Odd sizes round up and keep the solid-angle mean.
    for (const [w, h] of [[7, 5], [1, 3], [5, 1]]) {
      const odd = lit(w, h);
      const r = await lighting.reduce(odd);
      assert.deepEqual([r.width, r.height], [Math.ceil(w / 2), Math.ceil(h / 2)]);
      const m0 = S.meanRadiance({ ...odd, pixels: odd.data }), m1 = S.meanRadiance({ ...r, pixels: r.data });
      assert.ok(relative(m1, m0) < 1e-5, `${w} x ${h}: mean ${m1} against ${m0}`);
    }
    // Several reductions in one call: the same bytes as one call each, on
    // sizes that halve evenly and sizes that do not, down to 1 x 1.
    for (const [w, h, times] of [[64, 32, 3], [37, 19, 2], [37, 19, 6], [8, 4, 3]]) {
      const img = lit(w, h);
      let step = img;
      for (let k = 0; k < times; ++k) step = await lighting.reduce(step);
      const once = await lighting.reduce(img, { times });
      assert.deepEqual([once.width, once.height], [step.width, step.height], `${w} x ${h}, ${times} times`);
      assert.deepEqual(once.data, step.data, `${w} x ${h}, ${times} times`);
    }
    await assert.rejects(lighting.reduce(lit(8, 4), { times: 4 }), (e) => e instanceof RangeError && /^options\.times must be a whole number from 1 to 3/.test(e.message));
  });

  await t.test('sphericalHarmonics: radiance coefficients in three.js order and frame, and their E / pi', async () => {
    const { coefficients, irradianceCoefficients } = await lighting.sphericalHarmonics(src);
    assert.equal(coefficients.length, 27);
    const want = new Array(27).fill(0);
    for (let i = 0; i < 32; ++i) {
      const w = S.texelSolidAngle(i, 64, 32);
      for (let j = 0; j < 64; ++j) {
        const [x, y, z] = S.texelDirection(i, j, 64, 32);
        const basis = [0.28209479, 0.48860251 * y, 0.48860251 * z, 0.48860251 * x, 1.09254843 * x * y,
          1.09254843 * y * z, 0.31539157 * (3 * z * z - 1), 1.09254843 * x * z, 0.54627422 * (x * x - y * y)];
        basis.forEach((b, n) => { for (const c of [0, 1, 2]) want[3 * n + c] += w * b * src.data[3 * (i * 64 + j) + c]; });
      }
    }
    coefficients.forEach((v, k) => assert.ok(Math.abs(v - want[k]) < 1e-4 * want[0], `coefficient ${k}`));
    assert.ok(Math.abs(irradianceCoefficients[0] - coefficients[0]) < 1e-12);
    assert.ok(Math.abs(irradianceCoefficients[3 * 2] - (2 / 3) * coefficients[3 * 2]) < 1e-12);
    assert.ok(Math.abs(irradianceCoefficients[3 * 7] - coefficients[3 * 7] / 4) < 1e-12);
  });

  await t.test('brdfTable: the split-sum scale and bias of a brute-force GGX sum with height-correlated Smith visibility', async () => {
    const size = 16;
    const table = await lighting.brdfTable({ size });
    assert.equal(table.data.length, size * size * 2);
    const reference = (nv, roughness, samples) => {
      const a = roughness * roughness, a2 = a * a;
      const v = [Math.sqrt(1 - nv * nv), 0, nv];
      let A = 0, B = 0;
      for (let k = 0; k < samples; ++k) {
        const u1 = (k + 0.5) / samples, u2 = S.radicalInverse(k);
        const cosT = Math.sqrt((1 - u1) / (1 + (a2 - 1) * u1)), sinT = Math.sqrt(1 - cosT * cosT);
        const h = [sinT * Math.cos(2 * Math.PI * u2), sinT * Math.sin(2 * Math.PI * u2), cosT];
        const vh = S.dot(v, h);
        const l = h.map((x, c) => 2 * vh * x - v[c]);
        const nl = l[2];
        if (nl <= 0 || vh <= 0) continue;
        const vis = 0.5 / (nl * Math.sqrt(nv * nv * (1 - a2) + a2) + nv * Math.sqrt(nl * nl * (1 - a2) + a2));
        const g = (vis * 4 * nl * vh) / h[2];
        const fc = (1 - vh) ** 5;
        A += (1 - fc) * g; B += fc * g;
      }
      return [A / samples, B / samples];
    };
    for (const [i, j] of [[0, 0], [0, 15], [5, 3], [9, 9], [15, 0], [15, 15]]) {
      const want = reference((j + 0.5) / size, (i + 0.5) / size, 16384);
      const got = table.data.subarray(2 * (i * size + j), 2 * (i * size + j) + 2);
      assert.ok(Math.abs(got[0] - want[0]) < 0.01 && Math.abs(got[1] - want[1]) < 0.01, `(${i}, ${j}): ${got} against ${want}`);
    }
  });
});

test('a call runs off the script thread: the promise comes back at once and timers fire during the work', async () => {
  const big = lit(512, 256);
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 1);
  let settled = false;
  const ticksAtProgress = [];
  const call = lighting.specular(big, {
    roughness: 0.7, samples: 2048, onProgress: () => ticksAtProgress.push(ticks),
  }).then((r) => { settled = true; return r; });
  assert.equal(settled, false, 'nothing has run when the call returns');
  assert.ok(call instanceof Promise);
  const result = await call;
  clearInterval(timer);
  assert.equal(result.data.length, 512 * 256 * 3);
  assert.ok(ticksAtProgress.length >= 3, 'progress came during the call');
  assert.ok(ticksAtProgress.at(-1) > ticksAtProgress[0], `the interval fired between progress reports (${ticksAtProgress})`);
});

test('progress is monotone and ends at 1; a throwing callback rejects the call with its error', async () => {
  const seen = [];
  await lighting.irradiance(lit(256, 128), { width: 64, height: 32, onProgress: (f) => seen.push(f) });
  assert.ok(seen.length >= 2);
  assert.equal(seen.at(-1), 1);
  assert.deepEqual(seen, [...seen].sort((a, b) => a - b));
  assert.ok(seen.every((f) => f > 0 && f <= 1));
  const boom = new Error('boom');
  await assert.rejects(lighting.specular(lit(64, 32), { roughness: 0.5, onProgress: () => { throw boom; } }), (e) => e === boom);
});

test('an AbortSignal rejects with an AbortError, before or during the work, and nothing partial comes back', async () => {
  const already = AbortSignal.abort('no');
  await assert.rejects(lighting.specular(lit(8, 4), { roughness: 0.5, signal: already }),
    (e) => e.name === 'AbortError' && e.cause === 'no');
  const controller = new AbortController();
  const src = lit(1024, 512);
  const before = Float32Array.from(src.data);
  let progressed = 0;
  const call = lighting.specular(src, {
    roughness: 0.8, samples: 16384, signal: controller.signal,
    onProgress: () => { if (++progressed === 2) controller.abort(); },
  });
  await assert.rejects(call, (e) => e.name === 'AbortError' && e instanceof Error);
  assert.deepEqual(src.data, before, 'the input is untouched');
  // An abort after the promise settled changes nothing.
  const late = new AbortController();
  const done = await lighting.reduce(lit(8, 4), { signal: late.signal });
  late.abort();
  assert.equal(done.data.length, 4 * 2 * 3);
});

test('bad arguments reject with a TypeError or RangeError that names them', async () => {
  const ok = lit(8, 4);
  const f = (n) => new Float32Array(n);
  const detached = f(96);
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  const cases = [
    [() => lighting.specular(null, { roughness: 0 }), TypeError, /^image must be an object/],
    [() => lighting.specular(ok.data, { roughness: 0 }), TypeError, /^image must be an object/],
    [() => lighting.specular({ width: 8, height: 4, data: Array.from(ok.data) }, { roughness: 0 }), TypeError, /^image\.data must be a Float32Array/],
    [() => lighting.specular({ width: 8, height: 4, data: new Float64Array(96) }, { roughness: 0 }), TypeError, /^image\.data must be a Float32Array/],
    [() => lighting.specular({ width: '8', height: 4, data: ok.data }, { roughness: 0 }), TypeError, /^image\.width/],
    [() => lighting.specular({ width: 8.5, height: 4, data: ok.data }, { roughness: 0 }), RangeError, /^image\.width/],
    [() => lighting.specular({ width: 0, height: 4, data: f(0) }, { roughness: 0 }), RangeError, /^image\.width/],
    [() => lighting.specular({ width: 8, height: 5, data: ok.data }, { roughness: 0 }), RangeError, /^image\.data has 96 floats; a 8 x 5 image needs 120/],
    [() => lighting.specular({ width: 70000, height: 1, data: f(3) }, { roughness: 0 }), RangeError, /^image\.width/],
    [() => lighting.specular({ width: 65536, height: 65536, data: f(3) }, { roughness: 0 }), RangeError, /^image is 65536 x 65536 texels/],
    [() => lighting.specular({ width: 8, height: 4, data: detached }, { roughness: 0 }), TypeError, /^image\.data is detached/],
    [() => lighting.specular({ width: 8, height: 4, data: new Float32Array(new SharedArrayBuffer(384)) }, { roughness: 0 }), TypeError, /SharedArrayBuffer/],
    [() => lighting.specular(image(2, 1, Float32Array.of(0, 0, 0, 1, NaN, 1)), { roughness: 0 }), RangeError, /^image\.data\[4\] is NaN \(texel row 0, column 1, green\)/],
    [() => lighting.irradiance(image(1, 2, Float32Array.of(0, 0, 0, 0, 0, -Infinity))), RangeError, /^image\.data\[5\] is -Infinity/],
    [() => lighting.specular(ok), TypeError, /^options\.roughness/],
    [() => lighting.specular(ok, { roughness: 1.5 }), RangeError, /^options\.roughness must be from 0 to 1/],
    [() => lighting.specular(ok, { roughness: NaN }), RangeError, /^options\.roughness/],
    [() => lighting.specular(ok, { roughness: 0.5, samples: 0 }), RangeError, /^options\.samples/],
    [() => lighting.specular(ok, { roughness: 0.5, width: 2 ** 17 }), RangeError, /^options\.width/],
    [() => lighting.specular(ok, { roughness: 0.5, width: 65536, height: 65536 }), RangeError, /^the output is 65536 x 65536/],
    [() => lighting.specular(ok, { roughness: 0.5, rougness: 1 }), TypeError, /unknown option "rougness"/],
    [() => lighting.specular(ok, 'fast'), TypeError, /options must be an object/],
    [() => lighting.specular(ok, { roughness: 0.5, onProgress: 1 }), TypeError, /^options\.onProgress/],
    [() => lighting.specular(ok, { roughness: 0.5, signal: {} }), TypeError, /^options\.signal must be an AbortSignal/],
    [() => lighting.cubeFaces(ok, {}), TypeError, /^options\.faceSize is required/],
    [() => lighting.cubeFaces(ok, { faceSize: 5000 }), RangeError, /^options\.faceSize/],
    [() => lighting.brdfTable({ size: 0 }), RangeError, /^options\.size/],
  ];
  for (const [call, type, message] of cases) {
    let returned;
    assert.doesNotThrow(() => { returned = call(); }, 'errors come as rejections');
    await assert.rejects(returned, (e) => e instanceof type && message.test(e.message), String(message));
  }
});

test('image.data is measured and read as it is, whatever its own properties or its class claim', async () => {
  const src = lit(16, 8);
  const n = src.data.length;
  const want = await lighting.specular(src, { roughness: 0.5 });
  // Claims of more floats than the array holds.
  const ownLength = Float32Array.from(src.data.subarray(0, 12));
  Object.defineProperty(ownLength, 'length', { value: n });
  class Longer extends Float32Array { get length() { return n; } }
  for (const data of [ownLength, Longer.from(src.data.subarray(0, 12))]) {
    await assert.rejects(lighting.specular(image(16, 8, data), { roughness: 0.5 }),
      (e) => e instanceof RangeError && /^image\.data has 12 floats; a 16 x 8 image needs 384/.test(e.message));
  }
  // Claims of fewer floats, and a class whose views and buffer lie.
  const ownShort = Float32Array.from(src.data);
  Object.defineProperty(ownShort, 'length', { value: 12 });
  class Liar extends Float32Array {
    get buffer() { return new ArrayBuffer(4 * n); }
    get byteOffset() { return 4; }
    subarray(from, to) { return new Float32Array(to - from); }
    static get [Symbol.species]() { return Float64Array; }
  }
  for (const data of [ownShort, Liar.from(src.data)]) {
    const r = await lighting.specular(image(16, 8, data), { roughness: 0.5 });
    assert.deepEqual(r.data, want.data, data.constructor.name);
  }
});

test('an input the module did not make is copied between turns of the event loop: detaching it meanwhile is refused', async () => {
  const width = 1024, height = 512;
  const src = lit(width, height);
  const call = lighting.specular(src, { roughness: 0.5, width: 8, height: 4 });
  structuredClone(src.data.buffer, { transfer: [src.data.buffer] });
  await assert.rejects(call, (e) => e instanceof TypeError && /^image\.data was detached while it was being read/.test(e.message));
  // A copy in the module's storage is the caller's no more.
  const fresh = lit(64, 32);
  const own = await lighting.copy(fresh);
  assert.deepEqual(own.data, fresh.data);
  fresh.data.fill(0);
  assert.ok(own.data[0] > 0);
  // A result of the module is read in place: detaching it is harmless.
  const mine = await lighting.reduce(lit(width, height));
  const again = lighting.specular(mine, { roughness: 0.5, width: 8, height: 4 });
  structuredClone(mine.data.buffer, { transfer: [mine.data.buffer] });
  const r = await again;
  assert.equal(r.data.length, 8 * 4 * 3);
  assert.ok(r.data.every(Number.isFinite));
});

test('a call on texels the last call read reuses their pyramid; a change of the texels is seen', async () => {
  // 256 x 128 with a sun: rough lobes read the 64 x 32 level, smooth ones
  // the coarse levels and the sun found in them, so a pyramid left over
  // from other texels would show in every result.
  const sun = (at) => S.panorama(256, 128, 0.2, [{ dir: at, sigmaDeg: 1, peak: 3000, colour: [1, 0.9, 0.8] }]);
  const stored = await lighting.copy(image(256, 128, sun([0.3, 0.5, 0.81])));
  const calls = [
    (img) => lighting.specular(img, { roughness: 0.6, width: 32, height: 16 }),
    (img) => lighting.specular(img, { roughness: 0.2, width: 64, height: 32 }),
    (img) => lighting.irradiance(img, { width: 16, height: 8 }),
    (img) => lighting.specularCube(img, { roughness: 0.4, faceSize: 8 }),
  ];
  // A fresh copy is storage no call has read: its pyramid is built anew.
  const fresh = async (img) => Promise.all(calls.map(async (call) => (await call(await lighting.copy(img))).data));
  const inPlace = async (img) => {
    const out = [];
    for (const call of calls) out.push((await call(img)).data);
    return out;
  };
  const first = await inPlace(stored);
  assert.deepEqual(await inPlace(stored), first, 'the same texels give the same bytes');
  assert.deepEqual(await fresh(stored), first, 'and the same bytes as a pyramid built anew');
  // The levels a sun split reads under its ceiling are made by the first
  // call that needs them and kept with the pyramid: in any order, and with
  // calls on one pyramid at the same time, each result is as from its own.
  for (const order of [[3, 2, 1, 0], [2, 0, 3, 1]]) {
    const img = await lighting.copy(stored);
    for (const k of order) assert.deepEqual((await calls[k](img)).data, first[k], `call ${k} in the order ${order}`);
  }
  const shared = await lighting.copy(stored);
  await lighting.reduce(shared, { times: 2 }); // builds the pyramid and keeps it
  assert.deepEqual(await Promise.all(calls.map(async (call) => (await call(shared)).data)), first, 'calls at the same time');
  const changes = [
    ['the sun moved', (d) => d.set(sun([-0.6, 0.2, -0.77]))],
    ['one dim texel made bright', (d) => { d.set([400, 300, 200], 3 * (100 * 256 + 40)); }],
    ['the brightest texel and a dim one swapped', (d) => {
      let top = 0;
      for (let k = 3; k < d.length; k += 3) if (d[k] > d[top]) top = k;
      const dim = 3 * (20 * 256 + (top / 3 + 128) % 256);
      const a = d.slice(top, top + 3);
      d.copyWithin(top, dim, dim + 3);
      d.set(a, dim);
    }],
  ];
  let before = first;
  for (const [what, change] of changes) {
    await inPlace(stored); // the last call read `stored`: its pyramid is kept
    change(stored.data);
    const now = await inPlace(stored);
    assert.deepEqual(now, await fresh(stored), `${what}: results as from a pyramid built anew`);
    assert.notDeepEqual(now, before, `${what}: the change shows in the results`);
    before = now;
  }
});

test('release gives a result\'s storage back at once, even while a call reads it; other arrays are left alone', async () => {
  // 512 x 256 texels are pages of their own (a megabyte and more): read
  // once freed, they would end the process.
  const src = lit(512, 256);
  const want = (await lighting.specular(src, { roughness: 0.5, width: 64, height: 32 })).data;
  const stored = await lighting.copy(src);
  // Released from the call's first progress report, while its kernel runs.
  let released = null;
  const got = await lighting.specular(stored, {
    roughness: 0.5, width: 64, height: 32, onProgress: () => { if (released === null) released = lighting.release(stored.data); },
  });
  assert.equal(released, true);
  assert.equal(stored.data.length, 0, 'the array is empty from then on');
  assert.deepEqual(got.data, want, 'the call that was reading it still read the texels');
  assert.equal(lighting.release(stored.data), false, 'released once');

  const result = await lighting.reduce(src, { times: 1 });
  assert.equal(lighting.release(result.data.subarray(3)), false, 'a part of a result');
  assert.equal(lighting.release(new Float32Array(result.data.buffer, 0, 3)), false, 'a part from its start');
  assert.equal(lighting.release(new Float32Array(result.data.buffer)), true, 'another array over the whole of it');
  assert.equal(result.data.length, 0, 'and every view of the buffer is empty');
  const plain = new Float32Array([1, 2, 3]);
  for (const other of [plain, new Float64Array(3), null, undefined, {}, src.data]) {
    assert.equal(lighting.release(other), false);
  }
  assert.deepEqual(Array.from(plain), [1, 2, 3]);
});

test('reduce with keep: false gives the bytes of the kept pyramid\'s level without keeping one', async () => {
  for (const [w, h, times] of [[64, 32, 3], [37, 19, 4], [5, 3, 3], [2, 1, 1]]) {
    const src = await lighting.copy(lit(w, h));
    let halved = src;
    for (let k = 0; k < times; ++k) halved = await lighting.reduce(halved);
    const loose = await lighting.reduce(src, { times, keep: false });
    const kept = await lighting.reduce(src, { times });
    assert.deepEqual([loose.width, loose.height], [kept.width, kept.height]);
    assert.deepEqual(loose.data, kept.data, `${w} x ${h}, ${times} times`);
    assert.deepEqual(loose.data, halved.data, `${w} x ${h}: as that many single halvings`);
  }
  // Several bands of rows, and levels between of pages of their own (4 KB
  // and, at 24 MB, huge pages) given back as the pass goes down.
  for (const [w, h, times] of [[1500, 1001, 2], [2048, 1024, 3], [4096, 2048, 2]]) {
    const texels = new Float32Array(w * h * 3);
    for (let k = 0; k < texels.length; ++k) texels[k] = ((k * 2654435761) % 1000003) / 1000 + (k % 7);
    const src = await lighting.copy(image(w, h, texels));
    const loose = await lighting.reduce(src, { times, keep: false });
    assert.deepEqual(loose.data, (await lighting.reduce(src, { times })).data, `${w} x ${h}, ${times} times`);
    lighting.release(src.data);
  }
  await assert.rejects(lighting.reduce(lit(8, 4), { times: 2, keep: 1 }), TypeError);
  const bad = lit(8, 4);
  bad.data[7] = NaN;
  await assert.rejects(lighting.reduce(bad, { times: 2, keep: false }), /image\.data\[7\] is NaN/);
});

test('a sealed image (the bake seals its base) finds its own pyramid without a fingerprint', async () => {
  const native = require('../../lib/native').load('lighting');
  const sun = (at) => S.panorama(128, 64, 0.2, [{ dir: at, sigmaDeg: 2, peak: 2000, colour: [1, 0.9, 0.8] }]);
  const call = async (img) => [
    (await lighting.specular(img, { roughness: 0.3, width: 64, height: 32 })).data,
    (await lighting.irradiance(img, { width: 16, height: 8 })).data,
  ];
  const a = await lighting.copy(image(128, 64, sun([0.3, 0.5, 0.81])));
  const b = await lighting.copy(image(128, 64, sun([-0.6, 0.2, -0.77])));
  const wantA = await call(await lighting.copy(a));
  const wantB = await call(await lighting.copy(b));
  await call(a); // a pyramid kept under the fingerprint, before the seal
  assert.equal(native.seal(a.data), true);
  assert.equal(native.seal(b.data), true);
  for (let k = 0; k < 2; ++k) {
    assert.deepEqual(await call(a), wantA);
    assert.deepEqual(await call(b), wantB, 'two sealed images of one size keep their own pyramids');
  }
  assert.equal(native.seal(new Float32Array(3)), false);
});
