'use strict';
// Runs hostile calls in this process and reports what each did to its
// buffers. Usage: node hostile-child.js <cases.json> [module path]
//
// Every call runs twice on freshly made arguments. Before each run a marker
// line goes to standard output, after it a line with the report, so that the
// parent can cut the module's own output into calls. Each ArrayBuffer is
// filled with a known pattern (texels for inputs, 0xEE bytes for outputs),
// copied before the call and compared after it.
const fs = require('node:fs');
const crypto = require('node:crypto');
const path = require('node:path');
const { types } = require('node:util');
const { expect } = require('./hostile-model');

const [casesFile, modulePath] = process.argv.slice(2);
// Run without a cases file, it has nothing to do.
if (!casesFile) process.exit(0);
const ibl = require(modulePath || path.join(__dirname, '..', '..'));
const cases = JSON.parse(fs.readFileSync(casesFile, 'utf8'));

const START = '\u0001hostile-start\u0001';
const END = '\u0001hostile-end\u0001';
const out = (text) => fs.writeSync(1, text);

const OUT_BYTE = 0xee;

// Texel values: ordinary radiance with signed zeros, denormals, infinities
// and NaNs mixed in, from a seed.
const specials = [0, -0, 1e-45, -1e-45, 1.1754942e-38, Infinity, -Infinity, NaN, 3.4028235e38, -1, 0.5, 65504];
function fillTexels(bytes, seed, mode) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
  let i = 0;
  for (; i + 4 <= bytes.length; i += 4) {
    const r = next();
    let f;
    if (mode === 'special') f = specials[r % specials.length];
    else if (r % 29 === 0) f = specials[(r >>> 8) % specials.length];
    else f = (r >>> 8) / 4194304;
    view.setFloat32(i, f, true);
  }
  for (; i < bytes.length; i++) bytes[i] = next() & 0xff;
}

function makeBuffer(d) {
  const { kind, bytes } = d;
  const off = Math.min(d.off || 0, bytes);
    switch (kind) {
    case 'ab': return new ArrayBuffer(bytes);
    case 'f32': return new Float32Array(new ArrayBuffer(bytes), off & ~3, Math.floor((bytes - (off & ~3)) / 4));
    case 'f64': return new Float64Array(new ArrayBuffer(bytes), off & ~7, Math.floor((bytes - (off & ~7)) / 8));
    case 'u8': return new Uint8Array(new ArrayBuffer(bytes), off);
    case 'u8empty': return new Uint8Array(new ArrayBuffer(bytes), off, 0);
    case 'dv': return new DataView(new ArrayBuffer(bytes), off);
    case 'nodebuf': return Buffer.from(new ArrayBuffer(bytes), off);
    case 'nodealloc': return Buffer.alloc(bytes);
    case 'subclass': return new (class Texels extends Float32Array {})(new ArrayBuffer(bytes), 0, bytes >> 2);
    case 'sab': return new SharedArrayBuffer(bytes);
    case 'sabf32': return new Float32Array(new SharedArrayBuffer(bytes), off & ~3, Math.floor((bytes - (off & ~3)) / 4));
    case 'gsab': return new Float32Array(new SharedArrayBuffer(bytes, { maxByteLength: d.max }), 0, bytes >> 2);
    case 'rab': return new ArrayBuffer(bytes, { maxByteLength: d.max });
    case 'rabf32': return new Float32Array(new ArrayBuffer(bytes, { maxByteLength: d.max }), 0, bytes >> 2);
    case 'shrunk': {
      // Resizable, made at its largest and shrunk: the store is larger than
      // the buffer.
      const ab = new ArrayBuffer(d.max, { maxByteLength: d.max });
      ab.resize(bytes);
      return ab;
    }
    case 'detached':
    case 'detachedf32': {
      const ab = new ArrayBuffer(bytes);
      const view = kind === 'detachedf32' ? new Float32Array(ab, 0, bytes >> 2) : ab;
      structuredClone(ab, { transfer: [ab] });
      return view;
    }
    default: throw new Error(`unknown buffer kind ${kind}`);
  }
}

