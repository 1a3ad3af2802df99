'use strict';
// nextlevel: 2x2 averages, pairs for one row or one column, a copy for 1x1.
// Every case runs on the module and on the reference build; expected texels
// are computed here in float32 arithmetic.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runCalls, f, toHex } = require('../helpers/printed');
const { seededRandom } = require('../helpers/random');

const MODULES = ['ibl', 'reference'];

// HDR-like texels: magnitudes from 1e-3 to 1e3, so that rounding shows.
function image(width, height, seed) {
  const next = seededRandom(seed);
  return Array.from({ length: width * height * 3 }, () => f(Math.exp((next() - 0.5) * 13.8)));
}

function expectedLevel(input, width, height) {
  const at = (k, c) => input[k * 3 + c];
  const out = [];
  if (width === 1 && height === 1) return input.slice(0, 3);
  if (width === 1 || height === 1) {
    for (let k = 0; k < (width * height) / 2; k++) {
      for (let c = 0; c < 3; c++) out.push(f(f(at(2 * k, c) + at(2 * k + 1, c)) * 0.5));
    }
    return out;
  }
  for (let i = 0; i < height / 2; i++) {
    for (let j = 0; j < width / 2; j++) {
      const tl = 2 * i * width + 2 * j;
      const bl = tl + width;
      for (let c = 0; c < 3; c++) {
        out.push(f(f(f(f(at(tl, c) + at(tl + 1, c)) + at(bl, c)) + at(bl + 1, c)) * 0.25));
      }
    }
  }
  return out;
}

// Inputs travel to the child once, as hex, in `shared`; calls name them.
function inputs() {
  const list = [];
  return {
    add(values) {
      list.push(toHex(values));
      return `inputs[${list.length - 1}]`;
    },
    get shared() {
      return `globalThis.inputs = ${JSON.stringify(list)};`;
    },
  };
}

// A call on one build: the input (hex, cut to inBytes when given), sizes,
// output length in bytes. The output starts filled with 0xA5 bytes so that
// untouched bytes can be seen.
function call(m, input, width, height, outBytes, inBytes) {
  return `const o = new ArrayBuffer(${outBytes}); new Uint8Array(o).fill(0xa5);
${m}.nextlevel(fromHex(${input}${inBytes === undefined ? '' : `, ${inBytes}`}), ${width}, ${height}, o);
report({ hex: hex(o), floats: floats(o) });`;
}

test('the three cases give the averaged texels and leave the bytes after them alone', () => {
  const sizes = [[4, 4], [2, 2], [8, 2], [2, 8], [6, 4], [2, 1], [8, 1], [1, 4], [1, 2], [1, 1]];
  const data = inputs();
  const cases = sizes.map(([w, h], n) => {
    const input = image(w, h, 100 + n);
    return { w, h, input: data.add(input), expected: expectedLevel(input, w, h) };
  });
  const snippets = [];
  for (const m of MODULES) {
    for (const c of cases) snippets.push(call(m, c.input, c.w, c.h, c.expected.length * 4 + 8));
  }
  const results = runCalls(snippets, { shared: data.shared });
  results.forEach(({ printed, result }, n) => {
    const c = cases[n % cases.length];
    const label = `${MODULES[Math.floor(n / cases.length)]} ${c.w}x${c.h}`;
    assert.equal(printed, '', label);
    assert.deepEqual(result.floats.slice(0, c.expected.length), c.expected, label);
    assert.equal(result.hex.slice(c.expected.length * 8), 'a5'.repeat(8), label);
  });
});

