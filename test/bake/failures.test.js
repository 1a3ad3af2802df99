'use strict';
// Every way a bake can fail: one line on standard error, its own exit
// status, and no output folder (nor a half-written one) left behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { encodeRgbe } = require('../../lib/rgbe');
const { tempDir, runCli, startCli, writeExr, colourImage } = require('../helpers/bake');

function checkFailure(r, status, message, dir) {
  assert.equal(r.status, status, `exit status (stderr: ${r.stderr})`);
  assert.equal(r.stdout, '');
  const lines = r.stderr.split('\n');
  assert.equal(lines.length, 2, `one line on standard error: ${JSON.stringify(r.stderr)}`);
  assert.match(lines[0], /^latlong-ibl: /);
  assert.match(lines[0], message);
  if (dir) assert.deepEqual(fs.readdirSync(dir).filter((n) => n.includes('ibl')), [], 'no output folder, complete or not');
}

test('unreadable, unsupported, corrupt and truncated inputs exit with their own status and leave nothing', async (t) => {
  const dir = tempDir(t);
  const file = (name, bytes) => { fs.writeFileSync(path.join(dir, name), bytes); return name; };
  const rle = encodeRgbe(colourImage(64, 32), 64, 32);
  const flat = encodeRgbe(colourImage(4, 2), 4, 2);
  await writeExr(path.join(dir, 'good.exr'), colourImage(32, 16), 32, 16);
  const exr = fs.readFileSync(path.join(dir, 'good.exr'));
  fs.mkdirSync(path.join(dir, 'folder.hdr'));
  const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
  const nan = new Float32Array(32 * 16 * 3).fill(0.5);
  nan[100] = NaN;
  await writeExr(path.join(dir, 'nan.exr'), nan, 32, 16);
  // Files that are not regular files: a named pipe no one writes to (an
  // open that waits for a writer would never return), endless devices.
  const specials = [];
  if (process.platform !== 'win32' && spawnSync('mkfifo', [path.join(dir, 'pipe.hdr')]).status === 0) {
    specials.push(['pipe.hdr', 3, /cannot read pipe\.hdr: it is a named pipe, not a regular file/]);
  }
  if (fs.existsSync('/dev/zero')) {
    fs.symlinkSync('/dev/urandom', path.join(dir, 'noise.hdr'));
    specials.push(['/dev/zero', 3, /cannot read \/dev\/zero: it is a character device, not a regular file/],
      ['noise.hdr', 3, /cannot read noise\.hdr: it is a character device, not a regular file/]);
  }

  const cases = [
    // input, exit status, message
    ['missing.hdr', 3, /cannot read missing\.hdr: no such file/],
    ['folder.hdr', 3, /cannot read .*folder\.hdr: it is a folder/],
    [file('photo.png', png), 4, /unsupported input photo\.png: expected a Radiance \.hdr or OpenEXR \.exr panorama \(it looks like a PNG image\)/],
    [file('notes.txt', 'hello'), 4, /unsupported input notes\.txt/],
    [file('empty.bin', ''), 4, /the file is empty/],
    [file('png-named.hdr', png), 5, /cannot decode png-named\.hdr: not a valid \.hdr file \(it looks like a PNG image\)/],
    [file('empty.exr', ''), 5, /cannot decode empty\.exr: not a valid \.exr file \(the file is empty\)/],
    [file('cut.hdr', rle.subarray(0, Math.floor(rle.length * 0.6))), 5, /cannot decode cut\.hdr: the pixel data is truncated at scanline \d+ of 32/],
    [file('cut-flat.hdr', flat.subarray(0, flat.length - 5)), 5, /cannot decode cut-flat\.hdr: the pixel data is truncated at scanline 2 of 2/],
    [file('header-only.hdr', '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n'), 5, /cannot decode header-only\.hdr: no "-Y <height> \+X <width>" size line/],
    [file('xyze.hdr', '#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 2 +X 4\n' + 'x'.repeat(32)), 4, /unsupported input xyze\.hdr: pixel format 32-bit_rle_xyze/],
    [file('bad-runs.hdr', Buffer.concat([rle.subarray(0, 80), Buffer.alloc(rle.length - 80, 0xff)])), 5, /cannot decode bad-runs\.hdr: the pixel data is damaged at scanline 1 of 32: a run goes past its end/],
    [file('huge.hdr', '#?RADIANCE\n\n-Y 10000 +X 20000\n'), 4, /cannot bake huge\.hdr: 20000 x 10000 is too large/],
    [file('cut.exr', exr.subarray(0, Math.floor(exr.length * 0.7))), 5, /cannot decode cut\.exr: /],
    [file('header-cut.exr', exr.subarray(0, 40)), 5, /cannot decode header-cut\.exr: /],
    [file('garbage.exr', Buffer.concat([exr.subarray(0, 8), Buffer.alloc(300, 0xab)])), 5, /cannot decode garbage\.exr: /],
    ['nan.exr', 5, /cannot bake nan\.exr: 1 channel values are NaN or infinite/],
    ...specials,
  ];
  for (const [input, status, message] of cases) {
    // A bake that waits or reads for ever is killed, and fails here.
    const r = runCli(['bake', input], { cwd: dir, timeout: 60000 });
    checkFailure(r, status, message, dir);
  }
  if (process.getuid && process.getuid() !== 0) {
    fs.chmodSync(path.join(dir, file('locked.hdr', rle)), 0);
    checkFailure(runCli(['bake', 'locked.hdr'], { cwd: dir }), 3, /cannot read locked\.hdr: permission denied/, dir);
  }
});

