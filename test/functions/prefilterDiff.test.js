'use strict';
// prefilterDiff: the cosine convolution of the whole input, its optional
// scale, its progress lines and the maxima it reports. Every case runs on the
// module and on the reference build.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runCalls, f, toHex } = require('../helpers/printed');
const { seededRandom } = require('../helpers/random');

const MODULES = ['ibl', 'reference'];

function image(width, height, seed) {
  const next = seededRandom(seed);
  return Array.from({ length: width * height * 3 }, () => f(Math.exp((next() - 0.5) * 9)));
}

// Progress lines as printed: y * 100 and the quotient by height in float32.
function progress(height) {
  let text = '';
  for (let y = 0; y < height; y++) text += `y=${y} ${f(f(y * 100) / f(height)).toFixed(6)}%\n`;
  return text;
}

// The completion line for an output: the largest value of each channel by a
// plain greater-than from 0, so NaN never counts.
function completion(values) {
  const max = [0, 0, 0];
  values.forEach((v, k) => {
    if (typeof v === 'number' && v > max[k % 3]) max[k % 3] = v;
  });
  return `complete! max={${max.map((v) => v.toFixed(6)).join(',')}}\n`;
}

const ZEROS = 'complete! max={0.000000,0.000000,0.000000}\n';

// One call: input from hex (cut to inBytes when given), output of outBytes
// filled with 0xA5, optional further arguments as source text.
function call(m, input, width, height, outBytes, extra = '', inBytes) {
  return `const o = new ArrayBuffer(${outBytes}); new Uint8Array(o).fill(0xa5);
${m}.prefilterDiff(fromHex(${JSON.stringify(input)}${inBytes === undefined ? '' : `, ${inBytes}`}), ${width}, ${height}, o${extra});
report({ floats: floats(o), untouched: untouched(o) });`;
}

test('progress lines use the float32 quotient, and the last row never shows 100', () => {
  const cases = [
    [3, 'y=0 0.000000%\ny=1 33.333332%\ny=2 66.666664%\n'],
    [4, 'y=0 0.000000%\ny=1 25.000000%\ny=2 50.000000%\ny=3 75.000000%\n'],
    [7, progress(7)],
  ];
  const snippets = [];
  for (const m of MODULES) {
    for (const [h] of cases) snippets.push(call(m, toHex(image(2, h, h)), 2, h, 24 * h));
  }
  runCalls(snippets).forEach(({ printed, result }, k) => {
    const [h, lines] = cases[k % cases.length];
    assert.equal(printed, lines + completion(result.floats), `height ${h}`);
  });
  assert.match(progress(7), /y=6 85\.714287%\n$/);
});

test('scale: 0.5 halves every value and maximum; absent, undefined or a string means 1 and no line', () => {
  const input = toHex(image(8, 4, 1));
  const variants = ['', ', 0.5', ", '0.5'", ', undefined', ', 1', ', null'];
  const snippets = [];
  for (const m of MODULES) for (const extra of variants) snippets.push(call(m, input, 8, 4, 384, extra));
  const results = runCalls(snippets);
  const plain = results[0].result.floats;
  assert.ok(plain.every((v) => typeof v === 'number' && v > 0));
  const half = plain.map((v) => f(v * 0.5));
  results.forEach(({ printed, result }, k) => {
    const extra = variants[k % variants.length];
    const label = `${MODULES[Math.floor(k / variants.length)]} scale${extra || ' absent'}`;
    if (extra === ', 0.5') {
      assert.deepEqual(result.floats, half, label);
      assert.equal(printed, `scale=0.500000\n${progress(4)}${completion(half)}`, label);
    } else {
      assert.deepEqual(result.floats, plain, label);
      const line = extra === ', 1' ? 'scale=1.000000\n' : '';
      assert.equal(printed, `${line}${progress(4)}${completion(plain)}`, label);
    }
  });
});

test('the scale is rounded to float32 before it is printed and applied', () => {
  // 2^24 + 1 has no float32; it becomes 2^24.
  const input = toHex(image(4, 4, 2));
  const snippets = [];
  for (const m of MODULES) snippets.push(call(m, input, 4, 4, 192, ', 16777217'), call(m, input, 4, 4, 192));
  const results = runCalls(snippets);
  for (let m = 0; m < MODULES.length; m++) {
    const [scaled, plain] = results.slice(2 * m, 2 * m + 2);
    const expected = plain.result.floats.map((v) => f(v * 16777216));
    assert.deepEqual(scaled.result.floats, expected);
    assert.ok(expected.every(Number.isFinite));
    assert.equal(scaled.printed, `scale=16777216.000000\n${progress(4)}${completion(expected)}`);
  }
});

