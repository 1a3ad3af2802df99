'use strict';
// The package as users install it: npm pack of this checkout and of the
// prebuilt package that scripts/prebuild.js makes from build/Release,
// installed into empty projects in a temporary folder (test/helpers/packages.js)
//   - with npm --ignore-scripts, and with pnpm 12 at its default settings:
//     the bake of the sunset panorama writes the same bytes as a bake in this
//     checkout, the lighting functions and the six functions give the same
//     results, the modules are the prebuilt package's, nothing is compiled,
//     puppeteer-core is not installed, `bake --render` says in one line how
//     to add it, and `latlong-ibl view` serves a bake;
//   - with the prebuilt package present but not fitting (another Node ABI for
//     the six functions' module, another version, an OpenEXR reader that
//     cannot load): each is refused in one line, or is null where optional;
//   - with no prebuilt package (npm --omit=optional, as on a platform that
//     has none): npm prints no install-script warning, using a module fails
//     in one line, `latlong-ibl build` without a compiler on PATH fails in
//     one line, and with one it builds from source and the bake runs.
// The reference is this checkout: its own build and its own bake.
// Installs need the npm registry (or npm's cache): offline, they skip.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { root } = require('../helpers/child');
const { encodeRgbe } = require('../../lib/rgbe');
const { sunsetPanorama } = require('../helpers/sunset');
const packages = require('../helpers/packages');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-install-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const sunset = path.join(work, 'sunset.hdr');
let release;
let reference; // this checkout's bake and calls

const BIN = (dir) => path.join(dir, 'node_modules', 'latlong-ibl', 'bin', 'latlong-ibl.js');
const cli = (dir, args, env) => packages.run(process.execPath, [BIN(dir), ...args], { cwd: dir, env });
const lines = (text) => text.split('\n').filter(Boolean);

// A bake of the sunset panorama with the package installed in `dir` (or
// this checkout); returns { status, stderr, files: { name: bytes }, manifest }.
function bakeIn(dir, out, extra = []) {
  const bin = dir === root ? path.join(root, 'bin', 'latlong-ibl.js') : BIN(dir);
  const r = packages.run(process.execPath, [bin, 'bake', sunset, '--out', out, ...extra], { cwd: dir === root ? work : dir });
  const files = {};
  if (r.status === 0) {
    for (const name of fs.readdirSync(out)) if (name !== 'manifest.json') files[name] = fs.readFileSync(path.join(out, name));
  }
  const manifest = r.status === 0 ? JSON.parse(fs.readFileSync(path.join(out, 'manifest.json'), 'utf8')) : null;
  return { status: r.status, stderr: r.stderr, files, manifest };
}

// The six functions and the lighting functions called from `dir` (the
// package as `require('latlong-ibl')` finds it there, or this checkout):
// digests of their results, the lines the six functions print, and where
// each module came from.
const CALLS = `
const ibl = require(TARGET);
const native = require(NATIVE);
const fs = require('node:fs');
const digest = (a) => require('node:crypto').createHash('sha256').update(new Uint8Array(a.buffer, a.byteOffset, a.byteLength)).digest('hex');
(async () => {
  const width = 64, height = 32;
  const image = new Float32Array(width * height * 3);
  ibl.test1(image, width, height);
  const specular = new Float32Array(width * height * 3);
  ibl.prefilter(image, width, height, 0.5, specular);
  const sky = { width, height, data: image };
  const irradiance = await ibl.lighting.irradiance(sky, { width: 16, height: 8 });
  const rough = await ibl.lighting.specular(sky, { roughness: 0.5, width: 32, height: 16 });
  const { coefficients } = await ibl.lighting.sphericalHarmonics(sky);
  fs.writeSync(3, JSON.stringify({
    test1: digest(image), prefilter: digest(specular), irradiance: digest(irradiance.data), specular: digest(rough.data),
    coefficients: Array.from(coefficients), modules: [native.label('addon'), native.label('lighting')],
  }));
})();
`;
// The loader by its file (what a package's "exports" would not hide).
const nativeFile = (dir) => (dir === root ? path.join(root, 'lib', 'native.js') : path.join(dir, 'node_modules', 'latlong-ibl', 'lib', 'native.js'));

