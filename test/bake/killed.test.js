'use strict';
// A bake killed outright (SIGKILL: a CI timeout, the out-of-memory killer)
// cannot stop its own children; they must notice and stop by themselves.
// Processes are followed by the ids learned from /proc while they run (the
// parent id of each), never looked up by name.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { tempDir, startCli } = require('../helpers/bake');
const { startTime } = require('../../lib/lifeline');

const linux = fs.existsSync('/proc/self/stat');

// State and parent id of every process: { pid: { state, ppid } }.
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'latin1');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), { state, ppid: Number(ppid) });
    } catch {
      // ended while the table was read
    }
  }
  return table;
}

// The processes started, directly or not, by `pid`, with their start times.
function descendants(pid) {
  const table = processTable();
  const found = [];
  const walk = (parent) => {
    for (const [child, { ppid }] of table) {
      if (ppid === parent) { found.push({ pid: child, started: startTime(child) }); walk(child); }
    }
  };
  walk(pid);
  return found;
}

// Still running: there, not a zombie, and the same process (not a later one given its id).
function running({ pid, started }) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
    const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
    return state !== 'Z' && state !== 'X' && startTime(pid) === started;
  } catch {
    return false;
  }
}

async function until(condition, ms) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > ms) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return true;
}

// Kills `victim` with SIGKILL and returns how long `processes` took to go,
// or null if one still runs after 3 s (they should go within one; the rest
// is room for a busy machine).
async function killAndWatch(victim, processes) {
  const killed = Date.now();
  victim.kill('SIGKILL');
  const gone = await until(() => processes.every((p) => !running(p)), 3000);
  return gone ? Date.now() - killed : null;
}

test('a bake killed with SIGKILL leaves no process of its own running, between module calls or during a long one', { skip: !linux && 'needs /proc' }, async (t) => {
  const dir = tempDir(t);
  const learned = [];
  t.after(() => { for (const p of learned) if (running(p)) process.kill(p.pid, 'SIGKILL'); });
  // An 8k pattern: with the seed kernels its chain runs for a minute on
  // many cores, level 1 in one synchronous call of the module.
  const cases = [
    // when to kill: after this step has been reported done, and a moment more
    ['between module calls, while level 0 is written', /render test pattern/, 0, []],
    ['during the long prefilter of level 1', /specular 1\//, 300, ['--kernels', 'seed']],
  ];
  for (const [label, after, delay, kernels] of cases) {
    const bake = startCli(['bake', '--size', '8192x4096', '-o', path.join(dir, 'ibl'), ...kernels]);
    let stderr = '';
    bake.stderr.on('data', (chunk) => { stderr += chunk; });
    const closed = new Promise((resolve) => bake.on('close', resolve));
    assert.ok(await until(() => after.test(stderr), 60000), `${label}: the bake reached its step (${stderr})`);
    await new Promise((resolve) => setTimeout(resolve, delay));
    const processes = descendants(bake.pid);
    learned.push(...processes);
    assert.ok(processes.length >= 1 && processes.every(running), `${label}: the bake has started its engine`);
    const ms = await killAndWatch(bake, processes);
    await closed;
    assert.notEqual(ms, null, `${label}: processes ${processes.map((p) => p.pid).join(', ')} still run 3 s after the bake was killed`);
    t.diagnostic(`${label}: every process of the bake gone ${ms} ms after SIGKILL`);
  }
});

test('a watchdog kills a guarded program and its process group when its owner dies, and leaves it alone once released', { skip: !linux && 'needs /proc' }, async (t) => {
  // The owner starts a program in its own process group (as a browser is
  // started), which starts a child of its own; the owner guards the group,
  // prints the ids and, when told to release, releases and says so.
  const owner = `
const { spawn } = require('node:child_process');
const { guard } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'lifeline.js'))});
const program = spawn(process.execPath, ['-e', "require('node:child_process').spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' }); setInterval(() => {}, 1000)"], { detached: true, stdio: 'ignore' });
const tie = guard(program.pid, { group: true });
console.log(JSON.stringify({ program: program.pid, watchdog: tie.pid }));
process.stdin.on('data', () => { tie.release(); console.log('released'); });
setInterval(() => {}, 1000);
`;
  const started = [];
  t.after(() => { for (const p of started) if (running(p)) process.kill(p.pid, 'SIGKILL'); });
  const start = async () => {
    const child = spawn(process.execPath, ['-e', owner], { stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    assert.ok(await until(() => out.includes('\n'), 10000), 'the owner started');
    const ids = JSON.parse(out.split('\n')[0]);
    assert.ok(await until(() => descendants(ids.program).length === 1, 5000), 'the program has started its child');
    const processes = [ids.program, ids.watchdog, ...descendants(ids.program).map((p) => p.pid)]
      .map((pid) => ({ pid, started: startTime(pid) }));
    started.push(...processes);
    assert.ok(processes.every(running));
    return { child, processes, output: () => out };
  };

  const killed = await start();
  const ms = await killAndWatch(killed.child, killed.processes);
  assert.notEqual(ms, null, 'the guarded program, its child and the watchdog are gone');
  t.diagnostic(`guarded program gone ${ms} ms after its owner's SIGKILL`);

  const released = await start();
  released.child.stdin.write('release\n');
  assert.ok(await until(() => released.output().includes('released'), 5000));
  await until(() => !running(released.processes[1]), 5000);
  released.child.kill('SIGKILL');
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(running(released.processes[0]) && running(released.processes[2]), 'a released program outlives its owner');
  assert.ok(!running(released.processes[1]), 'the watchdog has gone');
});
