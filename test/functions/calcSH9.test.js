'use strict';
// calcSH9(ibuff, width, height, coefficients, matrices): the nine
// coefficients per channel, their matrix form and the re-rendered image,
// checked against sums and expansions computed here; the argument messages,
// the buffer-size and shared-buffer refusals. Calls run in child processes
// on the module and on the reference build.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { runEach } = require('../helpers/child');
const fx = require('../helpers/sh9');

const SEP = '\u0002';
const LIB = `
const fx = require(${JSON.stringify(path.join(__dirname, '..', 'helpers', 'sh9.js'))});
const send = (o) => out(${JSON.stringify(SEP)} + JSON.stringify(o));
`;

// Runs each snippet in one child process; returns for each what the module
// printed before the snippet called send(), and what it sent.
function run(snippets) {
  return runEach(snippets.map((s) => LIB + s)).map((part) => {
    const at = part.indexOf(SEP);
    if (at < 0) return { printed: part, data: null };
    return { printed: part.slice(0, at), data: JSON.parse(part.slice(at + 1)) };
  });
}

const bitsOf = (f) => new Uint32Array(new Float32Array([f]).buffer)[0];
const isPlusZero = (f) => f === 0 && bitsOf(f) === 0;

// Expected matrix block from a coefficient block, in double products rounded
// to float, the (2,2) coefficient doubled as a float.
function expectedMatrices(L) {
  const m = new Float32Array(48);
  const { K0, K1, K20, K21, K22 } = fx;
  for (let c = 0; c < 3; ++c) {
    const l = (n) => L[3 * n + c];
    const e = (r, col, v) => { m[16 * c + 4 * r + col] = v; };
    e(0, 0, l(8) * K22 - l(6) * K20);
    e(1, 0, l(4) * K21);
    e(1, 1, -l(8) * K22 - l(6) * K20);
    e(2, 0, l(7) * K21);
    e(2, 1, l(5) * K21);
    e(2, 2, Math.fround(l(6) * 2) * K20);
    e(3, 0, l(1) * K1);
    e(3, 1, l(3) * K1);
    e(3, 2, l(2) * K1);
    e(3, 3, l(0) * K0);
  }
  return m;
}
const UPPER = [1, 2, 3, 6, 7, 11];

// A valid call on a w x h random image; sends all three buffers.
const validCall = (w, h, seed, coefBytes = 108, matBytes = 192) => `
  const img = fx.randomImage(${w}, ${h}, ${seed});
  const sh = fx.filled(${coefBytes}), mat = fx.filled(${matBytes});
  const ret = ibl.calcSH9(img.buffer, ${w}, ${h}, sh, mat);
  send({ ret: String(ret), img: fx.hex(img), sh: fx.hex(sh), mat: fx.hex(mat) });`;

test('argument messages, in argument order, with nothing written', () => {
  const cases = [
    ['no arguments', '', 'param 0 error, need ArrayBuffer\n'],
    ['image a number', '7, 8, 4, sh, mat', 'param 0 error, need ArrayBuffer\n'],
    ['image a plain array', '[0, 0, 0], 8, 4, sh, mat', 'param 0 error, need ArrayBuffer\n'],
    ['width a string', 'img, "8", 4, sh, mat', 'param ##arg## error: width {number}\n'],
    ['width a Number object', 'img, new Number(8), 4, sh, mat', 'param ##arg## error: width {number}\n'],
    ['height a string', 'img, 8, "4", sh, mat', 'param ##arg## error: width {number}\n'],
    ['height missing', 'img, 8', 'param ##arg## error: width {number}\n'],
    ['coefficients null', 'img, 8, 4, null, mat', 'param 3 error, need ArrayBuffer\n'],
    ['coefficients missing', 'img, 8, 4', 'param 3 error, need ArrayBuffer\n'],
    ['matrices a number', 'img, 8, 4, sh, 192', 'param 4 error, need ArrayBuffer\n'],
    ['fifth argument missing', 'img, 8, 4, sh', 'param 4 error, need ArrayBuffer\n'],
    ['first failure wins', 'img, "8", 4, null, 3', 'param ##arg## error: width {number}\n'],
  ];
  const results = run(cases.map(([, args]) => `
    const img = fx.randomImage(8, 4, 5).buffer, before = fx.hex(img);
    const sh = fx.filled(108), mat = fx.filled(192);
    const ret = ibl.calcSH9(${args});
    send({ ret: String(ret), same: fx.hex(img) === before, sh: fx.hex(sh), mat: fx.hex(mat) });`));
  results.forEach(({ printed, data }, n) => {
    const [name, , message] = cases[n];
    assert.equal(printed, message, name);
    assert.equal(data.ret, 'undefined', name);
    assert.ok(data.same, `${name}: image untouched`);
    assert.equal(data.sh, 'a5'.repeat(108), `${name}: coefficients untouched`);
    assert.equal(data.mat, 'a5'.repeat(192), `${name}: matrices untouched`);
  });
});