function callsIn(dir) {
  const target = dir === root ? root : 'latlong-ibl';
  const r = spawnSync(process.execPath, ['-e', `const TARGET = ${JSON.stringify(target)}, NATIVE = ${JSON.stringify(nativeFile(dir))};${CALLS}`], {
    cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  assert.equal(r.status, 0, r.stderr);
  return { ...JSON.parse(r.output[3]), printed: r.stdout };
}

// The checks every installed project passes: the bake and the calls give
// this checkout's bytes, from the prebuilt package's modules.
function checkUse(dir) {
  const mine = bakeIn(dir, path.join(dir, 'ibl'), ['--render']);
  assert.equal(mine.status, 0, mine.stderr);
  assert.deepEqual(Object.keys(mine.files).sort(), Object.keys(reference.bake.files).sort());
  for (const [name, bytes] of Object.entries(reference.bake.files)) assert.ok(bytes.equals(mine.files[name]), `${name} differs`);
  assert.equal(mine.manifest.kernels.module, `${release.name}/lighting.node`);
  // --render without puppeteer-core: everything else is written, and one
  // line says how to add it.
  const notes = lines(mine.stderr).filter((l) => /render\.png/.test(l));
  assert.equal(notes.length, 1, mine.stderr);
  assert.match(notes[0], /note: render\.png not written: .*puppeteer-core.*"npm install puppeteer-core@24"/);

  const calls = callsIn(dir);
  assert.deepEqual(calls.modules, [`${release.name}/addon.abi${process.versions.modules}.node`, `${release.name}/lighting.node`]);
  for (const key of ['test1', 'prefilter', 'irradiance', 'specular', 'coefficients', 'printed']) {
    assert.deepEqual(calls[key], reference.calls[key], key);
  }
  assert.ok(!fs.existsSync(path.join(dir, 'node_modules', 'latlong-ibl', 'build')), 'nothing was compiled');
}

// `latlong-ibl view` of the bake in `dir`: the page, three.js and the
// bake's manifest are served; SIGTERM ends it with exit status 0.
async function checkView(dir) {
  const child = spawn(process.execPath, [BIN(dir), 'view', path.join(dir, 'ibl'), '--port', '0'], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(stdout);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`view exited with ${code}: ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    for (const file of ['', 'three/build/three.module.js', 'ibl/manifest.json']) {
      const response = await fetch(url + file);
      assert.equal(response.status, 200, file);
      await response.arrayBuffer();
    }
  } finally {
    child.kill('SIGTERM');
  }
  assert.deepEqual(await exited, { code: 0, signal: null });
}

// The install's own output and what it installed.
function checkInstall(dir, result) {
  assert.equal(result.status, 0, result.output);
  const { names } = packages.installed(dir);
  assert.ok(names.includes(release.name), names.join(', '));
  assert.ok(!names.includes('puppeteer-core'), names.join(', '));
  assert.ok(names.length < 10, `${names.length} packages: ${names.join(', ')}`);
}

test.before(() => {
  const { width, height, pixels } = sunsetPanorama(256, 128);
  fs.writeFileSync(sunset, encodeRgbe(pixels, width, height));
  release = packages.packRelease(path.join(work, 'tarballs'));
  reference = { bake: bakeIn(root, path.join(work, 'reference-ibl')), calls: callsIn(root) };
});

test('npm install --ignore-scripts of the tarballs: the prebuilt modules bake, light and run the six functions; view serves; each misfit is refused in one line', async (t) => {
  const dir = packages.npmProject(path.join(work, 'npm'), release);
  const result = packages.npmInstall(dir, ['--ignore-scripts']);
  const skip = packages.offline(result);
  if (skip) return t.skip(skip);
  checkInstall(dir, result);
  checkUse(dir);
  await checkView(dir);

  // The tarball of the main package carries no install script and no
  // binding.gyp, which npm and pnpm would each take for one.
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'node_modules', 'latlong-ibl', 'package.json'), 'utf8'));
  for (const script of ['preinstall', 'install', 'postinstall', 'prepare']) assert.equal(manifest.scripts[script], undefined, script);
  assert.ok(!fs.existsSync(path.join(dir, 'node_modules', 'latlong-ibl', 'binding.gyp')));
  assert.deepEqual(manifest.optionalDependencies, { [release.name]: manifest.version });

  // Misfits, made by editing the installed prebuilt package, each undone
  // after its case.
  const pkgDir = path.join(dir, 'node_modules', ...release.name.split('/'));
  const pkgFile = path.join(pkgDir, 'package.json');
  const original = fs.readFileSync(pkgFile, 'utf8');
  const edit = (change) => {
    const json = JSON.parse(original);
    change(json);
    fs.writeFileSync(pkgFile, JSON.stringify(json));
  };
  const abi = Number(process.versions.modules);
  const probe = (code) => packages.run(process.execPath, ['-e', `const ibl = require('latlong-ibl'); ${code}`], { cwd: dir });
  const oneLine = (r, pattern) => {
    assert.equal(r.status, 0, r.stderr);
    const out = lines(r.stdout);
    assert.equal(out.length, 1, r.stdout);
    assert.match(out[0], pattern);
  };
  const errorOf = (call) => `try { ${call}; console.log('no error'); } catch (err) { console.log(err.message); }`;
  try {
    await t.test('a six functions\' module for another Node ABI only: its functions refuse in one line, the lighting module still loads', () => {
      edit((json) => {
        const entry = json.binaries.find((b) => b.module === 'addon');
        entry.abi = abi + 1;
        entry.file = `addon.abi${abi + 1}.node`;
      });
      fs.renameSync(path.join(pkgDir, `addon.abi${abi}.node`), path.join(pkgDir, `addon.abi${abi + 1}.node`));
      try {
        oneLine(probe(errorOf('ibl.test1(new Float32Array(12), 2, 2)')),
          new RegExp(`^latlong-ibl: no six functions' module \\(addon\\.node\\) for .*ABI ${abi}\\): ` +
            `${release.name} has it for Node ABI ${abi + 1} only, and none is built from source; build it with "npx latlong-ibl build"`));
        oneLine(probe('console.log(typeof ibl.lighting.irradiance)'), /^function$/);
        // The bake of a file needs the lighting module alone; the built-in
        // pattern needs test1.
        const file = bakeIn(dir, path.join(dir, 'ibl-abi'));
        assert.equal(file.status, 0, file.stderr);
        const pattern = cli(dir, ['bake', '--size', '32x16', '--out', path.join(dir, 'ibl-pattern')]);
        assert.equal(pattern.status, 1);
        assert.match(pattern.stderr, /^latlong-ibl: no six functions' module .* has it for Node ABI \d+ only, .*\n$/);
        assert.ok(!fs.existsSync(path.join(dir, 'ibl-pattern')));
      } finally {
        fs.renameSync(path.join(pkgDir, `addon.abi${abi + 1}.node`), path.join(pkgDir, `addon.abi${abi}.node`));
      }
    });
    await t.test('a prebuilt package of another version: not used, one line', () => {
      edit((json) => { json.version = '9.9.9'; });
      oneLine(probe(errorOf('ibl.lighting')),
        new RegExp(`^latlong-ibl: no lighting module \\(lighting\\.node\\) for .*: the installed ${release.name} is version 9\\.9\\.9, not ${manifest.version}, and none is built`));
      const r = cli(dir, ['bake', sunset, '--out', path.join(dir, 'ibl-version')]);
      assert.equal(r.status, 1);
      assert.equal(lines(r.stderr).length, 1, r.stderr);
    });
    await t.test('an OpenEXR reader that cannot load: optional() gives null, load() one line, the rest works', () => {
      fs.writeFileSync(path.join(pkgDir, 'exr.node'), 'not a shared object');
      edit((json) => { json.binaries.push({ module: 'exr', file: 'exr.node' }); });
      try {
        const native = `const native = require(${JSON.stringify(nativeFile(dir))});`;
        oneLine(probe(`${native} console.log(String(native.optional('exr')))`), /^null$/);
        oneLine(probe(`${native} ${errorOf("native.load('exr')")}`), new RegExp(`^latlong-ibl: cannot load ${release.name}/exr\\.node: \\S.*$`));
        oneLine(probe('console.log(typeof ibl.lighting.irradiance, typeof ibl.test1)'), /^function function$/);
      } finally {
        fs.rmSync(path.join(pkgDir, 'exr.node'));
      }
    });
  } finally {
    fs.writeFileSync(pkgFile, original);
  }
});

