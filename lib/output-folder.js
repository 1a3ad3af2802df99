'use strict';
// The output folder of a bake: what it holds, and putting a finished bake
// into it without losing anything of the user's.
//
// A bake is made in a temporary folder beside the output (lib/partial.js)
// and placed only once it has succeeded:
//   - no folder yet: the temporary folder is renamed into place;
//   - a folder holding an earlier bake: the files its manifest lists (plain
//     names of regular files right inside the folder, nothing else) and the
//     manifest are taken out, the new files put in, the new manifest last;
//     every other entry stays where it is, untouched;
//   - an empty folder: the new files are put in;
//   - anything else is refused (exit 6, naming the first entry), unless
//     `force`: then every entry is taken out, but never from a folder that
//     holds the current folder, the input or a home folder.
// The folder itself stays (its permissions, a link to it, a shell inside
// it). What is taken out goes into `.replaced` inside the temporary folder,
// and the moves are written into its owner record before the first one: a
// bake killed while it moves leaves that record, and the next bake into the
// same place completes the moves (completeInterrupted). User files never
// move, so no kill can lose one.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { BakeError } = require('./errors');
const { makePartialDir, recordCommit, dropOwnerRecord, stalePartials, OWNER } = require('./partial');

const GENERATOR = 'latlong-ibl bake';
const MANIFEST = 'manifest.json';
const REPLACED = '.replaced';
const MAX_MANIFEST_BYTES = 16 * 1024 * 1024;

// A name right inside a folder: no separator, no NUL, not "." or "..".
function isEntryName(name) {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name);
}

// A name the bake writes: an entry name that is not hidden.
const isBakeName = (name) => isEntryName(name) && !name.startsWith('.');

function lstatOrNull(file) {
  try {
    return fs.lstatSync(file);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return null;
    throw err;
  }
}

// The entries of `dir` an earlier bake wrote, by its manifest, or null when
// `dir` holds no earlier bake. Of the files a manifest lists only regular
// files right inside `dir` of the size it gives count: never a path, a
// hidden name, a link, a folder, or a file rewritten since. The manifest is
// a bake's when it is a regular file naming this generator, lists itself,
// and at least one of the other files it lists counts.
function earlierBake(dir) {
  const file = path.join(dir, MANIFEST);
  const stat = lstatOrNull(file);
  if (!stat || !stat.isFile() || stat.size > MAX_MANIFEST_BYTES) return null;
  let manifest;
  try {
    manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
  if (!manifest || manifest.generator !== GENERATOR || !Array.isArray(manifest.files)) return null;
  const entries = manifest.files.filter((entry) => entry && typeof entry === 'object');
  if (!entries.some((entry) => entry.path === MANIFEST)) return null;
  const names = new Set();
  for (const entry of entries) {
    const name = entry.path;
    if (!isBakeName(name) || name === MANIFEST) continue;
    const s = lstatOrNull(path.join(dir, name));
    if (s && s.isFile() && s.size === entry.bytes) names.add(name);
  }
  return names.size ? names.add(MANIFEST) : null;
}

const holds = (dir, other) => other === dir || other.startsWith(dir.endsWith(path.sep) ? dir : dir + path.sep);

function realOrNull(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return null;
  }
}

// Home folders of this machine: the user's own and those /etc/passwd lists.
function homeFolders() {
  const homes = [os.homedir(), process.env.HOME];
  try {
    for (const line of fs.readFileSync('/etc/passwd', 'utf8').split('\n')) homes.push(line.split(':')[5]);
  } catch {
    // not a system that lists them there
  }
  return [...new Set(homes.filter((h) => h && path.isAbsolute(h)).map(realOrNull).filter(Boolean))];
}

// Refuses to empty `real` (the output folder, `outDir` as given) when it
// holds what must never go with it.
function refuseToEmpty(outDir, real, input) {
  const reason = (() => {
    if (path.dirname(real) === real) return 'it is the root of a file system';
    const cwd = realOrNull(process.cwd());
    if (cwd && holds(real, cwd)) return 'it holds the current folder';
    const source = input && realOrNull(input);
    if (source && holds(real, source)) return 'it holds the input';
    const home = homeFolders().find((h) => holds(real, h));
    return home ? `it holds the home folder ${home}` : null;
  })();
  if (reason) throw new BakeError('output', `will not replace ${outDir}: ${reason}`);
}

// What placing a bake at `outDir` means now: { real, exists, takeOut }, the
// folder's real path (or `outDir` itself when there is none yet) and the
// entries a bake there takes out. Throws a BakeError of kind 'output'.
function inspectOutput(outDir, { force = false, input = null } = {}) {
  let stat;
  try {
    stat = fs.statSync(outDir);
  } catch (err) {
    if (err.code !== 'ENOENT') throw new BakeError('output', `cannot use ${outDir}: ${err.message}`);
    if (lstatOrNull(outDir)) throw new BakeError('output', `${outDir} is a link to a folder that does not exist`);
    return { real: outDir, exists: false, takeOut: [] };
  }
  if (!stat.isDirectory()) throw new BakeError('output', `${outDir} exists and is not a folder`);
  const real = fs.realpathSync(outDir);
  const entries = fs.readdirSync(real).sort();
  if (force) {
    if (entries.length) refuseToEmpty(outDir, real, input);
    return { real, exists: true, takeOut: entries };
  }
  const earlier = earlierBake(real);
  if (!earlier && entries.length) {
    throw new BakeError('output', `${outDir} holds ${entries[0]} and no earlier bake: choose another folder, ` +
      'or use --force to replace the folder and everything in it');
  }
  const takeOut = earlier ? entries.filter((name) => earlier.has(name)) : [];
  const source = input && realOrNull(input);
  const mine = source && takeOut.find((name) => path.join(real, name) === source);
  if (mine) {
    throw new BakeError('output', `the input is ${mine}, a file of the earlier bake in ${outDir}, which this bake ` +
      'replaces: copy it elsewhere first');
  }
  return { real, exists: true, takeOut };
}

