'use strict';
// The one place the native modules are loaded from. Each is looked for
//  1. in build/Release/, built from source (a developer's checkout, or
//     `latlong-ibl build` run in an installed package), and then
//  2. in the prebuilt package of this platform, @latlong-ibl/<platform>
//     (lib/platforms.js), an optional dependency that npm and pnpm install
//     only where it fits, when its version is this package's own.
// The lighting module and the OpenEXR reader are on Node-API, one binary
// for every Node version. The six functions' module is built against
// Node's headers, so a binary fits only the Node ABI (NODE_MODULE_VERSION)
// it was built for: the prebuilt package names it in the file
// (addon.abi115.node) and in its package.json's `binaries`, which list the
// package's files, and a build from source has it in build/config.gypi. A module found nowhere, or that fails to load,
// is refused with one line saying what is missing and how to build it.
const fs = require('node:fs');
const path = require('node:path');
const platforms = require('./platforms');

const ROOT = path.join(__dirname, '..');
const VERSION = require('../package.json').version;
const ABI = Number(process.versions.modules);

// The modules: what messages call them, whether their binary is tied to the
// Node ABI, and whether a prebuilt package carries them.
const MODULES = Object.freeze({
  addon: { what: "six functions' module (addon.node)", abi: true, prebuilt: true },
  lighting: { what: 'lighting module (lighting.node)', prebuilt: true },
  // Built only where the system OpenEXR library is found; optional.
  exr: { what: 'OpenEXR reader (exr.node)', prebuilt: true },
  // The literal build: benchmarks and tests of a checkout only.
  reference: { what: 'literal build (reference.node)' },
});

class NativeModuleError extends Error {
  constructor(reason) {
    super(`latlong-ibl: ${reason}`);
    this.name = 'NativeModuleError';
    this.code = 'LATLONG_IBL_NATIVE_MODULE';
    this.reason = reason;
  }
}

const firstLine = (text) => String(text).split('\n')[0].trim();

// The Node ABI the build in build/ was made for (node-gyp records it in
// build/config.gypi), or null when it does not say.
function builtAbi() {
  try {
    const m = /"node_module_version":\s*(\d+)/.exec(fs.readFileSync(path.join(ROOT, 'build', 'config.gypi'), 'utf8'));
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

// The prebuilt package of this platform, read once: { name, dir, binaries }
// or { missing: reason }.
let prebuilt;
function prebuiltPackage() {
  if (prebuilt) return prebuilt;
  const keys = platforms.candidates();
  const found = [];
  for (const key of keys) {
    const name = platforms.packageName(key);
    try {
      found.push({ key, name, dir: path.dirname(require.resolve(`${name}/package.json`, { paths: [ROOT] })) });
    } catch {
      // not installed
    }
  }
  // Both libcs' packages are installed only by a package manager that
  // ignores the libc field; then the running one decides.
  const current = found.length > 1 ? found.find((f) => f.key === platforms.currentKey()) : found[0];
  if (!keys.length) {
    prebuilt = { missing: `no prebuilt package is made for ${process.platform}-${process.arch}` };
  } else if (!current) {
    prebuilt = { missing: `the prebuilt package ${platforms.packageName(platforms.currentKey() || keys[0])} is not installed` };
  } else {
    const manifest = JSON.parse(fs.readFileSync(path.join(current.dir, 'package.json'), 'utf8'));
    prebuilt = manifest.version === VERSION
      ? { ...current, binaries: Array.isArray(manifest.binaries) ? manifest.binaries : [] }
      : { missing: `the installed ${current.name} is version ${manifest.version}, not ${VERSION}` };
  }
  return prebuilt;
}

// How to build from source, in the words of where this package is.
function buildHint() {
  const installed = ROOT.split(path.sep).includes('node_modules');
  return `${installed ? 'build it with "npx latlong-ibl build"' : 'run "npm run build"'} (needs a C++17 compiler, make and python3)`;
}

// Where module `name` is: { file, label } (label: the path a manifest
// names, from the package root or the prebuilt package's name), or
// { missing: reason } with the one line that says why it is not.
function locate(name) {
  const entry = MODULES[name];
  if (!entry) throw new TypeError(`unknown native module "${name}"`);
  const reasons = [];
  const built = path.join(ROOT, 'build', 'Release', `${name}.node`);
  if (fs.existsSync(built)) {
    const abi = entry.abi ? builtAbi() : null;
    if (!abi || abi === ABI) return { file: built, label: `build/Release/${name}.node` };
    reasons.push(`build/Release/${name}.node was built for Node ABI ${abi}`);
  }
  if (entry.prebuilt) {
    const pkg = prebuiltPackage();
    if (pkg.missing) {
      reasons.push(pkg.missing);
    } else {
      const entries = pkg.binaries.filter((b) => b.module === name);
      const fit = entries.find((b) => !entry.abi || b.abi === ABI);
      if (fit) return { file: path.join(pkg.dir, fit.file), label: `${pkg.name}/${fit.file}` };
      reasons.push(entries.length
        ? `${pkg.name} has it for Node ABI ${entries.map((b) => b.abi).join(', ')} only`
        : `${pkg.name} holds none`);
    }
  }
  const where = entry.abi ? `${platforms.describePlatform()}, Node ${process.version} (ABI ${ABI})` : platforms.describePlatform();
  const why = reasons.length ? `${reasons.join('; ')}, and none is built from source` : 'none is built from source';
  return { missing: `no ${entry.what} for ${where}: ${why}; ${buildHint()}` };
}

const loaded = new Map(); // name -> { exports, label } or { error }

// Module `name`'s exports; throws a NativeModuleError (one line) when it is
// missing or fails to load.
function load(name) {
  if (!loaded.has(name)) {
    const found = locate(name);
    let entry;
    if (found.missing) {
      entry = { error: new NativeModuleError(found.missing) };
    } else {
      try {
        entry = { exports: require(found.file), label: found.label };
      } catch (err) {
        entry = { error: new NativeModuleError(`cannot load ${found.label}: ${firstLine(err && err.message)}`) };
      }
    }
    loaded.set(name, entry);
  }
  const entry = loaded.get(name);
  if (entry.error) throw entry.error;
  return entry.exports;
}

// Module `name`'s exports, or null when it is missing or fails to load.
function optional(name) {
  try {
    return load(name);
  } catch (err) {
    if (err instanceof NativeModuleError) return null;
    throw err;
  }
}

// The path a manifest names for a loaded module (see locate).
function label(name) {
  load(name);
  return loaded.get(name).label;
}

module.exports = { MODULES, builtAbi, NativeModuleError, locate, load, optional, label };
