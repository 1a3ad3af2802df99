'use strict';
// Generated argument lists for every function: wrong types and counts,
// special and out-of-range numbers, every kind of buffer at lengths around
// what the call needs, and buffers passed twice. Deterministic for a seed.
// A case is plain JSON; hostile-child.js turns it into values.
const { signatures, readings, supportedSize, imageBytes, isBufferKind } = require('./hostile-model');
const { seededRandom } = require('./random');

function rng(seed) {
  const random = seededRandom(seed);
  const next = () => Math.floor(random() * 4294967296);
  return {
    int: (n) => next() % n,
    pick: (list) => list[next() % list.length],
  };
}

// Numbers as JSON: the specials travel as strings.
const N = (n) => ({ n: Number.isNaN(n) ? 'NaN' : n === Infinity ? 'Infinity' : n === -Infinity ? '-Infinity' : Object.is(n, -0) ? '-0' : n });

const num = (n) => (typeof n === 'number' ? n : { NaN, Infinity, '-Infinity': -Infinity, '-0': -0 }[n]);

const specialNumbers = [
  0, -0, 1, 2, 3, 4, 2.9, -0.5, -1, -2, -3, NaN, Infinity, -Infinity, 0.5, Number.MIN_VALUE,
  2 ** 31, 2 ** 31 - 1, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32, 2 ** 32 + 2, 2 ** 32 + 4, 2 ** 32 - 2,
  2 ** 32 + 2 ** 31 + 4, 1e10, -1e10, 2 ** 53, 2 ** 24 + 2, 2 ** 16, -(2 ** 16), 1465997697, 2097177473,
  178956971, 46341, 1e308, -1e308,
];
const smallDims = [-3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 8];

const nonNumbers = [
  { v: 'undefined' }, { v: 'null' }, { v: 'true' }, { v: 'false' }, { v: 'string', x: '4' }, { v: 'string', x: '' },
  { v: 'string', x: 'NaN' }, { v: 'object' }, { v: 'numobj', x: 4 }, { v: 'valueOf', x: 4 }, { v: 'bigint', x: '4' },
  { v: 'symbol' }, { v: 'array', x: 4 }, { v: 'function', x: 4 }, { v: 'date' },
];
const nonBuffers = [
  { v: 'undefined' }, { v: 'null' }, { v: 'true' }, { v: 'string', x: 'buffer' }, { v: 'object' },
  { v: 'array', x: 0 }, { v: 'function', x: 0 }, { v: 'fakebuffer', x: 4096 }, { v: 'typedarraylike' },
  N(4096), N(NaN), { b: { kind: 'sab', bytes: 4096 } }, { v: 'proxy', x: 4096 }, { v: 'proxyview', x: 1024 },
];

// Buffer kinds; `b` descriptors are completed with bytes and fill.
const bufferKinds = [
  { kind: 'ab' }, { kind: 'f32', off: 48 }, { kind: 'f32', off: 4 }, { kind: 'f64', off: 8 }, { kind: 'u8', off: 3 },
  { kind: 'u8empty', off: 1 }, { kind: 'dv', off: 5 }, { kind: 'nodebuf', off: 7 }, { kind: 'nodealloc' }, { kind: 'subclass' },
  { kind: 'sab' }, { kind: 'sabf32', off: 4 }, { kind: 'gsab', grow: 256 }, { kind: 'rab', grow: 256 },
  { kind: 'rabf32', grow: 64 }, { kind: 'shrunk', grow: 4096 }, { kind: 'detached' }, { kind: 'detachedf32' },
];

// What each function is given by default: small dims, and a buffer length
// per buffer argument.
const bases = {
  prefilter: { w: 4, h: 2, extra: { 3: N(0.5) } },
  prefilterDiff: { w: 4, h: 2, extra: { 4: N(0.5) } },
  nextlevel: { w: 4, h: 4 },
  getCubmap: { w: 4, h: 2, extra: { 3: N(1) } },
  calcSH9: { w: 4, h: 2 },
  test1: { w: 4, h: 2 },
};

const fillFor = (fn, kind) => (kind === 'in' || (kind === 'image' && fn === 'calcSH9') ? 'in' : 'out');

// Bytes a buffer argument needs for the call with width w and height h
// (already read): the image size, or the fixed block sizes; at most 64 KiB.
function need(fn, kind, w, h) {
  return Math.min(needed(fn, kind, w, h), 1 << 16);
}

