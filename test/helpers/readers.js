'use strict';
// Reading files with the bake's readers (lib/decode.js) in a child process,
// for the reader tests: decodeInChild(files) reads each in turn and returns
// { results, maxRssKb }, a result per file, { width, height, notes,
// details, ms } with the pixels saved beside the file (pixelsOf(file)
// reads them back), or { kind, message, ms } for a refusal; and the child's
// peak resident memory. expectRefusals(dir, extension, cases) writes each
// case [name, bytes, kind, message] as a file and checks that it is
// refused with that kind, in one line matching the message; it returns the
// child's peak memory.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { runScript, root } = require('./child');

function decodeInChild(files, { timeoutMs = 60000 } = {}) {
  const r = runScript(`
const { decodeFile } = require(${JSON.stringify(path.join(root, 'lib', 'decode.js'))});
(async () => {
  const results = [];
  for (const file of ${JSON.stringify(files)}) {
    const start = Date.now();
    try {
      const img = await decodeFile(file);
      fs.writeFileSync(file + '.f32', Buffer.from(img.pixels.buffer, img.pixels.byteOffset, img.pixels.byteLength));
      results.push({ width: img.width, height: img.height, notes: img.notes, details: img.details, ms: Date.now() - start });
    } catch (err) {
      results.push({ kind: err.kind, message: err.message, ms: Date.now() - start });
    }
  }
  fs.writeSync(1, JSON.stringify({ results, maxRssKb: process.resourceUsage().maxRSS }));
})();`, { timeout: timeoutMs });
  assert.equal(r.status, 0, `decoding child failed (${r.status ?? r.signal}): ${r.stderr}`);
  return JSON.parse(r.stdout);
}

function pixelsOf(file) {
  const b = fs.readFileSync(`${file}.f32`);
  return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
}

function expectRefusals(dir, extension, cases) {
  const files = cases.map(([name, bytes]) => {
    const file = path.join(dir, `${name}${extension}`);
    fs.writeFileSync(file, bytes);
    return file;
  });
  const { results, maxRssKb } = decodeInChild(files);
  cases.forEach(([name, , kind, message], k) => {
    assert.equal(results[k].kind, kind, `${name}: ${results[k].message}`);
    assert.match(results[k].message, message, name);
    assert.doesNotMatch(results[k].message, /\n/, name);
  });
  return maxRssKb;
}

module.exports = { decodeInChild, pixelsOf, expectRefusals };