test('named reductions: 2x2 to its average, 2x1 and 1x4 by pairs, 1x1 copied bit for bit', () => {
  const one = (v) => [v, v, v];
  const cases = [
    // 2^24 + 1 rounds back to 2^24 twice; adding TR and BL first would keep the 2.
    { input: [...one(2 ** 24), ...one(1), ...one(1), ...one(0)], w: 2, h: 2, expected: one(2 ** 22) },
    { input: [...one(1), ...one(2), ...one(3), ...one(6)], w: 2, h: 2, expected: one(3) },
    { input: [1, 2, 3, 5, 6, 7], w: 2, h: 1, expected: [3, 4, 5] },
    { input: [...one(1), ...one(2), ...one(3), ...one(4)], w: 1, h: 4, expected: [...one(1.5), ...one(3.5)] },
  ];
  const data = inputs();
  const snippets = [];
  for (const m of MODULES) {
    for (const c of cases) snippets.push(call(m, data.add(c.input), c.w, c.h, c.expected.length * 4));
    // The largest float, -0 and a NaN with a payload come back unchanged; an
    // average of the texel with itself would turn the first into infinity.
    snippets.push(`const i = new Uint32Array([0x7f7fffff, 0x80000000, 0x7fc12345]);
const o = new ArrayBuffer(12);
${m}.nextlevel(i.buffer, 1, 1, o);
report(hex(o));`);
  }
  const results = runCalls(snippets, { shared: data.shared });
  for (let m = 0; m < MODULES.length; m++) {
    const base = m * (cases.length + 1);
    cases.forEach((c, n) => {
      assert.equal(results[base + n].printed, '');
      assert.deepEqual(results[base + n].result.floats, c.expected, `${MODULES[m]} case ${n}`);
    });
    assert.equal(results[base + cases.length].result, 'ffff7f7f000000804523c17f', MODULES[m]);
  }
});

test('odd sizes and short outputs are refused in order, writing nothing', () => {
  // [width, height, output bytes, printed]
  const cases = [
    [3, 2, 96, 'width [3] eror\n'],
    [2, 3, 96, 'height [3] error\n'],
    [3, 3, 0, 'width [3] eror\n'],
    [3, 1, 96, 'width [3] eror\n'],
    [1, 5, 96, 'height [5] error\n'],
    [1, 1, 11, 'out buffer size [11] too small, should:12\n'],
    [1, 2, 11, 'out buffer size [11] too small, should:12\n'],
    [4, 1, 23, 'out buffer size [23] too small, should:24\n'],
    [8, 8, 191, 'out buffer size [191] too small, should:192\n'],
    [4, 2, 23, 'out buffer size [23] too small, should:24\n'],
    // Dimensions of 0 or less pass the parity checks; the grid case still
    // needs width * height * 3 bytes, which for -3 x -3 is 27.
    [-3, -3, 26, 'out buffer size [26] too small, should:27\n'],
    [-3, 2, 0, ''],
    [0, 4, 0, ''],
    [1, 0, 0, ''],
    [1, -4, 0, ''],
    [-5, 1, 0, ''],
  ];
  const data = inputs();
  const input = data.add(image(8, 8, 7));
  const snippets = [];
  for (const m of MODULES) for (const [w, h, bytes] of cases) snippets.push(call(m, input, w, h, bytes));
  runCalls(snippets, { shared: data.shared }).forEach(({ printed, result }, n) => {
    const [w, h, bytes, message] = cases[n % cases.length];
    const label = `${MODULES[Math.floor(n / cases.length)]} ${w}x${h} into ${bytes}`;
    assert.equal(printed, message, label);
    assert.equal(result.hex, 'a5'.repeat(bytes), label);
  });
});

test('exactly the required output is accepted, and a larger one keeps its tail', () => {
  const cases = [[1, 1, 12], [1, 2, 12], [8, 8, 192], [8, 8, 200], [2, 1, 12]];
  const data = inputs();
  const input = image(8, 8, 9);
  const name = data.add(input);
  const snippets = [];
  for (const m of MODULES) for (const [w, h, bytes] of cases) snippets.push(call(m, name, w, h, bytes));
  runCalls(snippets, { shared: data.shared }).forEach(({ printed, result }, n) => {
    const [w, h, bytes] = cases[n % cases.length];
    const expected = expectedLevel(input, w, h);
    assert.equal(printed, '');
    assert.deepEqual(result.floats.slice(0, expected.length), expected, `${w}x${h}`);
    assert.equal(result.hex.slice(expected.length * 8), 'a5'.repeat(bytes - expected.length * 4));
  });
});

test('a NaN reaches only the channel of the block that holds it', () => {
  const input = image(4, 2, 11);
  input[(1 * 4 + 1) * 3 + 1] = NaN; // green of row 1, column 1: block 0
  const expected = expectedLevel(input, 4, 2).map((v) => (Number.isNaN(v) ? 'NaN' : v));
  assert.equal(expected[1], 'NaN');
  const data = inputs();
  const name = data.add(input);
  const results = runCalls(MODULES.map((m) => call(m, name, 4, 2, 24)), { shared: data.shared });
  for (const { printed, result } of results) {
    assert.equal(printed, '');
    assert.deepEqual(result.floats, expected);
    assert.ok(result.floats.filter((v) => v === 'NaN').length === 1);
  }
});

