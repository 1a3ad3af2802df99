#!/usr/bin/env node
// npm run prebuild: the prebuilt package of the running platform,
// @latlong-ibl/<platform>, in prebuilds/<platform>/, ready for npm pack or
// npm publish. It builds the native modules from source (after `npm ci` in
// a clean checkout), then lays out the package: the name, version and
// description from npm/<platform>/package.json, os, cpu and libc from
// lib/platforms.js, the modules, and their list in package.json's
// `binaries`, which lib/native.js reads: each module's file, the Node ABI
// of the six functions' module (also in its file name, addon.abi<N>.node),
// and the shared libraries each one needs.
//
//   node scripts/prebuild.js [--no-rebuild] [--out DIR]
// --no-rebuild  package the modules already in build/Release/
// --out DIR     write DIR/<platform>/ (default prebuilds/)
//
// A six functions' module built by another Node version (another ABI) that
// is already in the folder stays, so that runs under several Node versions
// fill one package; everything else is replaced. On a platform that no
// release publishes (no npm/<platform>/package.json) it builds and says so.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const platforms = require('../lib/platforms');
const native = require('../lib/native');
const { build } = require('./build');

const root = path.join(__dirname, '..');
const main = require('../package.json');

// A module's file in the package: the six functions' module says its ABI.
const fileName = (module, abi) => (native.MODULES[module].abi ? `${module}.abi${abi}.node` : `${module}.node`);

function fail(reason) {
  console.error(`prebuild: ${reason}`);
  process.exit(1);
}

// The shared libraries a binary needs and the newest symbol versions it
// asks of them (GLIBC_2.34, GLIBCXX_3.4.30, ...), as readelf shows them;
// null where readelf is not there (it comes with the compiler's binutils).
function linkInfo(file) {
  const r = spawnSync('readelf', ['--dynamic', '--version-info', '--wide', file], { encoding: 'utf8' });
  if (r.status !== 0) return null;
  const needs = [...r.stdout.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  const later = (a, b) => {
    for (let i = 0; i < Math.max(a.length, b.length); ++i) {
      if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) > (b[i] || 0);
    }
    return false;
  };
  const newest = {};
  for (const [, family, version] of r.stdout.matchAll(/Name: ([A-Z]+)_(\d+(?:\.\d+)*)/g)) {
    const parts = version.split('.').map(Number);
    if (!newest[family] || later(parts, newest[family])) newest[family] = parts;
  }
  return { needs, symbolVersions: Object.entries(newest).map(([family, parts]) => `${family}_${parts.join('.')}`).sort() };
}

function readme(name, platform, binaries) {
  const lines = binaries.map((b) => {
    const what = native.MODULES[b.module].what;
    const abi = b.abi ? ` for Node ABI ${b.abi}${b.node ? ` (built with Node ${b.node})` : ''}` : ', on Node-API (any Node from 20 on)';
    const needs = b.needs ? `; needs ${b.needs.join(', ')}${b.symbolVersions.length ? ` (symbol versions up to ${b.symbolVersions.join(', ')})` : ''}` : '';
    return `- \`${b.file}\`: the ${what}${abi}${needs}`;
  });
  const exr = binaries.some((b) => b.module === 'exr')
    ? '\nThe OpenEXR reader links the system OpenEXR library dynamically: it loads only where that library is installed (Debian: `libopenexr-3-1-30`); elsewhere `.exr` files are read by the JavaScript decoder.\n'
    : '';
  return `# ${name}

The native modules of latlong-ibl ${main.version}, built for ${platform.os} on ${platform.cpu}${platform.libc ? ` with ${platform.libc}` : ''}.
latlong-ibl installs this package as an optional dependency where it fits
and loads its modules from here; it is of no use on its own.

${lines.join('\n')}
${exr}`;
}

function prebuild({ rebuild = true, out = path.join(root, 'prebuilds') } = {}) {
  // npm runs this script before `npm run build` too: the build comes first,
  // and a platform that no release publishes yet still gets it.
  if (rebuild) {
    const status = build([]);
    if (status !== 0) process.exit(status);
  }
  const key = platforms.currentKey();
  const templateFile = key && path.join(root, 'npm', key, 'package.json');
  if (!key || !fs.existsSync(templateFile)) {
    console.log(`prebuild: no prebuilt package is laid out for ${key || `${process.platform}-${process.arch}`}: ` +
      `${key ? `npm/${key}/package.json` : 'a row in lib/platforms.js'} is missing (docs/install.md, adding a platform)`);
    return;
  }
  const platform = platforms.PLATFORMS[key];
  const name = platforms.packageName(key);
  const template = JSON.parse(fs.readFileSync(templateFile, 'utf8'));
  if (template.name !== name || template.version !== main.version || (main.optionalDependencies || {})[name] !== main.version) {
    fail(`npm/${key}/package.json (${template.name} ${template.version}) and package.json's optionalDependencies ` +
      `must name ${name} at ${main.version}, this version`);
  }
  const release = path.join(root, 'build', 'Release');
  const abi = native.builtAbi();
  if (!abi) fail('build/config.gypi does not say which Node ABI the build is for: run without --no-rebuild');

  const dir = path.join(out, key);
  let kept = [];
  if (fs.existsSync(path.join(dir, 'package.json'))) {
    const old = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
    if (old.version === main.version) {
      kept = (old.binaries || []).filter((b) => b.module === 'addon' && b.abi !== abi && fs.existsSync(path.join(dir, b.file)));
    }
  }
  for (const file of fs.existsSync(dir) ? fs.readdirSync(dir) : []) {
    if (!kept.some((b) => b.file === file)) fs.rmSync(path.join(dir, file), { recursive: true, force: true });
  }
  fs.mkdirSync(dir, { recursive: true });

  const binaries = [...kept];
  for (const [module, { abi: tied, prebuilt }] of Object.entries(native.MODULES)) {
    if (!prebuilt) continue;
    const source = path.join(release, `${module}.node`);
    if (!fs.existsSync(source)) {
      // The OpenEXR reader is built only where the system library is found.
      if (module === 'exr') continue;
      fail(`build/Release/${module}.node is missing: run without --no-rebuild`);
    }
    const file = fileName(module, abi);
    fs.copyFileSync(source, path.join(dir, file));
    const entry = { module, file };
    // The Node that built it, where that is this one (--no-rebuild may pack
    // the build of another).
    if (tied) Object.assign(entry, { abi, ...(abi === Number(process.versions.modules) ? { node: process.version } : {}) });
    Object.assign(entry, linkInfo(source) || {});
    binaries.push(entry);
  }
  binaries.sort((a, b) => a.module.localeCompare(b.module) || (a.abi || 0) - (b.abi || 0));

  const manifest = {
    ...template,
    os: [platform.os],
    cpu: [platform.cpu],
    ...(platform.libc ? { libc: [platform.libc] } : {}),
    files: ['*.node', 'README.md'],
    binaries,
  };
  fs.writeFileSync(path.join(dir, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  fs.writeFileSync(path.join(dir, 'README.md'), readme(name, platform, binaries));
  const shown = path.relative(process.cwd(), dir);
  console.log(`prebuild: ${shown.startsWith('..') ? dir : shown}: ${name} ${main.version} with ${binaries.map((b) => b.file).join(', ')}`);
  return dir;
}

const { values } = parseArgs({ options: { 'no-rebuild': { type: 'boolean' }, out: { type: 'string' } } });
prebuild({ rebuild: !values['no-rebuild'], out: values.out ? path.resolve(values.out) : undefined });