test('a constant image gives about its value, closer on a finer map', () => {
  const constant = (w, h) => toHex(Array.from({ length: w * h }, () => [0.75, 2, 5]).flat());
  const sizes = [[16, 8], [32, 16]];
  const snippets = [];
  for (const m of MODULES) for (const [w, h] of sizes) snippets.push(call(m, constant(w, h), w, h, w * h * 12));
  const worst = runCalls(snippets).map(({ printed, result }, k) => {
    assert.equal(printed, progress(sizes[k % 2][1]) + completion(result.floats));
    return Math.max(...result.floats.map((v, i) => Math.abs(v / [0.75, 2, 5][i % 3] - 1)));
  });
  for (let m = 0; m < MODULES.length; m++) {
    assert.ok(worst[2 * m + 1] < 0.11, `32x16 within 11%: ${worst[2 * m + 1]}`);
    assert.ok(worst[2 * m + 1] < worst[2 * m], 'the finer map is closer');
  }
});

test('row 0 adds nothing; a channel that is never positive reports maximum 0', () => {
  const base = image(8, 4, 3);
  const changed = base.slice();
  for (let k = 0; k < 8 * 3; k++) changed[k] = 1000 + k;
  const negative = base.map((v, k) => (k % 3 === 1 ? -v : v));
  const snippets = [];
  for (const m of MODULES) {
    for (const input of [base, changed, negative]) snippets.push(call(m, toHex(input), 8, 4, 384));
  }
  const results = runCalls(snippets);
  for (let m = 0; m < MODULES.length; m++) {
    const [a, b, c] = results.slice(3 * m, 3 * m + 3);
    assert.deepEqual(b.result.floats, a.result.floats);
    assert.equal(b.printed, a.printed);
    assert.ok(c.result.floats.every((v, k) => k % 3 !== 1 || v < 0));
    assert.match(c.printed, /complete! max=\{[0-9.]+,0\.000000,[0-9.]+\}\n$/);
    assert.equal(c.printed, progress(4) + completion(c.result.floats));
  }
  // Both builds give the same bytes.
  assert.deepEqual(results[0].result, results[3].result);
});

test('degenerate sizes: one row gives NaN with maxima 0; no rows or no columns write nothing', () => {
  const input = toHex(image(8, 3, 4));
  // [width, height, output bytes, printed, written]
  const cases = [
    [8, 1, 96, `y=0 0.000000%\n${ZEROS}`, true],
    [8, 0, 96, ZEROS, false],
    [8, -2, 96, ZEROS, false],
    [0, 3, 96, `${progress(3)}${ZEROS}`, false],
    [-4, 3, 96, `${progress(3)}${ZEROS}`, false],
    // Both negative: 12 * -4 * -3 = 144 bytes are asked for, none written.
    [-4, -3, 0, 'out buffer size [0] too small! should 144 \n', false],
    [-4, -3, 144, ZEROS, false],
    ['NaN', 2, 0, `${progress(2)}${ZEROS}`, false],
  ];
  const snippets = [];
  for (const m of MODULES) for (const [w, h, bytes] of cases) snippets.push(call(m, input, w, h, bytes));
  runCalls(snippets).forEach(({ printed, result }, k) => {
    const [w, h, , message, written] = cases[k % cases.length];
    assert.equal(printed, message, `${w} x ${h}`);
    assert.equal(result.untouched, !written, `${w} x ${h}`);
    if (written) assert.ok(result.floats.every((v) => v === 'NaN'), `${w} x ${h} gives NaN`);
  });
});

test('the output must hold 12 x width x height bytes; more are left alone', () => {
  const pixels = image(4, 2, 5);
  const input = toHex(pixels);
  const cases = [
    [96, ''],
    [95, ''],
    [95, ', 0.5'],
    [104, ''],
  ];
  const snippets = [];
  for (const m of MODULES) for (const [bytes, extra] of cases) snippets.push(call(m, input, 4, 2, bytes, extra));
  const results = runCalls(snippets);
  const full = results[0].result.floats;
  results.forEach(({ printed, result }, k) => {
    const [bytes, extra] = cases[k % cases.length];
    if (bytes < 96) {
      const scaleLine = extra ? 'scale=0.500000\n' : '';
      assert.equal(printed, `${scaleLine}out buffer size [95] too small! should 96 \n`);
      assert.equal(result.untouched, true);
    } else {
      assert.equal(printed, progress(2) + completion(full));
      assert.deepEqual(result.floats.slice(0, 24), full);
      assert.equal(toHex(result.floats.slice(24)), 'a5'.repeat(bytes - 96));
    }
  });
});