function needed(fn, kind, w, h) {
  const sup = supportedSize(w, h);
  const T = sup ? imageBytes(w, h) : 0;
  if (kind === 'coef') return 108;
  if (kind === 'mat') return 192;
  if (fn === 'getCubmap' && kind === 'out') return 768;
  if (fn === 'nextlevel' && kind === 'out') {
    if (w === 1 && h === 1) return 12;
    if (w === 1 || h === 1) return Math.max(0, 12 * Math.trunc((w * h) / 2));
    return Math.max(0, Math.trunc(w / 2) * Math.trunc(h / 2) * 12);
  }
  return T;
}

function lengthsAround(n) {
  return [...new Set([n, Math.max(0, n - 1), n + 1, n + 13, n + 64, 0, Math.floor(n / 2)])];
}

// A valid call of fn at w x h with buffers of `lengths` (by position) plus
// `slack` bytes of guard.
function baseArgs(fn, w, h, opts = {}) {
  const kinds = signatures[fn];
  const base = bases[fn];
  return kinds.map((kind, i) => {
    if (isBufferKind(kind)) {
      // The output length of getCubmap selects the face size: no slack.
      const slack = fn === 'getCubmap' && kind === 'out' ? 0 : opts.slack ?? 16;
      const bytes = opts.lengths && i in opts.lengths ? opts.lengths[i] : need(fn, kind, w, h) + slack;
      return { b: { kind: 'ab', bytes, fill: fillFor(fn, kind) } };
    }
    if (i === 1) return N(w);
    if (i === 2) return N(h);
    return base.extra[i];
  });
}

