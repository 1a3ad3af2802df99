'use strict';
// Hostile calls of the lighting functions in this process:
//   node --expose-gc lighting-hostile-child.js <seed> <calls> [lighting.node]
// Arguments are drawn from a pool of wrong types, odd views, bad sizes,
// detached and shared buffers, non-finite texels, throwing getters and
// callbacks, aborts at every moment; buffers are detached, transferred and
// collected while calls run. Every call must settle: resolve with a result
// of the right shape, or reject with a TypeError, a RangeError, an
// AbortError or the error a caller's own code threw. The child prints one
// JSON line { calls, outcomes, faults } and exits 0; a crash is the
// parent's to see.
const { useLightingBuild } = require('./lighting-build');

const [seedText, countText, addonPath] = process.argv.slice(2);
useLightingBuild(addonPath);
const { lighting } = require('../..');

let s = Number(seedText) >>> 0 || 1;
const rand = () => {
  s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0;
  return s / 4294967296;
};
const pick = (list) => list[Math.floor(rand() * list.length)];
const OWN = new Error('hostile');
// Half the calls are valid but for one argument at most, so that the
// kernels run on odd sizes and texels, with aborts and collections around.
let clean = false;
const VALID = 5; // the first values of each list below are valid

const SIZES = [1, 2, 3, 4, 7, 8, 16, 33];
const texel = () => pick([0, -0, 1, 0.5, 1e-45, 1e-38, 3e38, -1, 65504, 1e4, NaN, Infinity, -Infinity]);
function texels(n, mode) {
  const a = new Float32Array(n);
  for (let i = 0; i < n; ++i) a[i] = mode === 'special' ? texel() : mode === 'bright' ? (rand() < 0.01 ? 1e30 : rand()) : rand() * 4;
  return a;
}

const results = []; // earlier results, fed back as inputs
function data(w, h) {
  const n = w * h * 3;
  if (clean) return pick([texels(n), texels(n, 'bright'), texels(n + 5).subarray(5), new (class Texels extends Float32Array {})(n)]);
  switch (pick(['ok', 'ok', 'ok', 'special', 'bright', 'short', 'long', 'f64', 'u8', 'array', 'sab', 'detached', 'offset', 'subclass', 'result', 'dataview', 'null', 'proxy'])) {
    case 'ok': return texels(n);
    case 'special': return texels(n, 'special');
    case 'bright': return texels(n, 'bright');
    case 'short': return texels(Math.max(0, n - 1 - Math.floor(rand() * 3)));
    case 'long': return texels(n + 1 + Math.floor(rand() * 3));
    case 'f64': return new Float64Array(n);
    case 'u8': return new Uint8Array(4 * n);
    case 'array': return Array.from(texels(n));
    case 'sab': return new Float32Array(new SharedArrayBuffer(4 * n));
    case 'detached': { const a = texels(n); structuredClone(a.buffer, { transfer: [a.buffer] }); return a; }
    case 'offset': { const a = texels(n + 5); return a.subarray(5); }
    case 'subclass': return new (class Texels extends Float32Array {})(n);
    case 'result': {
      const r = results.length ? pick(results) : null;
      return r && r.data ? r.data : texels(n);
    }
    case 'dataview': return new DataView(new ArrayBuffer(4 * n));
    case 'null': return null;
    case 'proxy': return new Proxy(texels(n), {});
    default: return undefined;
  }
}

function image() {
  const kind = clean ? pick(['ok', 'ok', 'result']) : pick(['ok', 'ok', 'ok', 'ok', 'result', 'getter', 'nonobject', 'badsize', 'huge', 'strings']);
  if (kind === 'nonobject') return pick([undefined, null, 3, 'image', () => 1, Symbol('x'), 10n, texels(12)]);
  if (kind === 'result' && results.length) {
    const r = pick(results);
    if (r.width) return r;
  }
  const w = pick(SIZES), h = pick(SIZES);
  if (kind === 'getter') {
    const d = texels(w * h * 3);
    return {
      width: w, height: h,
      get data() {
        if (rand() < 0.5) throw OWN;
        return d;
      },
    };
  }
  if (kind === 'badsize') return { width: pick([0, -1, 1.5, NaN, Infinity, 2 ** 31, -0]), height: h, data: texels(3) };
  if (kind === 'huge') return { width: pick([65536, 65537, 2 ** 20]), height: pick([65536, 4096, 1]), data: texels(3) };
  if (kind === 'strings') return { width: String(w), height: h, data: texels(w * h * 3) };
  return { width: w, height: h, data: data(w, h) };
}

