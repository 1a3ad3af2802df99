'use strict';
// One measurement in a process of its own, so that its peak memory is its
// own: node bench/measure.js <module file> <case index> <budget ms>.
// Standard output (the module's progress lines) is not read; the result goes
// to file descriptor 3 as one JSON line.
const fs = require('node:fs');
const { cases } = require('./cases.js');

const [modulePath, index, budgetText] = process.argv.slice(2);
const budget = Number(budgetText);
const mod = require(modulePath);
const setup = cases[Number(index)].setup();
const { before, call } = typeof setup === 'function' ? { before: null, call: setup } : setup;

// The first call is a warm-up: the module starts its worker threads on its
// first threaded call, a one-time cost of about a millisecond per process.
// Quick calls are then repeated within the time budget and their median is
// kept; a slow call (a quarter of the budget or more) is timed once, by its
// warm-up, where starting the threads is lost in the noise.
if (before) before();
const warmStart = process.hrtime.bigint();
call(mod);
const warmMs = Number(process.hrtime.bigint() - warmStart) / 1e6;
const times = [];
let spent = warmMs;
if (warmMs >= budget / 4) times.push(warmMs);
while (times.length < 41 && (times.length === 0 || spent + times[0] <= budget)) {
  if (before) before();
  const start = process.hrtime.bigint();
  call(mod);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  times.push(ms);
  spent += ms;
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
const maxRssKb = process.resourceUsage().maxRSS;
fs.writeSync(3, JSON.stringify({ ms: median, runs: times.length, maxRssKb }) + '\n');
