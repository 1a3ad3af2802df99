#!/usr/bin/env node
// What native.gyp needs to know of the OpenEXR library, from pkg-config:
//   node scripts/openexr.js found     1 when the library (3.x) is there, else 0
//   node scripts/openexr.js cflags    its compiler flags (include folders)
//   node scripts/openexr.js libs      its linker flags
// LATLONG_IBL_NO_OPENEXR=1 makes the build act as if it were absent (no
// exr.node; .exr files are read with three's decoder), so that a machine
// with the library can build and test the package as one without it.
'use strict';
const { spawnSync } = require('node:child_process');

const what = process.argv[2];
const absent = /^(1|true|yes)$/i.test(process.env.LATLONG_IBL_NO_OPENEXR || '');
function pkgConfig(...args) {
  if (absent) return null;
  const r = spawnSync('pkg-config', [...args, 'OpenEXR'], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}
const version = pkgConfig('--modversion');
const found = version !== null && /^3\./.test(version);
if (what === 'found') process.stdout.write(found ? '1' : '0');
else if (what === 'cflags') process.stdout.write(found ? pkgConfig('--cflags') : '');
else if (what === 'libs') process.stdout.write(found ? pkgConfig('--libs') : '');
else {
  process.stderr.write('usage: node scripts/openexr.js found|cflags|libs\n');
  process.exit(2);
}
