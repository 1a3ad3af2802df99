'use strict';
// Runs module calls in child processes so that printed lines can be compared
// exactly and a crash is seen as a failed exit, not a dead test runner.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const MARK = '\u0001--call-done--\u0001\n';

const prelude = `
const ibl = require(${JSON.stringify(root)});
const reference = require(${JSON.stringify(path.join(root, 'build', 'Release', 'reference.node'))});
const fs = require('node:fs');
const out = (text) => fs.writeSync(1, String(text));
`;

// Runs `code` (a script body with `ibl`, `reference` and `out` in scope) in
// a fresh node process. Returns { stdout, stderr, status, signal }.
function runScript(code, { env } = {}) {
  const r = spawnSync(process.execPath, ['-e', prelude + code], {
    encoding: 'utf8',
    env: { ...process.env, ...env },
    maxBuffer: 256 * 1024 * 1024,
  });
  return { stdout: r.stdout, stderr: r.stderr, status: r.status, signal: r.signal };
}

// Runs several snippets in one child, returning the standard output of each
// one separately. Throws if the child does not exit cleanly.
function runEach(snippets, options) {
  const body = snippets.map((s) => `{ ${s}\n}\nout(${JSON.stringify(MARK)});`).join('\n');
  const r = runScript(body, options);
  if (r.status !== 0) {
    throw new Error(`child exited with ${r.status ?? r.signal}: ${r.stderr}`);
  }
  const parts = r.stdout.split(MARK);
  parts.pop();
  return parts;
}

module.exports = { runScript, runEach, root };
