'use strict';
// The temporary folder a bake writes into, `.<name>.partial-XXXXXX` beside
// its target. It holds a record of its owner (the bake's process id, start
// time and host) so that a later bake into the same folder can tell the
// leftovers of a bake that was killed outright from the folder of a bake
// still running, which it leaves alone. While the finished bake is moved
// into place the record also holds that move (lib/output-folder.js), so
// that a later bake completes a move that a kill cut short instead of
// removing the folder.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startTime, exists } = require('./lifeline');

const OWNER = '.owner.json';

const prefix = (outDir) => `.${path.basename(outDir)}.partial-`;

function makePartialDir(outDir) {
  const dir = fs.mkdtempSync(path.join(path.dirname(outDir), prefix(outDir)));
  const owner = { pid: process.pid, started: startTime(process.pid), host: os.hostname() };
  fs.writeFileSync(path.join(dir, OWNER), JSON.stringify(owner) + '\n');
  return dir;
}

function readOwner(dir) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, OWNER), 'utf8'));
  } catch {
    return null;
  }
}

// Adds `commit` to the owner record, in one step: a kill leaves the record
// as it was or as it is now, never half written.
function recordCommit(dir, commit) {
  const record = { ...readOwner(dir), commit };
  const spare = path.join(dir, `${OWNER}.new`);
  fs.writeFileSync(spare, JSON.stringify(record) + '\n');
  fs.renameSync(spare, path.join(dir, OWNER));
}

// The owner record goes before the folder becomes the bake.
function dropOwnerRecord(dir) {
  fs.rmSync(path.join(dir, OWNER), { force: true });
}

// A folder is stale when its record names a process of this host that is
// gone (or whose id now belongs to a later process). A folder without a
// record (one just made, or made elsewhere) is never stale.
function isStale(owner) {
  if (!owner || !Number.isInteger(owner.pid) || owner.pid <= 0 || owner.host !== os.hostname()) return false;
  if (!exists(owner.pid)) return true;
  const now = startTime(owner.pid);
  return owner.started !== null && now !== null && now !== owner.started;
}

// The stale partial folders of `outDir`: [{ dir, owner }].
function stalePartials(outDir) {
  const parent = path.dirname(outDir);
  let names;
  try {
    names = fs.readdirSync(parent);
  } catch {
    return [];
  }
  const found = [];
  for (const name of names) {
    if (!name.startsWith(prefix(outDir))) continue;
    const dir = path.join(parent, name);
    const owner = readOwner(dir);
    if (isStale(owner)) found.push({ dir, owner });
  }
  return found;
}

module.exports = { makePartialDir, recordCommit, dropOwnerRecord, stalePartials, OWNER };
