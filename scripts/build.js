#!/usr/bin/env node
// Builds the native modules from source into build/Release/ with node-gyp:
// `npm run build` in a checkout, `latlong-ibl build` in an installed
// package (where no prebuilt package fits). When the running node has its
// headers beside it (<prefix>/include/node/node.h) node-gyp is pointed at
// them, so no header download is needed; elsewhere node-gyp behaves as
// usual.
//
// The build is described in native.gyp, copied to binding.gyp (the name
// node-gyp reads) before each build. The package ships no binding.gyp:
// package managers take one for an install script of its own and would
// compile, or refuse, every install.
//
//   node scripts/build.js [--if-missing] [node-gyp arguments...]
// --if-missing: do nothing when the modules are there already.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const BUILT = ['addon', 'lighting', 'reference'];

function fail(reason) {
  console.error(`latlong-ibl: ${reason}`);
  process.exit(1);
}

function onPath(name, env = process.env) {
  if (path.isAbsolute(name)) return fs.existsSync(name);
  const extensions = process.platform === 'win32' ? (env.PATHEXT || '.EXE').split(';') : [''];
  return (env.PATH || '').split(path.delimiter).filter(Boolean).some((dir) =>
    extensions.some((ext) => {
      try {
        fs.accessSync(path.join(dir, name + ext), fs.constants.X_OK);
        return true;
      } catch {
        return false;
      }
    }));
}

// What a build on this machine lacks, in words, or [] (Windows: node-gyp
// finds Visual Studio itself).
function missingTools(env = process.env) {
  if (process.platform === 'win32') return [];
  const first = (value) => String(value).trim().split(/\s+/)[0];
  const missing = [];
  if (!(env.CXX ? onPath(first(env.CXX), env) : ['c++', 'g++', 'clang++'].some((c) => onPath(c, env)))) {
    missing.push(env.CXX ? `no C++ compiler at CXX=${env.CXX}` : 'no C++ compiler (c++, g++ or clang++)');
  }
  if (!['make', 'gmake'].some((m) => onPath(m, env))) missing.push('no make');
  const python = env.npm_config_python || env.PYTHON;
  if (!(python ? onPath(python, env) : ['python3', 'python'].some((p) => onPath(p, env)))) missing.push('no python3');
  return missing;
}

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

// The prebuilt packages a release publishes, for the message that says a
// build is not possible here.
function released() {
  const { optionalDependencies = {} } = require('../package.json');
  return Object.keys(optionalDependencies).map((name) => name.split('/').pop()).join(', ');
}

function build(args) {
  const missing = missingTools();
  if (missing.length) {
    fail(`cannot build the native modules from source: ${missing.join(', ')} on PATH; ` +
      `install a C++17 compiler, make and python3, or use a platform with a prebuilt package (${released()})`);
  }
  const nodeGyp = findNodeGyp();
  if (!nodeGyp) fail('cannot build the native modules from source: node-gyp not found; install it with "npm install -g node-gyp"');
  const gyp = fs.readFileSync(path.join(root, 'native.gyp'), 'utf8');
  const target = path.join(root, 'binding.gyp');
  const copy = `# A copy of native.gyp, made by scripts/build.js: edit native.gyp.\n${gyp}`;
  if (!fs.existsSync(target) || fs.readFileSync(target, 'utf8') !== copy) fs.writeFileSync(target, copy);
  const nodeArgs = [nodeGyp, 'rebuild', '--jobs=max'];
  const nodeDir = localNodeDir();
  if (nodeDir) nodeArgs.push(`--nodedir=${nodeDir}`);
  nodeArgs.push(...args);
  const result = spawnSync(process.execPath, nodeArgs, { cwd: root, stdio: 'inherit' });
  return result.status === null ? 1 : result.status;
}

if (require.main === module) {
  const args = process.argv.slice(2);
  const ifMissing = args[0] === '--if-missing';
  if (ifMissing && BUILT.every((name) => fs.existsSync(path.join(root, 'build', 'Release', `${name}.node`)))) process.exit(0);
  process.exit(build(ifMissing ? args.slice(1) : args));
}

module.exports = { build };