// The temporary folder of a bake into the folder `inspectOutput` found.
function makeTempDir(target) {
  let dir;
  try {
    dir = makePartialDir(target.real);
  } catch (err) {
    const reason = err.code === 'ENOENT' ? 'the folder does not exist' : err.code === 'EACCES' ? 'permission denied' : err.message;
    throw new BakeError('output', `cannot write into ${path.dirname(target.real)}: ${reason}`);
  }
  // Its entries are renamed into the output folder: both on one file system.
  if (target.exists && fs.statSync(dir).dev !== fs.statSync(target.real).dev) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw new BakeError('output', `cannot bake into ${target.real}: it is a mount point, on another file system than ` +
      'the folder beside it where the bake is made');
  }
  return dir;
}

// The moves of a commit, `takeOut` from `out` into `dir`/.replaced, then
// `putIn` from `dir` into `out`, the manifest out first and in last. Run
// again after a kill, it picks up where the moves stopped: an entry of the
// new bake has arrived in `out` exactly when it is no longer in `dir`.
function moveInto(dir, out, { takeOut, putIn }) {
  const replaced = path.join(dir, REPLACED);
  fs.mkdirSync(replaced, { recursive: true });
  const incoming = new Set(putIn.filter(isBakeName));
  const first = (list, name) => [...list.filter((n) => n === name), ...list.filter((n) => n !== name)];
  for (const name of first(takeOut.filter(isEntryName), MANIFEST)) {
    const at = path.join(out, name);
    if (lstatOrNull(at) && (!incoming.has(name) || lstatOrNull(path.join(dir, name)))) {
      fs.renameSync(at, path.join(replaced, name));
    }
  }
  for (const name of first([...incoming], MANIFEST).reverse()) {
    const from = path.join(dir, name);
    if (lstatOrNull(from)) fs.renameSync(from, path.join(out, name));
  }
}

// Puts the finished bake in `dir` (a temporary folder from makeTempDir) at
// `outDir`, as the folder is now. A BakeError with `moving` set means the
// moves started and did not finish: `dir` must then stay for the next bake.
function placeBake(dir, outDir, options) {
  const target = inspectOutput(outDir, options);
  if (!target.exists) {
    // mkdtemp makes the folder private; give it the usual permissions.
    fs.chmodSync(dir, 0o777 & ~process.umask());
    dropOwnerRecord(dir);
    fs.renameSync(dir, outDir);
    return;
  }
  const putIn = fs.readdirSync(dir).filter((name) => name !== OWNER).sort();
  const leaving = new Set(target.takeOut);
  const inTheWay = putIn.find((name) => !leaving.has(name) && lstatOrNull(path.join(target.real, name)));
  if (inTheWay) {
    throw new BakeError('output', `${outDir} holds ${inTheWay}, which no earlier bake there wrote: move it away, ` +
      'or use --force to replace the folder and everything in it');
  }
  const commit = { takeOut: target.takeOut, putIn };
  recordCommit(dir, commit);
  try {
    moveInto(dir, target.real, commit);
  } catch (err) {
    const failure = new BakeError('output', `cannot finish moving the bake into ${outDir} (${err.message}); ` +
      `its files are in ${dir}, and the next bake into ${outDir} completes the move`);
    failure.moving = true;
    throw failure;
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

// Before a bake into `outDir`: completes the moves of bakes into it that
// were killed while they moved, removes the temporary folders of the others
// that were killed, and names the folders an earlier version of the bake
// moved aside (`.<name>.old-*`) and a kill left: they may hold user files,
// and stay. Returns the notes to show.
function completeInterrupted(outDir) {
  const real = realOrNull(outDir) || outDir;
  const notes = [];
  let completed = 0;
  let removed = 0;
  for (const { dir, owner } of stalePartials(real)) {
    try {
      const commit = owner.commit;
      if (commit && Array.isArray(commit.takeOut) && Array.isArray(commit.putIn)) {
        fs.mkdirSync(real, { recursive: true });
        moveInto(dir, real, commit);
        completed += 1;
      } else {
        removed += 1;
      }
      fs.rmSync(dir, { recursive: true, force: true });
    } catch (err) {
      notes.push(`cannot clear ${dir}, left by a killed bake: ${err.message}`);
    }
  }
  if (completed) notes.push(`completed moving into ${outDir} the bake${completed > 1 ? 's' : ''} that a kill stopped halfway`);
  if (removed) notes.push(`removed ${removed} temporary folder${removed > 1 ? 's' : ''} left by a killed bake`);
  const parent = path.dirname(real);
  let names = [];
  try {
    names = fs.readdirSync(parent);
  } catch {
    // nothing beside it to report
  }
  for (const name of names.filter((n) => n.startsWith(`.${path.basename(real)}.old-`)).sort()) {
    notes.push(`${path.join(parent, name)} holds what an earlier version of the bake moved aside from ${outDir} ` +
      'and did not remove (a kill stopped it): look through it and remove it yourself');
  }
  return notes;
}

module.exports = { inspectOutput, makeTempDir, placeBake, completeInterrupted, earlierBake, GENERATOR };
