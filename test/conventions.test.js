'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { runEach } = require('./helpers/child');

test('the exports are the six functions in registration order', () => {
  const [keys] = runEach([`out(JSON.stringify(Object.keys(require(${JSON.stringify(require.resolve('../build/Release/addon.node'))}))))`]);
  assert.deepEqual(JSON.parse(keys), ['prefilter', 'prefilterDiff', 'nextlevel', 'getCubmap', 'calcSH9', 'test1']);
});
