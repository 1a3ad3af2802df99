'use strict';
// Process trees read from /proc (Linux): the tests learn the ids of the
// processes a command started and then watch those ids, never names.
const fs = require('node:fs');

// Children of `pid`, from every thread's children list.
function childrenOf(pid) {
  let tasks;
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  const out = [];
  for (const task of tasks) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    } catch {
      // the thread ended
    }
  }
  return out;
}

function descendantsOf(pid) {
  const out = [];
  const queue = childrenOf(pid);
  while (queue.length) {
    const p = queue.shift();
    out.push(p);
    queue.push(...childrenOf(p));
  }
  return out;
}

// Start time of a process in clock ticks since boot (field 22 of stat), or
// null when it is gone or a zombie. Comparing start times tells a process
// from a later one that got the same id.
function startTime(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  if (fields[0] === 'Z' || fields[0] === 'X') return null;
  return fields[19];
}

function executableOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
  } catch {
    return '';
  }
}

// A snapshot of processes to watch: [{ pid, start }].
function snapshot(pids) {
  return pids.map((pid) => ({ pid, start: startTime(pid) })).filter((p) => p.start !== null);
}

const alive = (watched) => watched.filter((p) => startTime(p.pid) === p.start);

// Resolves with the milliseconds until none of `watched` runs, or with
// null after `timeoutMs`.
async function waitGone(watched, timeoutMs) {
  const t0 = Date.now();
  while (Date.now() - t0 < timeoutMs) {
    if (alive(watched).length === 0) return Date.now() - t0;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return alive(watched).length === 0 ? Date.now() - t0 : null;
}

module.exports = { childrenOf, descendantsOf, startTime, executableOf, commandOf, snapshot, alive, waitGone };