test('a successful call prints nothing, returns undefined, and extra arguments change nothing', () => {
  const [plain, extra] = run([
    validCall(8, 4, 11),
    `const img = fx.randomImage(8, 4, 11);
     const sh = fx.filled(108), mat = fx.filled(192);
     const ret = ibl.calcSH9(img.buffer, 8, 4, sh, mat, 'more', 1);
     send({ ret: String(ret), img: fx.hex(img), sh: fx.hex(sh), mat: fx.hex(mat) });`,
  ]);
  assert.equal(plain.printed, '');
  assert.equal(plain.data.ret, 'undefined');
  assert.equal(extra.printed, '');
  assert.deepEqual(extra.data, plain.data);
});

test('the module and the reference build give the same bytes', () => {
  const [r] = run([`
    const a = fx.randomImage(24, 12, 3), b = a.slice();
    const sa = fx.filled(120), sb = fx.filled(120), ma = fx.filled(200), mb = fx.filled(200);
    ibl.calcSH9(a, 24, 12, sa, ma);
    reference.calcSH9(b, 24, 12, sb, mb);
    send({ same: fx.hex(a) === fx.hex(b) && fx.hex(sa) === fx.hex(sb) && fx.hex(ma) === fx.hex(mb) });`]);
  assert.equal(r.printed, '');
  assert.ok(r.data.same);
});

test('coefficient layout: m = -1 pairs with x, m = +1 with y, channels r, g, b', () => {
  // 8 x 4 image, black but one texel (1, 2, 4): row 2 column 4 is +X,
  // row 2 column 2 is +Y.
  const single = (col) => `
    const img = new Float32Array(8 * 4 * 3);
    img.set([1, 2, 4], (2 * 8 + ${col}) * 3);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, 8, 4, sh, mat);
    send({ sh: fx.hex(sh) });`;
  const [px, py] = run([single(4), single(2)]).map((r) => {
    assert.equal(r.printed, '');
    return fx.floats(r.data.sh);
  });
  for (const sh of [px, py]) {
    for (let n = 0; n < 9; ++n) {
      // Channel values 1, 2, 4 scale every coefficient by exact powers of two.
      assert.equal(sh[3 * n + 1], 2 * sh[3 * n], `n=${n} green`);
      assert.equal(sh[3 * n + 2], 4 * sh[3 * n], `n=${n} blue`);
    }
  }
  // +X: coefficient 1 (x) positive, coefficient 3 (y) exactly zero.
  assert.ok(px[3] > 0);
  assert.equal(px[9], 0);
  // +Y: coefficient 3 positive, coefficient 1 zero up to rounding.
  assert.ok(py[9] > 0);
  assert.ok(Math.abs(py[3]) < 1e-6 * py[9], String(py[3]));
  // Band 2 at +X: x^2 - y^2 = 1 and 3z^2 - 1 = -1; at +Y: x^2 - y^2 = -1.
  assert.ok(px[24] > 0 && py[24] < 0);
  assert.ok(px[18] < 0 && py[18] < 0);
});