function makeValue(d) {
  switch (d.v) {
    case 'undefined': return undefined;
    case 'null': return null;
    case 'true': return true;
    case 'false': return false;
    case 'string': return d.x;
    case 'object': return {};
    case 'numobj': return new Number(d.x); // eslint-disable-line no-new-wrappers
    case 'valueOf': return { valueOf: () => d.x };
    case 'bigint': return BigInt(d.x);
    case 'symbol': return Symbol('s');
    case 'array': return [d.x];
    case 'function': return () => d.x;
    case 'date': return new Date(0);
    case 'fakebuffer': return { byteLength: d.x, buffer: new ArrayBuffer(d.x) };
    case 'typedarraylike': return Object.create(Float32Array.prototype);
    case 'proxy': return new Proxy(new ArrayBuffer(d.x), {});
    case 'proxyview': return new Proxy(new Float32Array(d.x), {});
    default: throw new Error(`unknown value ${d.v}`);
  }
}

function number(n) {
  if (typeof n === 'number') return n;
  return { NaN, Infinity, '-Infinity': -Infinity, '-0': -0 }[n];
}

// Arguments for one run, and the distinct ArrayBuffers behind them with the
// fill each one got.
function materialize(c) {
  const args = [];
  const stores = [];
  c.args.forEach((d, i) => {
    let value;
    if ('n' in d) value = number(d.n);
    else if ('v' in d) value = makeValue(d);
    else if ('same' in d) value = args[d.same];
    else if ('view' in d) {
      const base = args[d.view];
      const ab = base instanceof ArrayBuffer || base instanceof SharedArrayBuffer ? base : base.buffer;
      const off = Math.min(d.off || 0, ab.byteLength) & ~3;
      value = d.kind === 'ab' ? ab : d.kind === 'dv' ? new DataView(ab, off) : new Float32Array(ab, off, (ab.byteLength - off) >> 2);
    } else value = makeBuffer(d.b);
    args[i] = value;
    if (value === null || typeof value !== 'object' || types.isProxy(value)) return;
    let ab = null;
    if (value instanceof ArrayBuffer || value instanceof SharedArrayBuffer) ab = value;
    else if (ArrayBuffer.isView(value)) ab = value.buffer;
    if (ab && !stores.some((s) => s.ab === ab)) {
      const role = d.fill || (d.b && d.b.fill) || 'in';
      stores.push({ ab, role });
    }
  });
  stores.forEach((s, k) => {
    if (s.ab.byteLength === 0) return;
    const bytes = new Uint8Array(s.ab);
    if (s.role === 'out') bytes.fill(OUT_BYTE);
    else fillTexels(bytes, c.seed * 7 + k, c.texels);
  });
  return { args, stores };
}

// A detached ArrayBuffer has no bytes and takes no view.
const bytesOf = (ab) => (ab.byteLength === 0 ? new Uint8Array(0) : new Uint8Array(ab));

function runOnce(c) {
  const { args, stores } = materialize(c);
  const before = stores.map((s) => Uint8Array.from(bytesOf(s.ab)));
  const model = expect(c.fn, args);
  const index = (ab) => stores.findIndex((s) => s.ab === ab);
  out(`${START}\n`);
  let threw = null;
  let result;
  try {
    result = ibl[c.fn](...args);
  } catch (e) {
    threw = String(e && e.message);
  }
  const report = {
    threw,
    returned: result === undefined ? 'undefined' : typeof result,
    stores: stores.map((s, k) => {
      const now = bytesOf(s.ab);
      let first = -1;
      let last = -1;
      const n = Math.min(now.length, before[k].length);
      for (let i = 0; i < n; i++) {
        if (now[i] !== before[k][i]) {
          if (first < 0) first = i;
          last = i;
        }
      }
      return {
        length: now.length,
        lengthBefore: before[k].length,
        first,
        last,
        hash: crypto.createHash('sha1').update(now).digest('hex'),
      };
    }),
    reject: model.reject,
    argument: model.argument,
    regions: [...model.regions].map(([ab, end]) => [index(ab), end]),
    rejectRegions: [...model.rejectRegions].map(([ab, end]) => [index(ab), end]),
    // Floats of a fully written region still holding the 0xEE fill.
    unwritten: model.fullWrite.map(([ab, end]) => {
      const k = index(ab);
      if (stores[k].role !== 'out') return 0;
      const now = bytesOf(ab);
      let stale = 0;
      for (let i = 0; i + 4 <= end; i += 4) {
        if (now[i] === OUT_BYTE && now[i + 1] === OUT_BYTE && now[i + 2] === OUT_BYTE && now[i + 3] === OUT_BYTE) stale++;
      }
      return stale;
    }),
  };
  out(`${END}${JSON.stringify(report)}\n`);
}

for (const c of cases) {
  runOnce(c);
  runOnce(c);
}
