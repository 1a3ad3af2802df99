'use strict';
// scripts/prebuild.js, run on this checkout's build (--no-rebuild) into a
// temporary folder: the package's fields come from npm/<platform>/ and
// lib/platforms.js, its files are build/Release's byte for byte, the six
// functions' module is named for the ABI build/config.gypi records, and a
// second run keeps the six functions' module of another Node ABI (a release
// built under several Node versions) while it replaces everything else.
// Checked against the files themselves.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root, runNode } = require('../helpers/child');
const platforms = require('../../lib/platforms');

test('the prebuilt package of this platform, and a second run under another Node ABI', (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-prebuild-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const key = platforms.currentKey();
  const dir = path.join(out, key);
  const prebuild = () => {
    const r = runNode([path.join(root, 'scripts', 'prebuild.js'), '--no-rebuild', '--out', out], { cwd: root });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  };
  const abi = Number(/"node_module_version":\s*(\d+)/.exec(fs.readFileSync(path.join(root, 'build', 'config.gypi'), 'utf8'))[1]);
  const template = JSON.parse(fs.readFileSync(path.join(root, 'npm', key, 'package.json'), 'utf8'));
  const { os: system, cpu, libc } = platforms.PLATFORMS[key];

  const first = prebuild();
  assert.equal(first.name, template.name);
  assert.equal(first.version, require('../../package.json').version);
  assert.deepEqual([first.os, first.cpu, first.libc], [[system], [cpu], libc ? [libc] : undefined]);
  const files = { addon: `addon.abi${abi}.node`, lighting: 'lighting.node' };
  for (const [module, file] of Object.entries(files)) {
    const entry = first.binaries.find((b) => b.module === module);
    assert.equal(entry.file, file);
    assert.ok(fs.readFileSync(path.join(dir, file)).equals(fs.readFileSync(path.join(root, 'build', 'Release', `${module}.node`))), file);
    if (process.platform === 'linux') assert.ok(entry.needs.includes('libc.so.6'), entry.needs.join(', '));
  }
  assert.equal(first.binaries.find((b) => b.module === 'addon').abi, abi);
  assert.equal(first.binaries.find((b) => b.module === 'lighting').abi, undefined);
  assert.equal(first.binaries.some((b) => b.module === 'exr'), fs.existsSync(path.join(root, 'build', 'Release', 'exr.node')));
  assert.deepEqual(fs.readdirSync(dir).sort(), ['README.md', ...first.binaries.map((b) => b.file), 'package.json'].sort());

  // As a run under another Node would leave it: its addon, and a stray file.
  const other = { module: 'addon', file: `addon.abi${abi + 1}.node`, abi: abi + 1 };
  fs.writeFileSync(path.join(dir, other.file), 'the six functions for another ABI');
  fs.writeFileSync(path.join(dir, 'stale.node'), 'left over');
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ ...first, binaries: [...first.binaries, other] }));
  const second = prebuild();
  assert.deepEqual(second.binaries.filter((b) => b.module === 'addon').map((b) => b.abi), [abi, abi + 1]);
  assert.equal(fs.readFileSync(path.join(dir, other.file), 'utf8'), 'the six functions for another ABI');
  assert.ok(!fs.existsSync(path.join(dir, 'stale.node')));
});