test(`pnpm ${packages.PNPM_VERSION} at its default settings: pnpm add of the tarball runs no build and the prebuilt modules bake, light and run the six functions`, async (t) => {
  const pnpm = packages.installPnpm(path.join(work, 'pnpm-tool'));
  if (pnpm.skip) return t.skip(pnpm.skip);
  const dir = packages.pnpmProject(path.join(work, 'pnpm'), release);
  const result = packages.pnpmAdd(pnpm, dir, release);
  const skip = packages.offline(result);
  if (skip) return t.skip(skip);
  assert.doesNotMatch(result.output, /IGNORED_BUILDS|Ignored build scripts/);
  checkInstall(dir, result);
  checkUse(dir);
  await checkView(dir);
});

test('no prebuilt package: a scripts-free npm install, one line from each use, one line without a compiler, and a build from source that bakes', (t) => {
  const dir = packages.npmProject(path.join(work, 'none'), release);
  const result = packages.npmInstall(dir, ['--omit=optional']);
  const skip = packages.offline(result);
  if (skip) return t.skip(skip);
  assert.equal(result.status, 0, result.output);
  assert.doesNotMatch(result.output, /install-scripts|allowScripts/);
  assert.ok(!packages.installed(dir).names.includes(release.name));
  assert.ok(!fs.existsSync(path.join(dir, 'node_modules', 'latlong-ibl', 'build')), 'nothing was compiled');

  const missing = new RegExp(`^latlong-ibl: no lighting module \\(lighting\\.node\\) for \\S+: the prebuilt package ${release.name} is not installed, ` +
    'and none is built from source; build it with "npx latlong-ibl build" \\(needs a C\\+\\+17 compiler, make and python3\\)\\n$');
  const bake = cli(dir, ['bake', sunset, '--out', path.join(dir, 'ibl')]);
  assert.equal(bake.status, 1);
  assert.match(bake.stderr, missing);
  const required = packages.run(process.execPath, ['-e', 'try { require("latlong-ibl").lighting } catch (err) { console.log(err.message); process.exit(3) }'], { cwd: dir });
  assert.equal(required.status, 3);
  assert.match(required.stdout, missing);

  // Without a compiler (a PATH that holds node alone): one line, nothing built.
  const bin = path.join(dir, 'path-without-compiler');
  fs.mkdirSync(bin);
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  const env = { ...packages.userEnv(), PATH: bin };
  delete env.CXX;
  const noCompiler = cli(dir, ['build'], env);
  assert.equal(noCompiler.status, 1);
  assert.match(noCompiler.stderr, /^latlong-ibl: cannot build the native modules from source: no C\+\+ compiler \(c\+\+, g\+\+ or clang\+\+\), no make, no python3 on PATH; .*linux-x64-gnu\)\n$/);
  assert.equal(noCompiler.stdout, '');
  assert.ok(!fs.existsSync(path.join(dir, 'node_modules', 'latlong-ibl', 'build')));

  // With one: the modules are built from source in the installed package.
  const built = cli(dir, ['build']);
  assert.equal(built.status, 0, built.output.slice(-2000));
  const mine = bakeIn(dir, path.join(dir, 'ibl'));
  assert.equal(mine.status, 0, mine.stderr);
  assert.equal(mine.manifest.kernels.module, 'build/Release/lighting.node');
  for (const [name, bytes] of Object.entries(reference.bake.files)) assert.ok(bytes.equals(mine.files[name]), `${name} differs`);
});
