#!/usr/bin/env node
// Builds the libFuzzer targets (fuzz/*_fuzz.cpp, clang with ASan and UBSan)
// and runs each of them.
//   node scripts/fuzz.js              bounded run, a few seconds per target
//   node scripts/fuzz.js --long       1,000,000 executions per target
//   options: --runs=N, --seconds=N, --jobs=N (targets at once, at most 4),
//            and target names (prefilter, diffuse, ...) to run only those.
// The corpus grows in build-fuzz/corpus/<target> and is kept between runs;
// inputs that fail are saved in build-fuzz/artifacts/.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const dir = path.join(root, 'build-fuzz');

const options = { long: false, runs: 0, seconds: 4, jobs: 0, only: [] };
for (const arg of process.argv.slice(2)) {
  let m;
  if (arg === '--long') options.long = true;
  else if ((m = /^--runs=(\d+)$/.exec(arg))) options.runs = Number(m[1]);
  else if ((m = /^--seconds=(\d+)$/.exec(arg))) options.seconds = Number(m[1]);
  else if ((m = /^--jobs=(\d+)$/.exec(arg))) options.jobs = Number(m[1]);
  else if (/^[a-z0-9]+$/.test(arg)) options.only.push(arg);
  else {
    console.error(`fuzz: unknown option ${arg}`);
    process.exit(2);
  }
}
if (options.long && options.runs === 0) options.runs = 1000000;
const cpus = os.availableParallelism();
const jobs = Math.max(1, Math.min(options.jobs || (options.runs ? 4 : 2), 4, cpus));

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

run('cmake', ['-S', root, '-B', dir, '-DCMAKE_CXX_COMPILER=clang++', '-DIBL_FUZZ=ON',
  '-DCMAKE_BUILD_TYPE=RelWithDebInfo']);
run('cmake', ['--build', dir, '-j', String(Math.max(2, Math.min(cpus, 4)))]);

const sources = fs.readdirSync(path.join(root, 'fuzz'))
  .filter((f) => f.endsWith('_fuzz.cpp'))
  .map((f) => f.slice(0, -'_fuzz.cpp'.length))
  .filter((t) => options.only.length === 0 || options.only.includes(t))
  .sort();
// A target the build left out (exrread, without the OpenEXR library) is
// named as skipped.
const targets = sources.filter((t) => fs.existsSync(path.join(dir, `${t}_fuzz`)));
for (const t of sources.filter((s) => !targets.includes(s))) console.log(`fuzz ${t}: skipped, not built (no OpenEXR library)`);
if (targets.length === 0) {
  console.error('fuzz: no such target');
  process.exit(2);
}
fs.mkdirSync(path.join(dir, 'artifacts'), { recursive: true });

function fuzzOne(target) {
  return new Promise((resolve) => {
    const corpus = path.join(dir, 'corpus', target);
    fs.mkdirSync(corpus, { recursive: true });
    const args = [
      corpus,
      `-artifact_prefix=${path.join(dir, 'artifacts', `${target}-`)}`,
      '-timeout=30',
      '-rss_limit_mb=2048',
      '-print_final_stats=1',
      options.runs ? `-runs=${options.runs}` : `-max_total_time=${options.seconds}`,
    ];
    const started = Date.now();
    // Unless LATLONG_IBL_THREADS says otherwise, a long run gives each target
    // one thread (the targets share the CPUs) and a bounded run two, so that
    // the threaded paths are fuzzed too.
    const threads = options.runs ? '1' : '2';
    const child = spawn(path.join(dir, `${target}_fuzz`), args, {
      cwd: dir,
      env: { LATLONG_IBL_THREADS: threads, ...process.env },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let log = '';
    child.stderr.on('data', (d) => {
      log += d;
      if (log.length > 1 << 20) log = log.slice(-(1 << 19));
    });
    child.on('close', (code, signal) => {
      const seconds = (Date.now() - started) / 1000;
      const execs = /stat::number_of_executed_units:\s*(\d+)/.exec(log);
      const ok = code === 0;
      resolve({ target, ok, code: code ?? signal, seconds, execs: execs ? Number(execs[1]) : 0, log });
    });
  });
}

(async () => {
  const queue = [...targets];
  const results = [];
  await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    while (queue.length) {
      const r = await fuzzOne(queue.shift());
      results.push(r);
      console.log(`fuzz ${r.target}: ${r.ok ? 'ok' : `FAILED (${r.code})`}, ${r.execs} executions in ${r.seconds.toFixed(0)} s`);
      if (!r.ok) {
        const lines = r.log.split('\n');
        const from = lines.findIndex((l) => /ERROR|runtime error|deadly signal|changed outside/.test(l));
        console.log(lines.slice(Math.max(0, from), from + 40).join('\n'));
      }
    }
  }));
  process.exit(results.every((r) => r.ok) ? 0 : 1);
})();
