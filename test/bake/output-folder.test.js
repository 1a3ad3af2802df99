'use strict';
// A bake into a folder that already holds something (lib/output-folder.js):
// an earlier bake's files (those its manifest lists) are replaced and every
// other entry stays, byte for byte; a folder that holds no earlier bake is
// refused, or with --force replaced whole, but never one holding the
// current folder, the input or a home folder; names in an old manifest
// never reach outside the folder; and a bake killed (SIGKILL, in a child
// process) before any rename of putting its files in place loses no file
// of the user's, the next bake completing the move. Folders are compared
// with snapshots of their entries and bytes taken in the test.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir, runCli } = require('../helpers/bake');
const { runNode } = require('../helpers/child');
const { completeInterrupted } = require('../../lib/output-folder');

// Every entry under `dir`: name -> bytes (files), '->target' (links), 'dir'.
function snapshot(dir, prefix = '') {
  const entries = {};
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    const stat = fs.lstatSync(file);
    if (stat.isSymbolicLink()) entries[prefix + name] = `->${fs.readlinkSync(file)}`;
    else if (stat.isDirectory()) Object.assign(entries, { [prefix + name]: 'dir' }, snapshot(file, `${prefix}${name}/`));
    else entries[prefix + name] = fs.readFileSync(file).toString('base64');
  }
  return entries;
}

const listed = (dir) => JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8')).files.map((f) => f.path).sort();
const bakeOk = (args, options) => {
  const r = runCli(['bake', '-q', ...args], options);
  assert.equal(r.status, 0, r.stderr);
  return r;
};

// The user's own entries: a file, a folder with a file, a link out.
function addUserFiles(dir, outside) {
  fs.writeFileSync(path.join(dir, 'my-notes.txt'), 'notes of mine');
  fs.mkdirSync(path.join(dir, 'sub'));
  fs.writeFileSync(path.join(dir, 'sub', 'deep.txt'), 'deeper');
  fs.symlinkSync(outside, path.join(dir, 'link-out'));
}
const USER = ['link-out', 'my-notes.txt', 'sub', 'sub/deep.txt'];
const ofUser = (snap) => Object.fromEntries(Object.entries(snap).filter(([name]) => USER.includes(name)));

test('a re-bake replaces the earlier bake\'s files and keeps every other entry of the folder', (t) => {
  const dir = tempDir(t);
  const out = path.join(dir, 'ibl');
  const outside = path.join(dir, 'outside.txt');
  fs.writeFileSync(outside, 'not in the folder');
  bakeOk(['--size', '32x16', '-o', out]);
  addUserFiles(out, outside);
  const mine = ofUser(snapshot(out));
  const r = runCli(['bake', '--size', '16x8', '-o', out]);
  assert.equal(r.status, 0, r.stderr);
  // The two-level chain's second level went with the earlier bake.
  assert.ok(!fs.existsSync(path.join(out, 'specular_1.hdr')));
  assert.deepEqual(fs.readdirSync(out).sort(), [...listed(out), 'link-out', 'my-notes.txt', 'sub'].sort());
  assert.deepEqual(ofUser(snapshot(out)), mine);
  assert.deepEqual(fs.readdirSync(dir).sort(), ['ibl', 'outside.txt'], 'nothing left beside it');
  assert.equal(fs.readFileSync(outside, 'utf8'), 'not in the folder');

  // A file of the user's where the new bake puts one of its own is refused,
  // the folder untouched; so is a file of the bake the user rewrote.
  for (const [name, bytes, extra] of [['cube_0_px.hdr', 'my face', ['--cube', '8']], ['preview.png', 'edited preview', []]]) {
    fs.writeFileSync(path.join(out, name), bytes);
    const before = snapshot(out);
    const refused = runCli(['bake', '--size', '16x8', '-o', out, ...extra]);
    assert.equal(refused.status, 6, refused.stderr);
    assert.match(refused.stderr, new RegExp(`^latlong-ibl: .*ibl holds ${name.replace('.', '\\.')}, which no earlier bake there wrote: .*--force`, 'm'));
    assert.deepEqual(snapshot(out), before, name);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['ibl', 'outside.txt']);
    fs.rmSync(path.join(out, name));
  }
  // Nor does a bake replace its own input.
  const before = snapshot(out);
  const own = runCli(['bake', path.join(out, 'specular_0.hdr'), '-o', out]);
  assert.equal(own.status, 6, own.stderr);
  assert.match(own.stderr, /the input is specular_0\.hdr, a file of the earlier bake in .*ibl, which this bake replaces/);
  assert.deepEqual(snapshot(out), before);
});

