#!/usr/bin/env node
// Builds build/Release/addon.node with node-gyp. When the running node has its
// headers beside it (<prefix>/include/node/node.h) node-gyp is pointed at them,
// so no header download is needed; elsewhere node-gyp behaves as usual.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function findNodeGyp() {
  const candidates = [
    process.env.npm_config_node_gyp,
    path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
  ];
  for (const candidate of candidates) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  try {
    return require.resolve('node-gyp/bin/node-gyp.js');
  } catch {
    return null;
  }
}

function localNodeDir() {
  const prefix = path.resolve(path.dirname(process.execPath), '..');
  return fs.existsSync(path.join(prefix, 'include', 'node', 'node.h')) ? prefix : null;
}

const nodeGyp = findNodeGyp();
if (!nodeGyp) {
  console.error('latlong-ibl: node-gyp not found; install it with "npm install -g node-gyp"');
  process.exit(1);
}
const args = [nodeGyp, 'rebuild', '--jobs=max'];
const nodeDir = localNodeDir();
if (nodeDir) args.push(`--nodedir=${nodeDir}`);
args.push(...process.argv.slice(2));
const result = spawnSync(process.execPath, args, { cwd: path.join(__dirname, '..'), stdio: 'inherit' });
process.exit(result.status === null ? 1 : result.status);