function options(keys) {
  const o = {};
  for (const [key, values] of Object.entries(keys)) {
    if (clean) o[key] = pick(values.slice(0, VALID));
    else if (rand() < 0.8) o[key] = pick(values);
  }
  if (clean) {
    if (rand() < 0.5) o.onProgress = () => {};
    return o;
  }
  if (rand() < 0.1) o[pick(['rough', 'size', 'faceSiz', '__proto__x'])] = 1;
  const controller = new AbortController();
  const abort = pick(['none', 'none', 'none', 'before', 'soon', 'progress', 'later']);
  if (abort !== 'none') o.signal = controller.signal;
  if (abort === 'before') controller.abort();
  if (abort === 'soon') queueMicrotask(() => controller.abort());
  if (abort === 'later') setTimeout(() => controller.abort(), Math.floor(rand() * 5));
  const progress = pick(['none', 'ok', 'throw', 'abort', 'gc', 'notfn']);
  if (progress === 'ok') o.onProgress = () => {};
  if (progress === 'throw') o.onProgress = () => { throw OWN; };
  if (progress === 'abort' || abort === 'progress') o.onProgress = () => controller.abort();
  if (progress === 'gc') o.onProgress = () => global.gc && global.gc();
  if (progress === 'notfn') o.onProgress = 'later';
  if (rand() < 0.05) return pick([null, 'fast', 7, []]);
  return o;
}

const ROUGH = [0, 0.001, 0.25, 0.5, 1, -0.1, 1.1, NaN, '0.5', undefined];
const OUT = [1, 2, 5, 8, 16, 0, -1, 1.5, 65537, undefined, '8'];
const FACE = [1, 2, 3, 8, 5, 0, -2, 4097, 2.5, undefined];
const SAMPLES = [1, 2, 16, 64, undefined, 0, 65537, -1, 1.5];
const calls = {
  specular: () => lighting.specular(image(), options({ roughness: ROUGH, width: OUT, height: OUT, samples: SAMPLES })),
  specularCube: () => lighting.specularCube(image(), options({ roughness: ROUGH, faceSize: FACE, samples: SAMPLES })),
  irradiance: () => lighting.irradiance(image(), options({ width: OUT, height: OUT })),
  irradianceCube: () => lighting.irradianceCube(image(), options({ faceSize: FACE })),
  sphericalHarmonics: () => lighting.sphericalHarmonics(image(), options({})),
  cubeFaces: () => lighting.cubeFaces(image(), options({ faceSize: FACE })),
  reduce: () => lighting.reduce(image(), options({ times: [1, 2, 3, 7, 0, -1, 1.5, 65, undefined, '2'] })),
  copy: () => lighting.copy(image(), options({})),
  brdfTable: () => lighting.brdfTable(options({ size: [1, 2, 8, 17, undefined, 0, 4097, 1.5], samples: SAMPLES })),
};

function wellFormed(fn, r) {
  if (fn === 'sphericalHarmonics') return r.coefficients.length === 27 && r.irradianceCoefficients.length === 27;
  if (!(r.data instanceof Float32Array)) return false;
  if (fn === 'brdfTable') return r.data.length === r.size * r.size * 2;
  if ('faceSize' in r) return r.data.length === 6 * r.faceSize * r.faceSize * 3;
  return r.data.length === r.width * r.height * 3;
}

async function main() {
  const count = Number(countText);
  const outcomes = {};
  const faults = [];
  const names = Object.keys(calls);
  let pending = [];
  for (let k = 0; k < count; ++k) {
    const fn = pick(names);
    clean = rand() < 0.5;
    let promise;
    try {
      promise = calls[fn]();
    } catch (err) {
      faults.push(`${fn}: threw synchronously: ${err && err.message}`);
      continue;
    }
    if (!(promise instanceof Promise)) { faults.push(`${fn}: returned ${typeof promise}`); continue; }
    // Meanwhile: detach an earlier result, drop results, collect garbage.
    const meddle = rand();
    if (meddle < 0.1 && results.length) {
      const r = pick(results);
      if (r.data && r.data.buffer.byteLength) {
        try { structuredClone(r.data.buffer, { transfer: [r.data.buffer] }); } catch { /* not transferable */ }
      }
    } else if (meddle < 0.15) {
      results.length = 0;
    }
    if (meddle > 0.9 && global.gc) global.gc();
    pending.push(promise.then((r) => {
      if (!wellFormed(fn, r)) faults.push(`${fn}: resolved with a malformed result`);
      if (r.data && results.length < 32) results.push(r);
      outcomes.resolved = (outcomes.resolved || 0) + 1;
    }, (err) => {
      const kind = err === OWN ? 'own' : err instanceof TypeError ? 'TypeError' : err instanceof RangeError ? 'RangeError'
        : err && err.name === 'AbortError' ? 'AbortError' : null;
      if (!kind) faults.push(`${fn}: rejected with ${err && err.name}: ${err && err.message}`);
      else outcomes[kind] = (outcomes[kind] || 0) + 1;
    }));
    // Several calls in flight at once, then a wait for all of them.
    if (pending.length >= 1 + Math.floor(rand() * 6)) {
      await Promise.all(pending);
      pending = [];
    }
  }
  await Promise.all(pending);
  if (global.gc) global.gc();
  process.stdout.write(`${JSON.stringify({ calls: count, outcomes, faults })}\n`);
}

main();