test('one buffer as input and output: later texels read earlier results, as in the plain loop', () => {
  const input = toHex(image(8, 4, 8));
  const snippets = MODULES.map((m) => `const b = fromHex(${JSON.stringify(input)});
const before = hex(b);
${m}.prefilterDiff(b, 8, 4, new Float32Array(b, 48));
report({ changed: hex(b) !== before, bytes: hex(b) });`);
  const [module, reference] = runCalls(snippets);
  assert.equal(module.printed, reference.printed);
  assert.ok(module.result.changed);
  assert.equal(module.result.bytes, reference.result.bytes);
  // The first texel is computed from the untouched input, later ones are not.
  const [separate] = runCalls([call('reference', input, 8, 4, 384)]);
  const first = toHex(separate.result.floats.slice(0, 3));
  assert.equal(module.result.bytes.slice(0, 24), first);
  assert.notEqual(module.result.bytes, toHex(separate.result.floats));
});

test('width and height follow ToInt32: 2^32 + 4 is 4', () => {
  const input = toHex(image(4, 2, 6));
  const snippets = [];
  for (const m of MODULES) snippets.push(call(m, input, 4, 2, 96), call(m, input, 2 ** 32 + 4, 2.9, 96));
  const results = runCalls(snippets);
  assert.deepEqual(results[1], results[0]);
  assert.deepEqual(results[3], results[2]);
});

test('argument messages, one per call, in argument order', () => {
  const ok = 'new ArrayBuffer(96)';
  const cases = [
    [`'x', 4, 2, ${ok}`, 'param 1 error:inbuff {ArrayBuffer}\n'],
    [`${ok}, '4', 2, ${ok}`, 'param 2 error: width {number}\n'],
    [`${ok}, 4, true, ${ok}`, 'param 3 error: height {number}\n'],
    [`${ok}, 4, 2`, 'param 4 error: obuff {ArrayBuffer}\n'],
    [`${ok}, 4, 2, {}, 0.5`, 'param 4 error: obuff {ArrayBuffer}\n'],
    [`${ok}, '4', 2, 'x', 0.5`, 'param 2 error: width {number}\n'],
  ];
  const snippets = [];
  for (const m of MODULES) for (const [args] of cases) snippets.push(`${m}.prefilterDiff(${args});`);
  runCalls(snippets).forEach(({ printed }, k) => {
    assert.equal(printed, cases[k % cases.length][1], cases[k % cases.length][0]);
  });
});

test('refusals of the module: a short input and sizes beyond 2^31 bytes', () => {
  const input = toHex(image(4, 2, 7));
  const tooLarge = (w, h) =>
    `image size [${w} x ${h}] not supported! 12 x width x height must be under 2^31 bytes\n`;
  // [width, height, input bytes, output bytes, extra, printed]
  const cases = [
    [4, 2, 95, 96, '', 'image buffer size [95] too small! should 96\n'],
    [4, 2, 95, 96, ', 2', 'scale=2.000000\nimage buffer size [95] too small! should 96\n'],
    [4, 2, 95, 95, '', 'out buffer size [95] too small! should 96 \n'],
    [65536, 65536, 96, 96, '', tooLarge(65536, 65536)],
    // 12 * 65536 * 21846 wraps to 262144 in 32 bits: a 262144-byte output
    // must not pass as large enough.
    [65536, 21846, 96, 262144, '', tooLarge(65536, 21846)],
  ];
  const snippets = [];
  for (const m of MODULES) {
    for (const [w, h, inBytes, outBytes, extra] of cases) snippets.push(call(m, input, w, h, outBytes, extra, inBytes));
  }
  runCalls(snippets).forEach(({ printed, result }, k) => {
    const [w, h, , , , message] = cases[k % cases.length];
    assert.equal(printed, message, `${w} x ${h}`);
    assert.equal(result.untouched, true, `${w} x ${h}`);
  });
});
