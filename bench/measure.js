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

// Quick calls are repeated within the time budget and their median is kept;
// a slow call runs once.
const times = [];
let spent = 0;
while (times.length < 15 && (times.length === 0 || spent + times[0] <= budget)) {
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
