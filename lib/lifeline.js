'use strict';
// Ties the processes a command starts to the life of the process that
// started them, however that one ends: SIGKILL and the out-of-memory killer
// give it no chance to stop its children itself. What outlives every death
// is the kernel's bookkeeping of open files: when a process dies, the ends
// of the pipes it held are closed, and a child reading the other end sees
// end-of-file at once.
//
//   spawnTied(command, args, options)  starts a child whose standard input is
//       a pipe this process holds open and never writes to.
//   watchParent(onGone)                in a Node.js child started so, calls
//       onGone (by default: kill this process outright) when that pipe ends.
//   runOnWorker(file, workerData)      in such a child, runs `file` on a
//       worker thread while the main thread watches the pipe, so that a long
//       synchronous call on the worker cannot keep the process alive after
//       its parent died. A worker that has finished may post { exit: code }:
//       the process then ends with that code at once, without waiting for
//       the worker's own teardown (its heap, the native storage it held).
//   guard(pid, { group })              for a program that cannot watch a pipe
//       (a browser), starts a watchdog process tied to this one that kills
//       the program (or its whole process group) when this process dies;
//       call release() on the result once the program has been closed.
const fs = require('node:fs');
const { spawn } = require('node:child_process');

function killSelf() {
  process.kill(process.pid, 'SIGKILL');
}

function spawnTied(command, args, options = {}) {
  const stdio = Array.isArray(options.stdio) ? [...options.stdio] : [options.stdio || 'pipe', 'pipe', 'pipe'];
  stdio[0] = 'pipe';
  const child = spawn(command, args, { ...options, stdio });
  // Nothing is ever written; a write error after the child's end is of no interest.
  child.stdin.on('error', () => {});
  return child;
}

// Returns a function that stops watching (so that the process can end).
// Standard input that is not a pipe (a terminal, a file, /dev/null) is not
// watched: it says nothing about the parent.
function watchParent(onGone = killSelf) {
  let stat;
  try {
    stat = fs.fstatSync(0);
  } catch {
    return () => {};
  }
  if (!stat.isFIFO() && !stat.isSocket()) return () => {};
  const stdin = process.stdin;
  let watching = true;
  const gone = () => {
    if (!watching) return;
    watching = false;
    onGone();
  };
  stdin.on('data', () => {});
  stdin.on('end', gone);
  stdin.on('close', gone);
  stdin.on('error', gone);
  return () => {
    watching = false;
    stdin.destroy();
  };
}

// Whether watchParent() would watch standard input (a pipe or socket).
function watchesStandardInput() {
  try {
    const stat = fs.fstatSync(0);
    return stat.isFIFO() || stat.isSocket();
  } catch {
    return false;
  }
}

function runOnWorker(file, workerData) {
  const { Worker } = require('node:worker_threads');
  const stop = watchParent();
  const worker = new Worker(file, { workerData });
  worker.on('error', (err) => {
    process.stderr.write(`${(err && err.stack) || err}\n`);
    process.exitCode = 1;
  });
  worker.on('message', (message) => {
    if (message && Number.isInteger(message.exit)) {
      stop();
      process.exit(process.exitCode || message.exit);
    }
  });
  worker.on('exit', (code) => {
    if (!process.exitCode) process.exitCode = code;
    stop();
  });
  return worker;
}

// When the process started, in clock ticks since boot (Linux), or null
// where that cannot be read: a process id that is used again by a later
// process then shows a different start.
function startTime(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] || null;
  } catch {
    return null;
  }
}

function exists(target) {
  try {
    process.kill(target, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function guard(pid, { group = false } = {}) {
  const watchdog = spawnTied(process.execPath, [__filename, 'watchdog', String(pid), group ? 'group' : 'process'], {
    stdio: ['pipe', 'ignore', 'ignore'],
    // Its own session: a Ctrl-C on the terminal does not reach it, so it
    // stays until this process is gone.
    detached: true,
  });
  watchdog.unref();
  watchdog.stdin.unref();
  return {
    pid: watchdog.pid,
    release() {
      try { watchdog.kill('SIGKILL'); } catch { /* already gone */ }
    },
  };
}

function watchdogMain([pidText, mode]) {
  const pid = Number(pidText);
  const target = mode === 'group' ? -pid : pid;
  const started = startTime(pid);
  // The same process (for a group: any of its members) is still there.
  const present = () => (mode === 'group' ? exists(target) : exists(pid) && startTime(pid) === started);
  watchParent(() => {
    if (present()) {
      try { process.kill(target, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
    process.exit(0);
  });
  // Ends by itself once the program has gone, so that a process id given
  // to another program later is never hit.
  setInterval(() => { if (!present()) process.exit(0); }, 250);
}

if (require.main === module && process.argv[2] === 'watchdog') watchdogMain(process.argv.slice(3));

module.exports = { spawnTied, watchParent, watchesStandardInput, runOnWorker, guard, startTime, exists };