test('a constant image gives coefficient 0 of about 2 sqrt(pi) a', () => {
  const [r] = run([`
    const img = new Float32Array(32 * 16 * 3);
    for (let t = 0; t < img.length; t += 3) img.set([0.5, 1, 3], t);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, 32, 16, sh, mat);
    send({ sh: fx.hex(sh) });`]);
  const sh = fx.floats(r.data.sh);
  [0.5, 1, 3].forEach((a, c) => {
    const expected = 2 * Math.sqrt(Math.PI) * a;
    assert.ok(Math.abs(sh[c] - expected) < 1e-6 * expected, `${sh[c]} vs ${expected}`);
  });
});

test('row 0 contributes nothing to any coefficient', () => {
  const [a, b] = run([0, 1].map((changed) => `
    const img = fx.randomImage(16, 8, 21);
    if (${changed}) for (let t = 0; t < 16 * 3; ++t) img[t] = t % 2 ? 1e6 : -3.5;
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, 16, 8, sh, mat);
    send({ sh: fx.hex(sh), mat: fx.hex(mat), img: fx.hex(img) });`));
  assert.deepEqual(b.data, a.data);
  assert.notEqual(a.data.sh, '00'.repeat(108));
});

test('images without weight give 27 NaN and NaN matrices with +0 above the diagonal', () => {
  // [width, height, image bytes]
  const cases = [[4, 1, 48], [0, 4, 24], [4, 0, 24], [0, 0, 0]];
  const results = run(cases.map(([w, h, n]) => `
    const img = fx.filled(${n}, 0x3f);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, ${w}, ${h}, sh, mat);
    send({ sh: fx.hex(sh), mat: fx.hex(mat), img: fx.hex(img) });`));
  results.forEach(({ printed, data }, n) => {
    const [w, h, bytes] = cases[n];
    const name = `${w} x ${h}`;
    assert.equal(printed, '', name);
    const sh = fx.floats(data.sh);
    assert.ok(sh.every(Number.isNaN), `${name}: ${sh}`);
    const mat = fx.floats(data.mat);
    for (let c = 0; c < 3; ++c) {
      for (let e = 0; e < 16; ++e) {
        const v = mat[16 * c + e];
        if (UPPER.includes(e)) assert.ok(isPlusZero(v), `${name}: entry ${e} is ${v}`);
        else assert.ok(Number.isNaN(v), `${name}: entry ${e} is ${v}`);
      }
    }
    if (h === 1) {
      assert.ok(fx.floats(data.img).every(Number.isNaN), `${name}: re-rendered as NaN`);
    } else {
      assert.equal(data.img, '3f'.repeat(bytes), `${name}: no texel written`);
    }
  });
});

test('matrix entries follow the coefficients, +0 above the diagonal', () => {
  const results = run([validCall(16, 8, 31), validCall(12, 6, 32)]);
  for (const { printed, data } of results) {
    assert.equal(printed, '');
    const mat = fx.floats(data.mat);
    const expected = expectedMatrices(fx.floats(data.sh));
    assert.deepEqual(Array.from(new Uint32Array(mat.buffer)), Array.from(new Uint32Array(expected.buffer)));
    for (let c = 0; c < 3; ++c) for (const e of UPPER) assert.ok(isPlusZero(mat[16 * c + e]));
  }
});

test('the image is re-rendered as max(0, nine-term sum) at every texel', () => {
  // A dim random image with one bright spot, so that the expansion goes
  // negative over part of the sphere.
  const w = 32;
  const h = 16;
  const [r] = run([`
    const img = fx.randomImage(${w}, ${h}, 41, 0, 0.2);
    img.set([40, 20, 10], (5 * ${w} + 9) * 3);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, ${w}, ${h}, sh, mat);
    send({ sh: fx.hex(sh), img: fx.hex(img) });`]);
  const sh = fx.floats(r.data.sh);
  const img = fx.floats(r.data.img);
  let clamped = 0;
  for (let i = 0; i < h; ++i) {
    for (let k = 0; k < w; ++k) {
      const dir = fx.direction(i, k, w, h);
      const y = fx.basis(dir);
      for (let c = 0; c < 3; ++c) {
        const sum = fx.expand(sh, c, dir);
        let scale = 0;
        for (let n = 0; n < 9; ++n) scale += Math.abs(sh[3 * n + c] * y[n]);
        const got = img[(i * w + k) * 3 + c];
        const where = `texel (${i}, ${k}) channel ${c}: ${got} vs ${sum}`;
        assert.ok(Math.abs(got - Math.max(0, sum)) <= 1e-5 * scale, where);
        if (sum < -1e-5 * scale) {
          assert.ok(isPlusZero(got), where);
          ++clamped;
        }
      }
    }
  }
  assert.ok(clamped > 0, 'the fixture reaches the clamp');
});

