'use strict';
// lib/input-file.js, how a bake opens and reads its input: once, without
// waiting on a named pipe, checked to be a regular file on the descriptor
// it then reads, up to the size it had when it was opened. The bytes are
// checked against what the test wrote; the command line's refusals of
// pipes and devices are in failures.test.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { openInput, readInput } = require('../../lib/input-file');
const { tempDir } = require('../helpers/bake');

test('the input is read through the descriptor opened first, up to the size it had then', (t) => {
  const dir = tempDir(t);
  const file = path.join(dir, 'in.hdr');
  const first = Buffer.from('#?RADIANCE\nfirst version\n');
  const cases = [
    ['grown', () => fs.appendFileSync(file, 'x'.repeat(100000)), first],
    ['replaced', () => { fs.writeFileSync(`${file}.new`, 'another file'); fs.renameSync(`${file}.new`, file); }, first],
    ['cut short', () => fs.truncateSync(file, 5), first.subarray(0, 5)],
  ];
  for (const [what, change, want] of cases) {
    fs.writeFileSync(file, first);
    const opened = openInput(file);
    assert.equal(opened.size, first.length);
    change();
    assert.deepEqual(readInput(opened), want, what);
    assert.equal(opened.fd, null, `${what}: the descriptor is closed`);
  }
  assert.deepEqual(readInput(file), fs.readFileSync(file), 'a path is opened and read the same way');
});

test('anything but a regular file is refused when it is opened, without waiting', { skip: process.platform === 'win32' }, (t) => {
  const dir = tempDir(t);
  const fifo = path.join(dir, 'pipe.hdr');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  fs.symlinkSync(fifo, path.join(dir, 'link-to-pipe.hdr'));
  const cases = [
    [fifo, /it is a named pipe, not a regular file/],
    [path.join(dir, 'link-to-pipe.hdr'), /it is a named pipe, not a regular file/],
    [dir, /it is a folder, not a file/],
    ['/dev/null', /it is a character device, not a regular file/],
    [path.join(dir, 'missing.hdr'), /no such file/],
  ];
  for (const [file, message] of cases) {
    assert.throws(() => openInput(file), (e) => e.kind === 'input' && e.exitCode === 3 && message.test(e.message), file);
  }
});