test('names an earlier manifest lists never make a bake touch anything else', (t) => {
  const dir = tempDir(t);
  const out = path.join(dir, 'ibl');
  bakeOk(['--size', '16x8', '-o', out]);
  const outside = path.join(dir, 'outside.txt');
  fs.writeFileSync(outside, 'outside');
  fs.mkdirSync(path.join(out, 'sub'));
  fs.writeFileSync(path.join(out, 'sub', 'inner.txt'), 'inner');
  fs.writeFileSync(path.join(out, '.hidden'), 'hidden');
  fs.symlinkSync(outside, path.join(out, 'link.hdr'));
  fs.mkdirSync(path.join(out, 'folder.hdr'));
  const manifestFile = path.join(out, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const bytes = 7;
  manifest.files.push(...['../outside.txt', outside, 'sub/inner.txt', 'sub', '.hidden', 'link.hdr', 'folder.hdr', './.hidden', '', '..']
    .map((p) => ({ path: p, bytes })), { path: 5 }, null, 'specular_0.hdr');
  fs.writeFileSync(manifestFile, JSON.stringify(manifest));
  const theirs = (snap) => Object.fromEntries(Object.entries(snap).filter(([n]) => ['sub', 'sub/inner.txt', '.hidden', 'link.hdr', 'folder.hdr'].includes(n)));
  const before = theirs(snapshot(out));
  bakeOk(['--size', '16x8', '-o', out]);
  assert.deepEqual(theirs(snapshot(out)), before);
  assert.equal(fs.readFileSync(outside, 'utf8'), 'outside');

  // A folder of the user's with a manifest.json of its own that names the
  // bake's generator holds no earlier bake: refused, nothing touched.
  const data = path.join(dir, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'photo.hdr'), 'a photo');
  fs.writeFileSync(path.join(data, 'manifest.json'), JSON.stringify({
    generator: 'latlong-ibl bake', files: [{ path: 'photo.hdr', bytes: 1 }, { path: 'manifest.json', kind: 'manifest' }],
  }));
  const held = snapshot(data);
  const r = runCli(['bake', '--size', '16x8', '-o', data]);
  assert.equal(r.status, 6, r.stderr);
  assert.match(r.stderr, /^latlong-ibl: .*data holds manifest\.json and no earlier bake: choose another folder, or use --force/);
  assert.deepEqual(snapshot(data), held);
});

test('--force replaces a folder whole, but never one that holds the current folder, the input or a home folder', (t) => {
  const dir = tempDir(t);
  const made = (name) => {
    const folder = path.join(dir, name);
    fs.mkdirSync(path.join(folder, 'inner'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'a.txt'), 'mine');
    return folder;
  };
  const plain = made('plain');
  const refused = runCli(['bake', '--size', '16x8', '-o', plain]);
  assert.equal(refused.status, 6);
  assert.match(refused.stderr, /plain holds a\.txt and no earlier bake/);
  bakeOk(['--size', '16x8', '-o', plain, '--force']);
  assert.deepEqual(fs.readdirSync(plain).sort(), listed(plain));

  const input = path.join(dir, 'in.hdr');
  bakeOk(['--size', '16x8', '-o', path.join(dir, 'src')]);
  fs.copyFileSync(path.join(dir, 'src', 'specular_0.hdr'), input);
  const pattern = ['--size', '16x8'];
  const guarded = [
    // folder name, what to run the bake with, its input arguments
    ['cwd', (folder) => ({ cwd: path.join(folder, 'inner') }), () => pattern, /it holds the current folder/],
    ['input', () => ({}), (folder) => {
      fs.copyFileSync(input, path.join(folder, 'inner', 'in.hdr'));
      return [path.join(folder, 'inner', 'in.hdr')];
    }, /it holds the input/],
    ['home', (folder) => ({ env: { ...process.env, HOME: path.join(folder, 'inner') } }), () => pattern, /it holds the home folder .*inner/],
  ];
  for (const [name, options, inputArgs, message] of guarded) {
    const folder = made(name);
    const args = inputArgs(folder);
    const before = snapshot(folder);
    const r = runCli(['bake', ...args, '-o', folder, '--force'], options(folder));
    assert.equal(r.status, 6, `${name}: ${r.stderr}`);
    assert.match(r.stderr, message, name);
    assert.deepEqual(snapshot(folder), before, name);
  }
  // The same is not a reason to refuse a bake that keeps what is there.
  const cwdBake = path.join(dir, 'here');
  bakeOk(['--size', '16x8', '-o', cwdBake]);
  bakeOk(['--size', '16x8', '-o', '.'], { cwd: cwdBake });
});

