'use strict';
// The prebuilt packages' names and versions, which must agree across
// package.json (optionalDependencies, workspaces), npm/<platform>/package.json
// and lib/platforms.js: a release whose main package names a version of a
// prebuilt package it does not publish leaves every user without one, and a
// workspace folder of another version breaks npm ci in a checkout. Read
// from the files themselves; nothing runs.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('../helpers/child');
const platforms = require('../../lib/platforms');

const main = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));

test('every optional dependency is a prebuilt package of the table, at this exact version, with its folder in npm/; every folder is one', () => {
  const named = Object.entries(main.optionalDependencies);
  assert.ok(named.length >= 1);
  for (const [name, version] of named) {
    const key = name.slice(`${platforms.SCOPE}/`.length);
    assert.equal(platforms.packageName(key), name);
    assert.ok(platforms.PLATFORMS[key], `${key} is in lib/platforms.js`);
    assert.equal(version, main.version, name);
    const template = JSON.parse(fs.readFileSync(path.join(root, 'npm', key, 'package.json'), 'utf8'));
    assert.equal(template.name, name);
    assert.equal(template.version, main.version, `npm/${key}/package.json`);
    // npm refuses a workspace that does not fit the machine: the fields are
    // added by the prebuild.
    for (const field of ['os', 'cpu', 'libc']) assert.equal(template[field], undefined, `npm/${key}: ${field}`);
  }
  const folders = fs.readdirSync(path.join(root, 'npm'), { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);
  assert.deepEqual(folders.sort(), named.map(([name]) => name.slice(`${platforms.SCOPE}/`.length)).sort());
  assert.deepEqual(main.workspaces, ['npm/*']);
});
