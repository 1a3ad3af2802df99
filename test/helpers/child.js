'use strict';
// The one child-process harness of the tests. Module calls run in child
// processes so that printed lines can be compared exactly and a crash is seen
// as a failed exit, not a dead test runner; the command line tool and the
// hostile-call runner are started through the same functions.
const { spawn, spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const MARK = '\u0001--call-done--\u0001\n';

const prelude = `
const ibl = require(${JSON.stringify(root)});
const reference = require(${JSON.stringify(path.join(root, 'lib', 'native.js'))}).load('reference');
const fs = require('node:fs');
const out = (text) => fs.writeSync(1, String(text));
`;

// Runs node with `args` and waits for it, killing it after `timeout`
// milliseconds when given. `env` replaces the environment (the default is
// this process's). Returns { stdout, stderr, status, signal }.
function runNode(args, { cwd, env = process.env, timeout } = {}) {
  const r = spawnSync(process.execPath, args, {
    cwd,
    encoding: 'utf8',
    env,
    timeout,
    killSignal: 'SIGKILL',
    maxBuffer: 256 * 1024 * 1024,
  });
  return { stdout: r.stdout, stderr: r.stderr, status: r.status, signal: r.signal };
}

// Starts node with `args`, standard input closed and standard output piped;
// standard error is piped too unless `stderr` says otherwise ('inherit').
// Returns the ChildProcess for the caller to read or kill.
function startNode(args, { cwd, env = process.env, stderr = 'pipe' } = {}) {
  return spawn(process.execPath, args, { cwd, env, stdio: ['ignore', 'pipe', stderr] });
}

// startNode, with the outputs collected: resolves to
// { stdout, stderr, status, signal } when the child has closed them.
function collectNode(args, options) {
  return new Promise((resolve) => {
    const child = startNode(args, options);
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    child.on('close', (status, signal) => resolve({ stdout, stderr, status, signal }));
  });
}

// Runs `code` (a script body with `ibl`, `reference` and `out` in scope) in
// a fresh node process. Returns { stdout, stderr, status, signal }.
function runScript(code, { env, timeout } = {}) {
  return runNode(['-e', prelude + code], { env: { ...process.env, ...env }, timeout });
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

module.exports = { runNode, startNode, collectNode, runScript, runEach, root };