function generate(fn, seed) {
  const r = rng(seed);
  const kinds = signatures[fn];
  const { w, h } = bases[fn];
  const cases = [];
  // A call with no columns but a huge number of rows would loop over the rows
  // for minutes; such sizes are left to the core tests.
  const slow = (args) => {
    const rw = 'n' in (args[1] || {}) ? readings[kinds[1]](num(args[1].n)) : 1;
    const rh = 'n' in (args[2] || {}) ? readings[kinds[2]](num(args[2].n)) : 1;
    return rw <= 0 && rh > 4096 && supportedSize(rw, rh);
  };
  const add = (args, texels = 'mixed') => {
    if (!slow(args)) cases.push({ fn, args, seed: cases.length + seed, texels });
  };

  // The valid call itself, with and without guard bytes.
  add(baseArgs(fn, w, h));
  add(baseArgs(fn, w, h, { slack: 0 }));

  // Missing and extra arguments.
  const full = baseArgs(fn, w, h);
  for (let n = 0; n < full.length; n++) add(full.slice(0, n));
  for (const extra of [[N(1)], [{ v: 'undefined' }, { v: 'object' }], [{ b: { kind: 'ab', bytes: 64, fill: 'in' } }, N(NaN), { v: 'string', x: 'x' }]]) {
    add([...full, ...extra]);
  }

  // A wrong type at each position.
  kinds.forEach((kind, i) => {
    const bad = isBufferKind(kind) ? nonBuffers : kind === 'scale' ? [...nonNumbers, ...specialNumbers.map(N)] : nonNumbers;
    for (const value of bad) {
      const args = baseArgs(fn, w, h);
      args[i] = value;
      add(args);
    }
  });

  // Number arguments: every special value at each number position, with
  // buffers sized for what the numbers read as (capped), and the same
  // buffers for the base size.
  kinds.forEach((kind, i) => {
    if (isBufferKind(kind)) return;
    for (const x of specialNumbers) {
      const args = baseArgs(fn, w, h);
      args[i] = N(x);
      add(args);
      if (i === 1 || i === 2) {
        const rw = i === 1 ? readings[kind](x) : w;
        const rh = i === 2 ? readings[kind](x) : h;
        add(baseArgs(fn, rw, rh).map((a, k) => (k === i ? N(x) : a)));
      }
    }
  });

  // Width and height pairs: small ones with exact, short and long buffers;
  // huge and wrapping ones with small buffers.
  for (let k = 0; k < 60; k++) {
    const sw = r.pick(smallDims);
    const sh = r.pick(smallDims);
    const rw = readings[kinds[1]](sw);
    const rh = readings[kinds[2]](sh);
    const lengths = {};
    kinds.forEach((kind, i) => {
      if (!isBufferKind(kind)) return;
      const around = lengthsAround(need(fn, kind, rw, rh));
      // Mostly whole faces for getCubmap, which refuses every other length.
      lengths[i] = r.pick(fn === 'getCubmap' && kind === 'out' ? [768, 768, 3072, ...around] : around);
    });
    add(baseArgs(fn, rw, rh, { lengths }).map((a, i) => (i === 1 ? N(sw) : i === 2 ? N(sh) : a)));
  }
  for (let k = 0; k < 40; k++) {
    const sw = r.pick(specialNumbers);
    const sh = r.pick(specialNumbers);
    add(baseArgs(fn, w, h).map((a, i) => (i === 1 ? N(sw) : i === 2 ? N(sh) : a)));
  }
  for (const [sw, sh] of [[1465997697, 2097177473], [2097177473, 1465997697], [-(2 ** 31), -(2 ** 31)], [NaN, NaN], [2 ** 31, 2 ** 31], [-1e10, -1e10], [907238593, 1694403969]]) {
    add(baseArgs(fn, w, h, { lengths: Object.fromEntries(kinds.map((k, i) => [i, 252940]).filter(([i]) => isBufferKind(kinds[i]))) })
      .map((a, i) => (i === 1 ? N(sw) : i === 2 ? N(sh) : a)));
  }

  // Every buffer kind at each buffer position, at lengths around its need.
  kinds.forEach((kind, i) => {
    if (!isBufferKind(kind)) return;
    for (const bk of bufferKinds) {
      for (const bytes of lengthsAround(need(fn, kind, w, h))) {
        if (r.int(3) === 0 && bytes !== need(fn, kind, w, h)) continue;
        const args = baseArgs(fn, w, h);
        const b = { ...bk, bytes, fill: fillFor(fn, kind) };
        if (bk.grow) b.max = bytes + bk.grow;
        delete b.grow;
        args[i] = { b };
        add(args);
      }
    }
  });

  // The same buffer (the same object, or another view on its ArrayBuffer)
  // at two or more positions, long enough for both roles or not.
  const bufferPositions = kinds.map((k, i) => (isBufferKind(k) ? i : -1)).filter((i) => i >= 0);
  for (const a of bufferPositions) {
    for (const b of bufferPositions) {
      if (b <= a) continue;
      for (const bytes of [need(fn, kinds[a], w, h), Math.max(need(fn, kinds[a], w, h), need(fn, kinds[b], w, h)) + 16, 192, 108, 0]) {
        for (const how of [{ same: a }, { view: a, kind: 'f32', off: 4 }, { view: a, kind: 'dv', off: 1 }, { view: a, kind: 'ab' }]) {
          const args = baseArgs(fn, w, h);
          args[a] = { b: { kind: 'ab', bytes, fill: fillFor(fn, kinds[a]) } };
          args[b] = how;
          add(args);
        }
      }
    }
  }
  if (bufferPositions.length === 3) {
    const args = baseArgs(fn, w, h, { lengths: { 0: 256 } });
    args[3] = { same: 0 };
    args[4] = { same: 0 };
    add(args);
  }

  // Special texels only.
  for (let k = 0; k < 6; k++) add(baseArgs(fn, r.pick([1, 2, 4]), r.pick([1, 2, 4])), 'special');

  // getCubmap: face indices and output lengths.
  if (fn === 'getCubmap') {
    for (const dir of [0, 1, 2, 3, 4, 5, 2.9, -0.5, 5.99, 6, -1, NaN, Infinity, -Infinity, 2 ** 32, 2 ** 32 + 1, -(2 ** 31)]) {
      add(baseArgs(fn, w, h).map((a, i) => (i === 3 ? N(dir) : a)));
    }
    for (const bytes of [768, 767, 769, 0, 12, 100, 3072, 3084, 12 * 2048, 12 * 4095, 12 * 63 * 63, 12 * 65 * 65, 12 * 1024 * 1024, 12 * 1024 * 1024 + 12]) {
      add(baseArgs(fn, w, h, { lengths: { 4: bytes } }));
      add(baseArgs(fn, w, h, { lengths: { 4: bytes } }).map((a, i) => (i === 4 ? { b: { kind: 'f32', off: 4, bytes, fill: 'out' } } : a)));
    }
  }
  return cases;
}

module.exports = { generate };
