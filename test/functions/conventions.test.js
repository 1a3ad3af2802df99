'use strict';
// Conventions shared by every binding: how numbers and buffers are read, the
// size refusals, and the order of printed lines. prefilter reads its sizes
// with the int32 rule, test1 with truncation.
const test = require('node:test');
const assert = require('node:assert/strict');
const { runEach, runScript, startNode, root } = require('../helpers/child');
const { withDefs, DEFS } = require('../helpers/snippets');

test('the exports are the six functions in registration order', () => {
  const [keys] = runEach([`out(JSON.stringify(Object.keys(require(${JSON.stringify(require('../../lib/native').locate('addon').file)}))))`]);
  assert.deepEqual(JSON.parse(keys), ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1']);
});

test('every call yields undefined, accepted or rejected, and nothing goes to stderr', () => {
  const r = runScript(DEFS + `
    const results = [
      ibl.prefilter(),
      ibl.prefilter(new ArrayBuffer(12), 1, 1, 0.5, new ArrayBuffer(12)),
      ibl.test1(),
      ibl.test1(new ArrayBuffer(12), 1, 1),
    ];
    out('|' + results.map((v) => typeof v).join(',') + '\\n');
  `);
  assert.equal(r.status, 0);
  assert.equal(r.stderr, '');
  assert.equal(r.stdout,
    'param 0 error, need ArrayBuffer\n' +
    'y=0 0.000000%\ncomplete!\n' +
    'param 0 error, need ArrayBuffer\n' +
    '|undefined,undefined,undefined,undefined\n');
});

// Each reading is made visible through a message that prints the number read:
// prefilter's output size check (12 x width x height) and, for test1, the
// image buffer refusal (or silence for a dimension below 1).
test('int32 and truncated readings of width and height', () => {
  const cases = [
    // [width expression, int32 reading seen through prefilter, truncated through test1]
    ['2.9', 'out buffer size [0] too small! should 24 \n', 'image buffer size [0] too small! should 24\n'],
    ['-0.5', 'y=0 0.000000%\ncomplete!\n', ''],
    ['2 ** 32 + 512', 'out buffer size [0] too small! should 6144 \n', ''],
    ['-(2 ** 32) + 3', 'out buffer size [0] too small! should 36 \n', ''],
    ['NaN', 'y=0 0.000000%\ncomplete!\n', ''],
    ['Infinity', 'y=0 0.000000%\ncomplete!\n', ''],
    ['-Infinity', 'y=0 0.000000%\ncomplete!\n', ''],
    // int32 wraps 2^31 to -2^31; its 32-bit byte count wraps to 0 and passes.
    ['2 ** 31', 'y=0 0.000000%\ncomplete!\n', ''],
    ['2147483647.9', 'image size [2147483647 x 1] not supported! 12 x width x height must be under 2^31 bytes\n',
      'image size [2147483647 x 1] not supported! 12 x width x height must be under 2^31 bytes\n'],
  ];
  const snippets = [];
  for (const [w] of cases) {
    snippets.push(`ibl.prefilter(new ArrayBuffer(0), ${w}, 1, 0.5, new ArrayBuffer(0));`);
    snippets.push(`ibl.test1(new ArrayBuffer(0), ${w}, 1);`);
  }
  // Height goes through the same readings.
  snippets.push('ibl.prefilter(new ArrayBuffer(0), 1, 2.9, 0.5, new ArrayBuffer(0));');
  snippets.push('ibl.test1(new ArrayBuffer(0), 1, 2 ** 32 + 2);');
  snippets.push('ibl.test1(new ArrayBuffer(0), 1, 2.9);');
  const got = runEach(snippets);
  cases.forEach(([w, int32, truncated], i) => {
    assert.equal(got[2 * i], int32, `prefilter width ${w}`);
    assert.equal(got[2 * i + 1], truncated, `test1 width ${w}`);
  });
  assert.equal(got[cases.length * 2], 'out buffer size [0] too small! should 24 \n');
  assert.equal(got[cases.length * 2 + 1], '');
  assert.equal(got[cases.length * 2 + 2], 'image buffer size [0] too small! should 24\n');
});

// Every form of buffer resolves to its whole ArrayBuffer from byte 0.
const bufferForms = [
  ['ArrayBuffer', 'ab'],
  ['whole Float32Array', 'new Float32Array(ab)'],
  ['Buffer', 'Buffer.from(ab)'],
  ['DataView', 'new DataView(ab)'],
  ['Float32Array from byte 48', 'new Float32Array(ab, 48)'],
  ['Uint8Array of 4 bytes from byte 60', 'new Uint8Array(ab, 60, 4)'],
];

test('buffer forms: views of any offset and length use the whole ArrayBuffer from byte 0', () => {
  const snippets = [];
  for (const [, form] of bufferForms) {
    // prefilter input through the form, output plain.
    snippets.push(`const ab = noiseImage(4, 2).buffer; const o = new ArrayBuffer(96);
      ibl.prefilter(${form}, 4, 2, 0.5, o); out('|' + hex(o));`);
    // prefilter output through the form.
    snippets.push(`const src = noiseImage(4, 2); const ab = filled(96, 0xee);
      ibl.prefilter(src, 4, 2, 0.5, ${form}); out('|' + hex(ab));`);
    // test1 image through the form.
    snippets.push(`const ab = filled(96, 0xee); ibl.test1(${form}, 4, 2); out('|' + hex(ab));`);
  }
  const got = runEach(withDefs(snippets));
  const [plainIn, plainOut, plainTest] = got;
  assert.match(plainIn, /^y=0 0\.000000%\ny=1 50\.000000%\ncomplete!\n\|[0-9a-f]{192}$/);
  assert.equal(plainIn, plainOut, 'the output lands where the input came from');
  assert.match(plainTest, /^\|[0-9a-f]{192}$/);
  assert.doesNotMatch(plainTest, /eeee/, 'test1 writes all 96 bytes');
  bufferForms.forEach(([name], i) => {
    assert.equal(got[3 * i], plainIn, `prefilter inbuff as ${name}`);
    assert.equal(got[3 * i + 1], plainOut, `prefilter obuff as ${name}`);
    assert.equal(got[3 * i + 2], plainTest, `test1 image as ${name}`);
  });
});

test('arguments beyond those a method reads are ignored', () => {
  const got = runEach(withDefs([
    `const o = new ArrayBuffer(96); ibl.prefilter(noiseImage(4, 2), 4, 2, 0.5, o); out('|' + hex(o));`,
    `const o = new ArrayBuffer(96); ibl.prefilter(noiseImage(4, 2), 4, 2, 0.5, o, 'x', 7, {}); out('|' + hex(o));`,
    `const a = new ArrayBuffer(96); ibl.test1(a, 4, 2); out('|' + hex(a));`,
    `const a = new ArrayBuffer(96); ibl.test1(a, 4, 2, 'extra', new ArrayBuffer(5)); out('|' + hex(a));`,
  ]));
  assert.equal(got[1], got[0]);
  assert.equal(got[3], got[2]);
  assert.match(got[0], /complete!\n\|/);
});

test('image sizes outside the supported range are refused before anything is touched', () => {
  const cases = [
    // [width, height, message]; 12 x width x height must stay below 2^31 and
    // width - 1, height - 1 must be exact as float.
    [65536, 65536, 'image size [65536 x 65536] not supported! 12 x width x height must be under 2^31 bytes\n'],
    [13378, 13378, 'image size [13378 x 13378] not supported! 12 x width x height must be under 2^31 bytes\n'],
    [178956971, 1, 'image size [178956971 x 1] not supported! 12 x width x height must be under 2^31 bytes\n'],
    [16777218, 1, 'image size [16777218 x 1] not supported! width - 1 and height - 1 must be exact as float\n'],
    [1, 16777218, 'image size [1 x 16777218] not supported! width - 1 and height - 1 must be exact as float\n'],
    [16777220, 2, 'image size [16777220 x 2] not supported! width - 1 and height - 1 must be exact as float\n'],
  ];
  const snippets = [];
  for (const [w, h] of cases) {
    snippets.push(`const a = filled(96, 0xee), o = filled(96, 0xee);
      ibl.prefilter(a, ${w}, ${h}, 0.5, o); out('|' + untouched(a, 0xee) + untouched(o, 0xee));`);
    snippets.push(`const a = filled(96, 0xee); ibl.test1(a, ${w}, ${h}); out('|' + untouched(a, 0xee));`);
  }
  const got = runEach(withDefs(snippets));
  cases.forEach(([w, h, message], i) => {
    assert.equal(got[2 * i], `${message}|truetrue`, `prefilter ${w} x ${h}`);
    assert.equal(got[2 * i + 1], `${message}|true`, `test1 ${w} x ${h}`);
  });
});

test('sizes at the edge of the range pass on to the ordinary checks', () => {
  const got = runEach([
    // 12 x 13377^2 = 2147329548 fits; width - 1 = 2^24 is exact.
    'ibl.prefilter(new ArrayBuffer(0), 13377, 13377, 0.5, new ArrayBuffer(0));',
    'ibl.prefilter(new ArrayBuffer(0), 16777217, 1, 0.5, new ArrayBuffer(0));',
    'ibl.test1(new ArrayBuffer(0), 16777217, 1);',
    // A dimension below 1 touches nothing: the plain 32-bit checks apply.
    'ibl.prefilter(new ArrayBuffer(0), -65536, -65536, 0.5, new ArrayBuffer(0));',
    'ibl.prefilter(new ArrayBuffer(0), -200000000, 1, 0.5, new ArrayBuffer(0));',
    'ibl.test1(new ArrayBuffer(0), -65536, -65536);',
  ]);
  assert.deepEqual(got, [
    'out buffer size [0] too small! should 2147329548 \n',
    'out buffer size [0] too small! should 201326604 \n',
    'image buffer size [0] too small! should 201326604\n',
    'complete!\n',
    'out buffer size [0] too small! should 1894967296 \n',
    '',
  ]);
});

// new ArrayBuffer(2^31) reserves zeroed pages that stay untouched here.
test('a buffer of 2^31 bytes is refused; 2^31 - 1 bytes are accepted', () => {
  const got = runEach(withDefs([
    `const big = new ArrayBuffer(2 ** 31); const o = filled(12, 0xee);
     ibl.prefilter(big, 1, 1, 0.5, o); out('|' + untouched(o, 0xee) + '\\n');
     ibl.prefilter(new ArrayBuffer(12), 1, 1, 0.5, big);
     ibl.test1(big, 1, 1);`,
    `const big = new ArrayBuffer(2 ** 31 - 1);
     ibl.test1(big, 4, 2); out('|' + new Float32Array(big, 0, 24).join(',') + '\\n');
     ibl.prefilter(new Float32Array(3).fill(2), 1, 1, 0.5, big); out('|' + new Float32Array(big, 0, 3).join(','));`,
  ]));
  assert.equal(got[0],
    'param 0 error: buffer too large! limit 2147483647 bytes\n|true\n' +
    'param 4 error: buffer too large! limit 2147483647 bytes\n' +
    'param 0 error: buffer too large! limit 2147483647 bytes\n');
  const v = Math.fround(0.2045753002166748);
  assert.equal(got[1],
    `|1,1,1,1,1,1,1,1,1,1,1,1,${v},${v},${v},0,0,0,0,0,0,0,0,0\n` +
    'y=0 0.000000%\ncomplete!\n|2,2,2');
});

test("the module's lines interleave in order with the script's own writes", () => {
  const r = runScript(`
    out('A\\n');
    ibl.prefilter(new ArrayBuffer(24), 1, 2, 0.5, new ArrayBuffer(24));
    out('B\\n');
    ibl.test1(new ArrayBuffer(1), 4, 2);
    out('C\\n');
    ibl.prefilter('x');
    out('D\\n');
  `);
  assert.equal(r.status, 0);
  assert.equal(r.stdout,
    'A\ny=0 0.000000%\ny=1 50.000000%\ncomplete!\n' +
    'B\nimage buffer size [1] too small! should 96\n' +
    'C\nparam 0 error, need ArrayBuffer\nD\n');
});

// Each progress line is printed and flushed as its row starts, not gathered
// until the end: a reader of the pipe sees the first line while the call is
// still running. The child is killed as soon as that line arrives, long
// before its 512 rows of 2048 texels could complete. (The host keeps its own stdout
// unbuffered; the core suite checks the flush itself on a buffered stream.)
test('progress reaches a pipe while the call is still running', async () => {
  const code = `const ibl = require(${JSON.stringify(root)});
    const w = 2048, h = 512;
    ibl.prefilter(new Float32Array(w * h * 3).fill(1), w, h, 0.5, new Float32Array(w * h * 3));`;
  const child = startNode(['-e', code], { stderr: 'inherit' });
  let seen = '';
  const result = await new Promise((resolve, reject) => {
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      if (seen.includes('\n')) child.kill('SIGKILL');
    });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal }));
  });
  assert.ok(seen.startsWith('y=0 0.000000%\n'), seen.slice(0, 80));
  assert.ok(!seen.includes('complete!'), 'the call had not finished when the first line arrived');
  assert.equal(result.signal, 'SIGKILL');
});