test('coefficient buffer: 107 bytes refused, 108 filled, bytes beyond 108 untouched', () => {
  const [r107, r108, r120, both, good] = run([
    validCall(8, 4, 51, 107),
    validCall(8, 4, 51, 108),
    validCall(8, 4, 51, 120),
    validCall(8, 4, 51, 107, 191),
    `const img = fx.randomImage(8, 4, 51);
     send({ img: fx.hex(img) });`,
  ]);
  assert.equal(r107.printed, 'error buffer too small! 107:108\n');
  assert.equal(r107.data.sh, 'a5'.repeat(107));
  assert.equal(r107.data.mat, 'a5'.repeat(192));
  assert.equal(r107.data.img, good.data.img);
  assert.equal(both.printed, 'error buffer too small! 107:108\n');

  assert.equal(r108.printed, '');
  for (let t = 0; t < 27; ++t) assert.notEqual(r108.data.sh.slice(8 * t, 8 * t + 8), 'a5a5a5a5', `float ${t} written`);
  assert.equal(r120.printed, '');
  assert.equal(r120.data.sh.slice(0, 216), r108.data.sh);
  assert.equal(r120.data.sh.slice(216), 'a5'.repeat(12));
  assert.equal(r120.data.mat, r108.data.mat);
});

test('matrix buffer: 191 bytes refused after the coefficients, 192 filled, bytes beyond untouched', () => {
  const [r191, r192, r200, good] = run([
    validCall(8, 4, 52, 108, 191),
    validCall(8, 4, 52, 108, 192),
    validCall(8, 4, 52, 108, 200),
    `const img = fx.randomImage(8, 4, 52);
     send({ img: fx.hex(img) });`,
  ]);
  assert.equal(r191.printed, 'buffer too small :191:192\n');
  assert.equal(r191.data.sh, r192.data.sh, 'coefficients written before the refusal');
  assert.equal(r191.data.mat, 'a5'.repeat(191));
  assert.equal(r191.data.img, good.data.img, 'image neither cleared nor re-rendered');

  assert.equal(r192.printed, '');
  for (let t = 0; t < 48; ++t) assert.notEqual(r192.data.mat.slice(8 * t, 8 * t + 8), 'a5a5a5a5', `float ${t} written`);
  assert.notEqual(r192.data.img, good.data.img);
  assert.equal(r200.printed, '');
  assert.equal(r200.data.mat.slice(0, 384), r192.data.mat);
  assert.equal(r200.data.mat.slice(384), 'a5'.repeat(8));
});

