'use strict';
// What a call of each function may do, worked out from its arguments alone:
// how the arguments read, which bytes of which buffer it may write, and
// whether it must be refused (a type it cannot take, a size it does not
// support, a buffer too short for what it would read or write).

const { types } = require('node:util');

const INT32_MIN = -2147483648;

// The three readings of a number argument.
const readings = {
  int32: (x) => x | 0, // ToInt32: truncation, modulo 2^32; NaN and infinities give 0
  trunc: (x) => (x > -2147483649 && x < 2147483648 ? Math.trunc(x) | 0 : INT32_MIN),
  float: (x) => Math.fround(x),
};

// Argument kinds by position.
const signatures = {
  prefilter: ['in', 'int32', 'int32', 'float', 'out'],
  prefilterDiff: ['in', 'int32', 'int32', 'out', 'scale'],
  nextlevel: ['in', 'trunc', 'trunc', 'out'],
  getCubmap: ['in', 'trunc', 'trunc', 'trunc', 'out'],
  calcSH9: ['image', 'trunc', 'trunc', 'coef', 'mat'],
  test1: ['image', 'trunc', 'trunc'],
};

const isBufferKind = (kind) => kind === 'in' || kind === 'out' || kind === 'image' || kind === 'coef' || kind === 'mat';

// An argument the module takes as a buffer: an ArrayBuffer (not shared) or
// any view; it uses the view's whole ArrayBuffer from byte 0.
// (A proxy is neither, whatever it wraps.)
function acceptsBuffer(value) {
  return types.isArrayBuffer(value) || ArrayBuffer.isView(value);
}

function backing(value) {
  return types.isArrayBuffer(value) ? value : value.buffer;
}

// A size below 1 touches no texel; positive sizes need 12 * w * h to fit in
// int32 and w - 1, h - 1 to be exact as float.
function supportedSize(w, h) {
  if (w < 1 || h < 1) return true;
  if (12 * w * h > 2147483647) return false; // exact in double: w * h < 2^62
  return Math.fround(w - 1) === w - 1 && Math.fround(h - 1) === h - 1;
}

// a * b * c in wrapping int32 arithmetic, as the output checks compute it.
const wrapped = (a, b, c) => Math.imul(Math.imul(a, b), c);

const imageBytes = (w, h) => (w > 0 && h > 0 ? 12 * w * h : 0);
const faceSizes = new Set([8, 16, 32, 64, 128, 256, 512, 1024].map((s) => s * s * 12));

// The expectation for one call: `reject` true when it must be refused, false
// when it must be accepted, null when either is sound; `regions` maps each
// ArrayBuffer to the byte range [0, end) the call may write; `rejectRegions`
// the same for a refused call (only calcSH9 writes before its last check);
// `fullWrite` lists [buffer, end] whose bytes [0, end) an accepted call
// rewrites completely.
function expect(fn, args) {
  const kinds = signatures[fn];
  for (let i = 0; i < kinds.length; i++) {
    const kind = kinds[i];
    const value = args[i];
    if (kind === 'scale') continue; // optional, any value
    if (isBufferKind(kind) ? !acceptsBuffer(value) : typeof value !== 'number') {
      return { reject: true, regions: new Map(), rejectRegions: new Map(), fullWrite: [], argument: i };
    }
  }
  const buf = {};
  const len = {};
  const nums = [];
  kinds.forEach((kind, i) => {
    if (isBufferKind(kind)) {
      buf[kind] = backing(args[i]);
      len[kind] = buf[kind].byteLength;
    } else if (kind !== 'scale') {
      nums[i] = readings[kind](args[i]);
    }
  });
  const w = nums[1];
  const h = nums[2];
  const regions = new Map();
  const rejectRegions = new Map();
  const fullWrite = [];
  const allow = (map, b, end) => {
    if (end > 0) map.set(b, Math.max(map.get(b) || 0, end));
  };
  const sup = supportedSize(w, h);
  const T = sup ? imageBytes(w, h) : 0;
  let reject;

  switch (fn) {
    case 'prefilter':
    case 'prefilterDiff': {
      // The output is compared with 12 * width * height in int32, which is
      // positive when both are negative.
      reject = !sup || len.out < wrapped(w, h, 12) || len.in < T;
      allow(regions, buf.out, T);
      if (buf.out !== buf.in) fullWrite.push([buf.out, T]);
      break;
    }
    case 'nextlevel': {
      if ((w > 1 && w % 2 !== 0) || (h > 1 && h % 2 !== 0) || !sup) {
        reject = true;
        break;
      }
      let required;
      let written;
      let read;
      if (w === 1 && h === 1) {
        required = written = read = 12;
      } else if (w === 1 || h === 1) {
        const pairs = Math.trunc(wrapped(w, h, 1) / 2);
        required = wrapped(pairs, 12, 1);
        written = pairs > 0 ? 12 * pairs : 0;
        read = 2 * written;
      } else {
        required = wrapped(w, h, 3);
        const ow = Math.trunc(w / 2);
        const oh = Math.trunc(h / 2);
        written = ow > 0 && oh > 0 ? 12 * ow * oh : 0;
        read = written > 0 ? 12 * w * h : 0;
      }
      reject = len.out < required || len.in < read;
      allow(regions, buf.out, written);
      if (buf.out !== buf.in) fullWrite.push([buf.out, written]);
      break;
    }
    case 'getCubmap': {
      const face = nums[3];
      reject = !faceSizes.has(len.out) || face < 0 || face > 5 || w < 1 || h < 1 || !sup || len.in < T;
      allow(regions, buf.out, len.out);
      if (buf.out !== buf.in) fullWrite.push([buf.out, len.out]);
      break;
    }
    case 'calcSH9': {
      if (len.coef < 108 || !sup || len.image < T) {
        reject = true;
        break;
      }
      const roles = [[buf.image, T], [buf.coef, 108], [buf.mat, len.mat < 192 ? 0 : 192]];
      const shared = roles.some(([a, ae], i) => roles.some(([b, be], j) => j > i && a === b && ae > 0 && be > 0));
      if (shared) {
        reject = true;
        break;
      }
      if (len.mat < 192) {
        // The coefficients are written before the matrix buffer is refused.
        reject = true;
        allow(rejectRegions, buf.coef, 108);
        break;
      }
      reject = false;
      allow(regions, buf.image, T);
      allow(regions, buf.coef, 108);
      allow(regions, buf.mat, 192);
      fullWrite.push([buf.coef, 108], [buf.mat, 192]);
      break;
    }
    case 'test1': {
      reject = !sup || len.image < T;
      allow(regions, buf.image, T);
      fullWrite.push([buf.image, T]);
      break;
    }
    default:
      throw new Error(`unknown function ${fn}`);
  }
  return { reject, regions, rejectRegions, fullWrite, argument: -1 };
}

// Lines a call prints while it works; every other line is a message.
function isProgress(line) {
  return /^y=-?\d+ -?[0-9.]+%$/.test(line) || /^complete!/.test(line) || /^scale=/.test(line);
}

module.exports = { signatures, readings, expect, isProgress, supportedSize, imageBytes, isBufferKind };
