'use strict';
// The package as a release publishes it, installed as a user installs it:
// npm pack of this checkout and of its prebuilt package (made from
// build/Release by scripts/prebuild.js), and empty projects in a temporary
// folder that install the tarballs with npm or pnpm. The prebuilt package
// is not on the registry, so each project says where it is (npm's
// overrides, pnpm's overrides in pnpm-workspace.yaml): the place a
// registry would take. Everything else comes from the npm registry (or
// npm's cache). Shared by test/packaging/ and bench/run.js.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./child');
const platforms = require('../../lib/platforms');

const PNPM_VERSION = '12.4.2';
const main = require('../../package.json');
const NPM_QUIET = ['--no-audit', '--no-fund', '--prefer-offline'];

// This process's environment without what npm passes to the scripts it
// runs (npm_config_*, npm_package_*, ...): a command run from `npm test`
// sees the settings a user's shell has.
const userEnv = () => Object.fromEntries(Object.entries(process.env).filter(([key]) => !/^npm_/i.test(key) && key !== 'INIT_CWD'));

// Runs a command; returns { status, stdout, stderr, output, ms }.
function run(command, args, { cwd, env = userEnv() } = {}) {
  const start = process.hrtime.bigint();
  const r = spawnSync(command, args, { cwd, env, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const stdout = r.stdout || '';
  const stderr = r.stderr || (r.error ? String(r.error.message) : '');
  return { status: r.status, signal: r.signal, stdout, stderr, output: stdout + stderr, ms };
}

const NETWORK = /\b(ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|ERR_PNPM_META_FETCH_FAIL|ERR_SOCKET_TIMEOUT)\b/;

// Why a failed install is a matter of the network (then the caller skips),
// or null.
function offline(result) {
  return result.status !== 0 && NETWORK.test(result.output) ? `the npm registry is not reachable (${NETWORK.exec(result.output)[1]})` : null;
}

// Packs the main package and the prebuilt package of this platform into
// `dir`; returns { main, prebuilt, prebuiltDir, name } (tarball paths, the
// unpacked prebuilt package and its name).
function packRelease(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const key = platforms.currentKey();
  const made = run(process.execPath, [path.join(root, 'scripts', 'prebuild.js'), '--no-rebuild', '--out', path.join(dir, 'prebuilds')], { cwd: root });
  if (made.status !== 0) throw new Error(`prebuild failed: ${made.output}`);
  const pack = (from) => {
    const r = run('npm', ['pack', '--json', '--pack-destination', dir], { cwd: from });
    if (r.status !== 0) throw new Error(`npm pack failed in ${from}: ${r.output}`);
    return path.join(dir, JSON.parse(r.stdout)[0].filename);
  };
  const prebuiltDir = path.join(dir, 'prebuilds', key);
  return { main: pack(root), prebuilt: pack(prebuiltDir), prebuiltDir, name: platforms.packageName(key) };
}

// An empty npm project in `dir` that depends on the main tarball, with the
// prebuilt package taken from its tarball.
function npmProject(dir, release) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({
    name: 'user-project',
    version: '1.0.0',
    private: true,
    dependencies: { [main.name]: `file:${release.main}` },
    overrides: { [release.name]: `file:${release.prebuilt}` },
  }, null, 2));
  return dir;
}

// npm install in a project made by npmProject, with `args` (--ignore-scripts, ...).
const npmInstall = (dir, args = []) => run('npm', ['install', ...NPM_QUIET, ...args], { cwd: dir });

// pnpm PNPM_VERSION from the npm registry, installed under `dir`; returns
// { bin, env } or { skip: reason }. Its environment gives it folders of
// its own under `dir` for its store, cache, state and (empty) settings, so
// that it runs with its defaults and writes nothing outside `dir`.
function installPnpm(dir) {
  const r = run('npm', ['install', ...NPM_QUIET, '--prefix', dir, `pnpm@${PNPM_VERSION}`]);
  if (r.status !== 0) {
    const reason = offline(r);
    if (reason) return { skip: reason };
    throw new Error(`installing pnpm failed: ${r.output}`);
  }
  const env = userEnv();
  for (const kind of ['DATA', 'CACHE', 'STATE', 'CONFIG']) env[`XDG_${kind}_HOME`] = path.join(dir, kind.toLowerCase());
  return { bin: path.join(dir, 'node_modules', '.bin', 'pnpm'), env };
}

// An empty pnpm project in `dir` whose `pnpm add` of the main tarball takes
// the prebuilt package from its tarball; pnpm's settings are its defaults.
function pnpmProject(dir, release) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'user-project', version: '1.0.0', private: true }, null, 2));
  fs.writeFileSync(path.join(dir, 'pnpm-workspace.yaml'), `overrides:\n  "${release.name}": "file:${release.prebuilt}"\n`);
  return dir;
}

const pnpmAdd = (pnpm, dir, release) => run(pnpm.bin, ['add', `file:${release.main}`], { cwd: dir, env: pnpm.env });

// The packages installed in a project (npm's tree or pnpm's virtual store):
// { names, bytes }, every package once, bytes of every file once.
function installed(dir) {
  const names = new Map();
  const visit = (pkg) => {
    const real = fs.realpathSync(pkg);
    if (names.has(real) || !fs.existsSync(path.join(real, 'package.json'))) return;
    names.set(real, JSON.parse(fs.readFileSync(path.join(real, 'package.json'), 'utf8')).name);
    walk(path.join(real, 'node_modules'));
  };
  const walk = (nm) => {
    if (!fs.existsSync(nm)) return;
    for (const entry of fs.readdirSync(nm)) {
      if (entry === '.pnpm') {
        for (const id of fs.readdirSync(path.join(nm, entry))) walk(path.join(nm, entry, id, 'node_modules'));
      } else if (entry.startsWith('@')) {
        for (const sub of fs.readdirSync(path.join(nm, entry))) visit(path.join(nm, entry, sub));
      } else if (!entry.startsWith('.')) {
        visit(path.join(nm, entry));
      }
    }
  };
  walk(path.join(dir, 'node_modules'));
  const seen = new Set();
  let bytes = 0;
  const size = (p) => {
    const st = fs.lstatSync(p);
    const id = `${st.dev}:${st.ino}`;
    if (seen.has(id)) return;
    seen.add(id);
    if (st.isDirectory()) for (const e of fs.readdirSync(p)) size(path.join(p, e));
    else if (st.isFile()) bytes += st.size;
  };
  size(path.join(dir, 'node_modules'));
  return { names: [...names.values()].sort(), bytes };
}

module.exports = { PNPM_VERSION, userEnv, run, offline, packRelease, npmProject, npmInstall, installPnpm, pnpmProject, pnpmAdd, installed };