test('views are worked on from byte 0 of their ArrayBuffer, sized by the whole ArrayBuffer', () => {
  const [plain, views, smallView, shortStore] = run([
    validCall(8, 4, 61, 160, 256),
    `const src = fx.randomImage(8, 4, 61);
     const store = new ArrayBuffer(src.byteLength + 48);
     new Float32Array(store).set(src);
     const img = new Float32Array(store, 48, 8);
     const shStore = fx.filled(160), matStore = fx.filled(256);
     ibl.calcSH9(img, 8, 4, new Float32Array(shStore, 48), new DataView(matStore, 64, 16));
     send({ img: fx.hex(store).slice(0, 2 * src.byteLength), tail: fx.hex(store).slice(2 * src.byteLength),
            sh: fx.hex(shStore), mat: fx.hex(matStore) });`,
    `const img = fx.randomImage(8, 4, 61);
     const shStore = fx.filled(108), matStore = fx.filled(192);
     ibl.calcSH9(Buffer.from(img.buffer), 8, 4, new Uint8Array(shStore, 100, 4), new Float32Array(matStore, 180, 1));
     send({ sh: fx.hex(shStore), mat: fx.hex(matStore) });`,
    `const img = fx.randomImage(8, 4, 61);
     const shStore = fx.filled(107), matStore = fx.filled(192);
     ibl.calcSH9(img, 8, 4, new Uint8Array(shStore, 0, 4), matStore);
     send({ sh: fx.hex(shStore) });`,
  ]);
  assert.equal(views.printed, '');
  assert.deepEqual(
    { img: views.data.img, sh: views.data.sh, mat: views.data.mat },
    { img: plain.data.img, sh: plain.data.sh, mat: plain.data.mat },
  );
  assert.equal(views.data.tail, '00'.repeat(48));
  assert.equal(smallView.printed, '');
  assert.equal(smallView.data.sh, plain.data.sh.slice(0, 216));
  assert.equal(smallView.data.mat, plain.data.mat.slice(0, 384));
  assert.equal(shortStore.printed, 'error buffer too small! 107:108\n');
  assert.equal(shortStore.data.sh, 'a5'.repeat(107));
});

test('an image shorter than 12 x width x height bytes is refused before anything is written', () => {
  const cases = [
    [8, 4, 380],
    [8, 4, 0],
    [3, 5, 179],
  ];
  const results = run(cases.map(([w, h, n]) => `
    const img = fx.filled(${n}, 0x3c);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, ${w}, ${h}, sh, mat);
    send({ img: fx.hex(img), sh: fx.hex(sh), mat: fx.hex(mat) });`));
  results.forEach(({ printed, data }, n) => {
    const [w, h, bytes] = cases[n];
    assert.equal(printed, `image buffer size [${bytes}] too small! should ${12 * w * h}\n`);
    assert.equal(data.img, '3c'.repeat(bytes));
    assert.equal(data.sh, 'a5'.repeat(108));
    assert.equal(data.mat, 'a5'.repeat(192));
  });
  // Exactly 12 x width x height bytes is enough.
  const [exact] = run([validCall(3, 5, 71)]);
  assert.equal(exact.printed, '');
});

test('the same buffer passed twice is refused with nothing written', () => {
  // One 400-byte store is large enough for a 2 x 2 image (48 bytes), the
  // coefficients and the matrices, so only the sharing is refused.
  const cases = [
    ['image and coefficients', 'a, 2, 2, a, m', 'param 3 error: same buffer as param 0\n'],
    ['image and matrices', 'a, 2, 2, s, a', 'param 4 error: same buffer as param 0\n'],
    ['coefficients and matrices', 'i, 2, 2, a, a', 'param 4 error: same buffer as param 3\n'],
    ['all three', 'a, 2, 2, a, a', 'param 3 error: same buffer as param 0\n'],
    ['two views of one store', 'i, 2, 2, new Float32Array(a, 4), new Uint8Array(a, 300)',
      'param 4 error: same buffer as param 3\n'],
    ['a view and its store', 'new Float32Array(a, 0, 12), 2, 2, a, m', 'param 3 error: same buffer as param 0\n'],
  ];
  const results = run(cases.map(([, args]) => `
    const a = fx.filled(400, 0x3e), i = fx.randomImage(2, 2, 81).buffer, s = fx.filled(108), m = fx.filled(192);
    const before = fx.hex(i);
    ibl.calcSH9(${args});
    send({ a: fx.hex(a), i: fx.hex(i) === before, s: fx.hex(s), m: fx.hex(m) });`));
  results.forEach(({ printed, data }, n) => {
    const [name, , message] = cases[n];
    assert.equal(printed, message, name);
    assert.equal(data.a, '3e'.repeat(400), name);
    assert.ok(data.i, name);
    assert.equal(data.s, 'a5'.repeat(108), name);
    assert.equal(data.m, 'a5'.repeat(192), name);
  });
});

