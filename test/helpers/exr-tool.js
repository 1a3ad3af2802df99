'use strict';
// exr-tool (test/helpers/exr-tool.cpp), built against the OpenEXR library on
// first use into build/exr-tool/ and kept while its source is unchanged;
// null where pkg-config finds no OpenEXR library or the build fails. The
// tests write their OpenEXR fixtures with it and read them back with the
// library's own RGBA interface, and the benchmark times the library's own
// threaded read with it.
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('./child');

const SOURCE = path.join(__dirname, 'exr-tool.cpp');

let built;
function exrTool() {
  if (built !== undefined) return built;
  built = null;
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'OpenEXR'], { encoding: 'utf8' });
  if (flags.status !== 0) return null;
  const source = fs.readFileSync(SOURCE);
  const hash = crypto.createHash('sha256').update(source).update(flags.stdout).digest('hex').slice(0, 16);
  const dir = path.join(root, 'build', 'exr-tool');
  const binary = path.join(dir, `exr-tool-${hash}`);
  if (!fs.existsSync(binary)) {
    fs.mkdirSync(dir, { recursive: true });
    const partial = `${binary}.${process.pid}`;
    const r = spawnSync('g++', ['-std=c++17', '-O1', SOURCE, '-o', partial, ...flags.stdout.trim().split(/\s+/)], { encoding: 'utf8' });
    if (r.status !== 0) {
      process.stderr.write(`exr-tool did not build:\n${r.stderr}`);
      return null;
    }
    fs.renameSync(partial, binary);
  }
  built = binary;
  return built;
}

// Runs exr-tool with `args`; throws with its message when it fails.
function runExrTool(args) {
  const r = spawnSync(exrTool(), args, { encoding: 'utf8', maxBuffer: 1 << 24 });
  if (r.status !== 0) throw new Error(`exr-tool ${args.join(' ')}: ${r.stderr || r.signal}`);
  return r.stdout;
}

// Writes an OpenEXR file of `pixels` (RGB floats, row 0 at the top) with the
// library, with exr-tool's write options.
function writeExrWithLibrary(file, pixels, width, height, options = []) {
  const raw = `${file}.raw`;
  fs.writeFileSync(raw, Buffer.from(pixels.buffer, pixels.byteOffset, pixels.byteLength));
  try {
    runExrTool(['write', file, raw, String(width), String(height), ...options]);
  } finally {
    fs.rmSync(raw, { force: true });
  }
}

// Reads a file with the library's RGBA interface: { width, height, pixels }
// (its display window, RGB floats, row 0 at the top).
function readExrWithLibrary(file) {
  const raw = `${file}.read.raw`;
  try {
    const [width, height] = runExrTool(['read', file, raw]).trim().split(' ').map(Number);
    const b = fs.readFileSync(raw);
    return { width, height, pixels: new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)) };
  } finally {
    fs.rmSync(raw, { force: true });
  }
}

module.exports = { exrTool, runExrTool, writeExrWithLibrary, readExrWithLibrary };
