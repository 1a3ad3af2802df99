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

// Warm-up first: the module starts its worker threads on its first threaded
// call (a one-time cost of about a millisecond per process), and idle CPUs
// take a while to come up to speed. Quick calls are repeated untimed for
// 100 ms, then timed within the budget and their median kept; a slow call
// (a quarter of the budget or more) is timed once, by its first run, where
// starting the threads is lost in the noise.
function timed() {
  if (before) before();
  const start = process.hrtime.bigint();
  call(mod);
  return Number(process.hrtime.bigint() - start) / 1e6;
}
const first = timed();
const times = [];
let spent = first;
if (first >= budget / 4) {
  times.push(first);
} else {
  for (let warm = first; warm < 100; ) warm += timed();
}
while (times.length < 41 && (times.length === 0 || spent + times[0] <= budget)) {
  const ms = timed();
  times.push(ms);
  spent += ms;
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
const maxRssKb = process.resourceUsage().maxRSS;
fs.writeSync(3, JSON.stringify({ ms: median, runs: times.length, maxRssKb }) + '\n');