// Puts `ready` (a finished bake) into `out` from a temporary folder beside
// it, in a child process that kills itself with SIGKILL just before its
// rename number `k` (none when k is 0). Returns whether it finished.
function placeKilled(ready, out, k) {
  const tmp = path.join(path.dirname(out), `.${path.basename(out)}.partial-test${k}`);
  fs.cpSync(ready, tmp, { recursive: true });
  const root = path.join(__dirname, '..', '..');
  const script = `
    const fs = require('node:fs');
        const path = require('node:path');
    const { startTime } = require(${JSON.stringify(path.join(root, 'lib', 'lifeline.js'))});
    const { placeBake } = require(${JSON.stringify(path.join(root, 'lib', 'output-folder.js'))});
    const [tmp, out, k] = process.argv.slice(1);
    fs.writeFileSync(path.join(tmp, '.owner.json'), JSON.stringify({ pid: process.pid, started: startTime(process.pid), host: os.hostname() }));
    const rename = fs.renameSync;
    let n = 0;
    fs.renameSync = (...args) => {
      if (++n === Number(k)) process.kill(process.pid, 'SIGKILL');
      return rename(...args);
    };
    placeBake(tmp, out, { force: false, input: null });
    process.stdout.write('placed');`;
  const r = runNode(['-e', script, tmp, out, String(k)]);
  if (r.signal !== 'SIGKILL') assert.equal(r.status, 0, r.stderr);
  return r.stdout === 'placed';
}

test('a bake killed at any moment of putting its files in place loses nothing of the user\'s; the next bake completes the move', (t) => {
  const dir = tempDir(t);
  const outside = path.join(dir, 'outside.txt');
  fs.writeFileSync(outside, 'outside');
  // The earlier bake (two levels) and the new one (one level), made once.
  const earlier = path.join(dir, 'earlier');
  const ready = path.join(dir, 'ready');
  bakeOk(['--size', '32x16', '-o', earlier]);
  bakeOk(['--size', '16x8', '-o', ready]);
  const want = { earlier: snapshot(earlier), ready: snapshot(ready) };
  let finished = false;
  let cut = 0;
  for (let k = 1; !finished && k < 100; ++k) {
    const at = path.join(dir, `k${k}`);
    const out = path.join(at, 'ibl');
    fs.mkdirSync(at);
    fs.cpSync(earlier, out, { recursive: true });
    addUserFiles(out, outside);
    const mine = ofUser(snapshot(out));
    finished = placeKilled(ready, out, k);
    assert.deepEqual(ofUser(snapshot(out)), mine, `killed before rename ${k}: the user's entries are in place`);
    if (!finished) {
      cut += 1;
      // What the kill left beside the folder is named as a bake's.
      for (const name of fs.readdirSync(at)) assert.match(name, /^(ibl|\.ibl\.partial-.*)$/);
      completeInterrupted(out);
    }
    assert.deepEqual(fs.readdirSync(at), ['ibl'], `k = ${k}: nothing left beside the folder`);
    // Killed before the moves were recorded, the earlier bake stays; after
    // that, the new bake is complete.
    const bake = Object.fromEntries(Object.entries(snapshot(out)).filter(([name]) => !USER.includes(name)));
    const expected = k === 1 ? want.earlier : want.ready;
    assert.deepEqual(Object.keys(bake), Object.keys(expected), `k = ${k}`);
    for (const name of Object.keys(expected)) {
      if (name !== 'manifest.json') assert.equal(bake[name], expected[name], `k = ${k}: ${name}`);
    }
  }
  assert.ok(finished && cut >= 8, `${cut} kills, one before each rename`);

  // The command line completes a cut move on its own, and says so.
  const out = path.join(dir, 'cli', 'ibl');
  fs.mkdirSync(path.dirname(out));
  fs.cpSync(earlier, out, { recursive: true });
  addUserFiles(out, outside);
  assert.equal(placeKilled(ready, out, 5), false);
  const r = runCli(['bake', '--size', '16x8', '-o', out]);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /note: completed moving into .*ibl the bake that a kill stopped halfway/);
  assert.deepEqual(fs.readdirSync(path.dirname(out)), ['ibl']);
  assert.deepEqual(fs.readdirSync(out).sort(), [...listed(out), 'link-out', 'my-notes.txt', 'sub'].sort());
});

test('a folder an earlier version moved aside and a kill left there is named, and stays', (t) => {
  const dir = tempDir(t);
  const aside = path.join(dir, '.ibl.old-Ab12Cd');
  fs.mkdirSync(aside);
  fs.writeFileSync(path.join(aside, 'my-notes.txt'), 'notes');
  const r = runCli(['bake', '--size', '16x8'], { cwd: dir });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /note: .*\.ibl\.old-Ab12Cd holds what an earlier version of the bake moved aside from .*ibl/);
  assert.equal(fs.readFileSync(path.join(aside, 'my-notes.txt'), 'utf8'), 'notes');
  assert.ok(fs.existsSync(path.join(dir, 'ibl', 'manifest.json')));
});
