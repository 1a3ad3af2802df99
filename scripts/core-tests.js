#!/usr/bin/env node
// Configures, builds and runs the C++ core tests (CMake + GoogleTest + CTest).
// Usage: node scripts/core-tests.js [build type]   (default Release)
'use strict';
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildType = process.argv[2] || 'Release';
const dir = path.join(root, `build-core-${buildType.toLowerCase()}`);
const jobs = String(Math.max(2, Math.min(os.availableParallelism(), 8)));

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

run('cmake', ['-S', root, '-B', dir, `-DCMAKE_BUILD_TYPE=${buildType}`]);
run('cmake', ['--build', dir, '-j', jobs]);
run('ctest', ['--test-dir', dir, '--output-on-failure', '-j', jobs]);