test('bad command lines and options exit with status 2 before anything is made', async (t) => {
  const dir = tempDir(t);
  const cases = [
    [[], /missing command/],
    [['cook'], /unknown command "cook"/],
    [['bake', 'a.hdr', 'b.hdr'], /one input file at most/],
    [['bake', '--bogus'], /unknown option --bogus/],
    [['bake', '--levels', '0'], /levels must be a whole number from 1 to 16/],
    [['bake', '--levels', '2.5'], /levels must be a whole number/],
    [['bake', '--size', '64by32'], /pattern size must be WIDTHxHEIGHT/],
    [['bake', '--irradiance', '0x32'], /irradiance size must be two whole numbers of at least 1/],
    [['bake', '--irradiance', '1024x512'], /irradiance size must be at most 512 x 256/],
    [['bake', '--cube', '100'], /cube face size must be a power of two/],
    [['bake', '--cube', '2048'], /cube face size must be a whole number from 8 to 1024/],
    [['bake', '--cube-levels', 'some'], /cube levels must be "base" or "all"/],
    [['bake', '--cube-levels', 'all'], /cube levels "all" needs cube faces: give their size with --cube N/],
    [['bake', '--cube-layout', 'gl'], /cube layout "gl" needs cube faces: give their size with --cube N/],
    [['bake', '--format', 'gif'], /format must be "hdr", "exr", .*\(got "gif"\)/],
    [['bake', '--exposure', 'bright'], /exposure must be a number/],
    [['bake', '-q', '-v'], /--quiet and --verbose exclude each other/],
    [['bake', '--size', '1000x500', '--levels', '5'], /--levels 5 needs 4 halvings, but 250 x 125 has an odd height after 2/],
  ];
  for (const [args, message] of cases) checkFailure(runCli(args, { cwd: dir }), 2, message, dir);
  const { bake } = require('../..');
  for (const options of [{ cubeLevels: 'all' }, { cubeLayout: 'gl' }]) {
    await assert.rejects(bake(null, { out: path.join(dir, 'ibl'), size: '16x8', ...options }),
      (e) => e.kind === 'usage' && e.exitCode === 2 && /needs cube faces/.test(e.message), JSON.stringify(options));
  }
  assert.deepEqual(fs.readdirSync(dir), []);
  const help = runCli(['--help']);
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: latlong-ibl bake \[INPUT\] \[options\]/);
});

test('an output folder that cannot be made exits with status 6', (t) => {
  const dir = tempDir(t);
  checkFailure(runCli(['bake', '--size', '16x8', '--out', path.join(dir, 'no', 'such', 'ibl')]), 6, /cannot write into .*no.such: the folder does not exist/);
  fs.writeFileSync(path.join(dir, 'ibl'), 'a file');
  checkFailure(runCli(['bake', '--size', '16x8'], { cwd: dir }), 6, /ibl exists and is not a folder/);
  assert.equal(fs.readFileSync(path.join(dir, 'ibl'), 'utf8'), 'a file');
  assert.deepEqual(fs.readdirSync(dir), ['ibl']);
});

test('a failed bake keeps an earlier bake in place', async (t) => {
  const dir = tempDir(t);
  assert.equal(runCli(['bake', '--size', '16x8', '-q'], { cwd: dir }).status, 0);
  const before = fs.readFileSync(path.join(dir, 'ibl', 'manifest.json'), 'utf8');
  fs.writeFileSync(path.join(dir, 'bad.hdr'), '#?RADIANCE\n');
  checkFailure(runCli(['bake', 'bad.hdr'], { cwd: dir }), 5, /cannot decode bad\.hdr/);
  assert.equal(fs.readFileSync(path.join(dir, 'ibl', 'manifest.json'), 'utf8'), before);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['bad.hdr', 'ibl']);
});