test('dimensions whose byte count overflows 64 bits are refused, not wrapped', () => {
  // 12 x 1465997697 x 2097177473 is 2^64 + 252940: wrapped, it would pass
  // as an image of 252940 bytes and the projection would read far beyond it.
  const cases = [[1465997697, 2097177473, 252940], [2147483647, 2147483647, 96]];
  const results = run(cases.map(([w, h, n]) => `
    const img = fx.filled(${n}, 0x3b);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, ${w}, ${h}, sh, mat);
    send({ img: fx.hex(img) === '3b'.repeat(${n}), sh: fx.hex(sh), mat: fx.hex(mat) });`));
  results.forEach(({ printed, data }, n) => {
    const [w, h] = cases[n];
    assert.equal(printed, `image size [${w} x ${h}] not supported! 12 x width x height must be under 2^31 bytes\n`);
    assert.deepEqual(data, { img: true, sh: 'a5'.repeat(108), mat: 'a5'.repeat(192) });
  });
});

test('a short matrix buffer shared with the coefficients is refused as too small', () => {
  // It is never written, so only the size refusal applies, after the
  // coefficients have gone into the shared store.
  const [shared, plain] = run([`
    const img = fx.randomImage(4, 2, 82), a = fx.filled(150);
    const before = fx.hex(img);
    ibl.calcSH9(img, 4, 2, a, a);
    send({ a: fx.hex(a), img: fx.hex(img) === before });`, validCall(4, 2, 82)]);
  assert.equal(shared.printed, 'buffer too small :150:192\n');
  assert.equal(shared.data.a, plain.data.sh + 'a5'.repeat(42));
  assert.ok(shared.data.img);
});

test('negative dimensions: no crash, no texel cleared or written', () => {
  const cases = [[-4, 2], [4, -2], [-4, -2], [-0.5, 2]];
  const results = run(cases.map(([w, h]) => `
    const img = fx.filled(96, 0x3d);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, ${w}, ${h}, sh, mat);
    send({ img: fx.hex(img), sh: fx.hex(sh) });`));
  results.forEach(({ printed, data }, n) => {
    const name = cases[n].join(' x ');
    assert.equal(printed, '', name);
    assert.equal(data.img, '3d'.repeat(96), name);
    assert.ok(fx.floats(data.sh).every(Number.isNaN), name);
  });
});

test('an image built from nine chosen coefficients projects back to them', () => {
  // Distinct values for every coefficient and channel, so that any swap of
  // pairing, order or channel shows.
  const chosen = [
    3.0, 2.5, 2.0,
    0.7, -0.4, 0.2,
    -0.5, 0.3, 0.9,
    0.25, 0.6, -0.8,
    0.45, -0.15, 0.35,
    -0.3, 0.55, 0.1,
    0.2, -0.65, 0.4,
    -0.12, 0.18, -0.5,
    0.33, 0.05, -0.27,
  ];
  const w = 128;
  const h = 64;
  const [r] = run([`
    const chosen = ${JSON.stringify(chosen)};
    const img = fx.shImage(${w}, ${h}, chosen);
    const sh = fx.filled(108), mat = fx.filled(192);
    ibl.calcSH9(img, ${w}, ${h}, sh, mat);
    send({ sh: fx.hex(sh), img: fx.hex(img) });`]);
  assert.equal(r.printed, '');
  // The row sum, weighted by sin(theta) alone with row 0 on the pole, is
  // exact only in the limit: a little of coefficient 0 leaks into coefficient
  // 6 (1.5e-3 at this size, falling as 1/h^2). A swapped pairing, order or
  // sign is off by 0.05 or more.
  const sh = fx.floats(r.data.sh);
  for (let t = 0; t < 27; ++t) {
    assert.ok(Math.abs(sh[t] - chosen[t]) < 4e-3, `float ${t}: ${sh[t]} vs ${chosen[t]}`);
  }
  // The re-rendered image is the band-limited input again, clamped at 0.
  const img = fx.floats(r.data.img);
  const original = fx.shImage(w, h, chosen);
  for (let t = 0; t < img.length; ++t) {
    assert.ok(Math.abs(img[t] - Math.max(0, original[t])) < 4e-3, `texel float ${t}: ${img[t]} vs ${original[t]}`);
  }
});