test('reducing in place gives the same bytes as reducing into a separate buffer', () => {
  // 8x4 -> 4x2 -> 2x1 -> 1x1 runs through all three cases; 1x8 is a column.
  const data = inputs();
  const snippet = (m, w, h, seed) => `const input = fromHex(${data.add(image(w, h, seed))});
const chain = (buffer, separate) => { let w = ${w}, h = ${h}, src = buffer; const steps = [];
  while (w > 1 || h > 1) {
    const n = w === 1 || h === 1 ? (w * h) / 2 : (w / 2) * (h / 2);
    const dst = separate ? new ArrayBuffer(n * 12) : src;
    ${m}.nextlevel(src, w, h, dst);
    steps.push(hex(dst.slice(0, n * 12)));
    src = dst; w = Math.max(1, w >> 1); h = Math.max(1, h >> 1);
  }
  return steps; };
const inPlace = chain(input.slice(0), false);
const separate = chain(input.slice(0), true);
report({ inPlace, separate });`;
  const snippets = [];
  for (const m of MODULES) snippets.push(snippet(m, 8, 4, 21), snippet(m, 1, 8, 22), snippet(m, 16, 2, 23));
  for (const { printed, result } of runCalls(snippets, { shared: data.shared })) {
    assert.equal(printed, '');
    assert.ok(result.separate.length >= 3);
    assert.deepEqual(result.inPlace, result.separate);
  }
});

test('argument messages, one per call, in argument order', () => {
  const ok = 'new ArrayBuffer(48)';
  const cases = [
    [`'x', 2, 2, ${ok}`, 'param 0 error: ibuff {ArrayBuffer}\n'],
    [`${ok}, '2', 2, ${ok}`, 'param 1 error: width {number}\n'],
    [`${ok}, 2, null, ${ok}`, 'param 2 error: height {number}\n'],
    [`${ok}, 2, 2`, 'param 5 error: obuff {ArrayBuffer}\n'],
    [`${ok}, 2, 2, [0, 0, 0]`, 'param 5 error: obuff {ArrayBuffer}\n'],
    [`${ok}, '3', 3, 'x'`, 'param 1 error: width {number}\n'],
    // Truncation: 2.9 reads as 2; 2^32 + 4 and NaN read as -2147483648.
    [`${ok}, 2.9, 2.9, new ArrayBuffer(12)`, ''],
    [`${ok}, 3.9, 2, new ArrayBuffer(12)`, 'width [3] eror\n'],
  ];
  const snippets = [];
  for (const m of MODULES) for (const [args] of cases) snippets.push(`${m}.nextlevel(${args});`);
  runCalls(snippets).forEach(({ printed }, n) => {
    assert.equal(printed, cases[n % cases.length][1], cases[n % cases.length][0]);
  });
});

test('refusals of the module: a short input and sizes beyond 2^31 bytes', () => {
  const data = inputs();
  const input = data.add(image(4, 4, 5));
  const tooLarge = (w, h) =>
    `image size [${w} x ${h}] not supported! 12 x width x height must be under 2^31 bytes\n`;
  // [width, height, input bytes, output bytes, printed]
  const cases = [
    [4, 4, 191, 48, 'image buffer size [191] too small! should 192\n'],
    [1, 4, 47, 24, 'image buffer size [47] too small! should 48\n'],
    [4, 1, 47, 24, 'image buffer size [47] too small! should 48\n'],
    [1, 1, 11, 12, 'image buffer size [11] too small! should 12\n'],
    [4, 4, 192, 48, ''],
    [65536, 65536, 12, 12, tooLarge(65536, 65536)],
    // 65536 * 21846 * 3 wraps to 131072 in 32 bits: a 131072-byte output
    // must not pass as large enough.
    [65536, 21846, 12, 131072, tooLarge(65536, 21846)],
  ];
  const snippets = [];
  for (const m of MODULES) {
    for (const [w, h, inBytes, outBytes] of cases) {
      snippets.push(call(m, input, w, h, outBytes, inBytes).replace('report({ hex: hex(o), floats: floats(o) })',
        'report(untouched(o))'));
    }
  }
  runCalls(snippets, { shared: data.shared }).forEach(({ printed, result }, n) => {
    const [w, h, , , message] = cases[n % cases.length];
    assert.equal(printed, message, `${w}x${h}`);
    assert.equal(result, message !== '', `${w}x${h}: output untouched exactly when refused`);
  });
});