test('a bake stopped halfway leaves no output folder: interrupted cleanly or killed outright', async (t) => {
  const dir = tempDir(t);
  const stopAfterFirstStep = (signal) => new Promise((resolve) => {
    const child = startCli(['bake', '--size', '256x128'], { cwd: dir });
    let stderr = '';
    let sent = false;
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      if (!sent && /render test pattern/.test(stderr)) {
        sent = true;
        child.kill(signal);
      }
    });
    child.on('close', (code, sig) => resolve({ code, sig, stderr }));
  });

  const interrupted = await stopAfterFirstStep('SIGINT');
  assert.equal(interrupted.code, 130, interrupted.stderr);
  assert.match(interrupted.stderr, /latlong-ibl: the bake was interrupted\n$/);
  assert.deepEqual(fs.readdirSync(dir), [], 'the temporary folder is removed');

  const killed = await stopAfterFirstStep('SIGKILL');
  assert.equal(killed.sig, 'SIGKILL');
  // Nothing named like a finished bake; what is left is marked as partial.
  assert.ok(!fs.existsSync(path.join(dir, 'ibl')));
  const left = fs.readdirSync(dir);
  for (const name of left) {
    assert.match(name, /^\.ibl\.partial-/);
    assert.ok(!fs.existsSync(path.join(dir, name, 'manifest.json')));
  }
  assert.equal(left.length, 1);
  // The next bake into the same place removes what the killed one left.
  const next = runCli(['bake', '--size', '16x8'], { cwd: dir });
  assert.equal(next.status, 0, next.stderr);
  assert.match(next.stderr, /note: removed 1 temporary folder left by a killed bake/);
  assert.deepEqual(fs.readdirSync(dir), ['ibl']);
});

test('a bake removes the partial folders of its own output whose bake is gone, and no other', async (t) => {
  const os = require('node:os');
  const { spawnSync } = require('node:child_process');
  const { bake } = require('../..');
  const { startTime } = require('../../lib/lifeline');
  const dir = tempDir(t);
  const gone = spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))'], { encoding: 'utf8' });
  const deadPid = Number(gone.stdout);
  const me = { pid: process.pid, started: startTime(process.pid), host: os.hostname() };
  const folders = {
    // name: owner record (null: none), kept?
    '.ibl.partial-dead01': [{ ...me, pid: deadPid }, false],
    '.ibl.partial-reused': [{ ...me, started: me.started === null ? null : String(Number(me.started) + 1) }, me.started === null],
    '.ibl.partial-live01': [me, true],
    '.ibl.partial-other1': [{ ...me, pid: deadPid, host: `not-${me.host}` }, true],
    '.ibl.partial-norec1': [null, true],
    '.sky.partial-dead01': [{ ...me, pid: deadPid }, true],
  };
  for (const [name, [owner]] of Object.entries(folders)) {
    fs.mkdirSync(path.join(dir, name));
    fs.writeFileSync(path.join(dir, name, 'specular_0.hdr'), 'half written');
    if (owner) fs.writeFileSync(path.join(dir, name, '.owner.json'), JSON.stringify(owner));
  }
  await bake(null, { out: path.join(dir, 'ibl'), size: '16x8' });
  const kept = Object.entries(folders).filter(([, [, keep]]) => keep).map(([name]) => name);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['ibl', ...kept].sort());
  assert.ok(!fs.existsSync(path.join(dir, 'ibl', '.owner.json')), 'the owner record does not stay in the bake');
});

test('a line from the module is progress or a closing line only in a row-by-row step; anything else fails the bake', () => {
  const { readModuleLine } = require('../../lib/bake');
  const rowStep = { id: 'specular-0', label: 'specular 1/3  64 x 32  roughness 0.000', rows: 32 };
  const quietStep = { id: 'cube', label: 'cube faces  16', rows: 0 };
  const cases = [
    [rowStep, 'y=0 0.000000%', { progress: 0 }],
    [rowStep, 'y=16 50.000000%', { progress: 0.5 }],
    [rowStep, 'complete!', { complete: true }],
    [rowStep, 'complete! max={0.5,0.25,1.000000}', { complete: true }],
    [rowStep, 'out buffer size [12] too small! should 24576 ',
      { refusal: 'the module refused a call during "specular 1/3  64 x 32  roughness 0.000": out buffer size [12] too small! should 24576' }],
    [quietStep, 'y=0 0.000000%', { refusal: 'the module refused a call during "cube faces  16": y=0 0.000000%' }],
    [quietStep, 'not implement!', { refusal: 'the module refused a call during "cube faces  16": not implement!' }],
    [null, 'width [3] eror', { refusal: 'the module refused a call: width [3] eror' }],
  ];
  for (const [step, line, meaning] of cases) assert.deepEqual(readModuleLine(step, line), meaning, line);
});
