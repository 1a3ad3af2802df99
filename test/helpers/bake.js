'use strict';
// Shared pieces of the bake tests: temporary folders, running the command
// line tool, reading baked images back, and module calls made in a child
// process (their progress lines must not reach the test runner's output).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runNode, startNode, runScript, root } = require('./child');

const BIN = path.join(root, 'bin', 'latlong-ibl.js');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bake-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function runCli(args, { cwd } = {}) {
  return runNode([BIN, ...args], { cwd });
}

function startCli(args, { cwd } = {}) {
  return startNode([BIN, ...args], { cwd });
}

async function three() {
  const THREE = await import('three');
  const { HDRLoader } = await import('three/examples/jsm/loaders/HDRLoader.js');
  const { EXRLoader } = await import('three/examples/jsm/loaders/EXRLoader.js');
  const { EXRExporter } = await import('three/examples/jsm/exporters/EXRExporter.js');
  return { THREE, HDRLoader, EXRLoader, EXRExporter };
}

// Decodes an .hdr or .exr file to { width, height, pixels } (RGB floats).
async function readImage(file) {
  const { THREE, HDRLoader, EXRLoader } = await three();
  const bytes = fs.readFileSync(file);
  const loader = (file.endsWith('.exr') ? new EXRLoader() : new HDRLoader()).setDataType(THREE.FloatType);
  const { width, height, data } = loader.parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < width * height; ++i) {
    for (let c = 0; c < 3; ++c) pixels[3 * i + c] = data[4 * i + c];
  }
  return { width, height, pixels };
}

// Writes RGB floats as a lossless 32-bit float OpenEXR file.
async function writeExr(file, pixels, width, height) {
  const { THREE, EXRExporter } = await three();
  const rgba = new Float32Array(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    for (let c = 0; c < 3; ++c) rgba[4 * i + c] = pixels[3 * i + c];
    rgba[4 * i + 3] = 1;
  }
  const texture = new THREE.DataTexture(rgba, width, height, THREE.RGBAFormat, THREE.FloatType);
  const bytes = await new EXRExporter().parse(texture, { type: THREE.FloatType });
  fs.writeFileSync(file, bytes);
}

// Runs `code` in a child with `ibl`, `reference`, `out`, `fs` in scope and
// `save(name, floatArray)` storing arrays that are returned as Float32Arrays.
function compute(code) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bake-compute-'));
  try {
    const r = runScript(`
const save = (name, a) => fs.writeFileSync(require('node:path').join(${JSON.stringify(dir)}, name), Buffer.from(a.buffer, a.byteOffset, a.byteLength));
${code}`);
    if (r.status !== 0) throw new Error(`child failed (${r.status ?? r.signal}): ${r.stderr}`);
    const result = {};
    for (const name of fs.readdirSync(dir)) {
      const b = fs.readFileSync(path.join(dir, name));
      result[name] = new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));
    }
    return result;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A small colourful panorama with different red, green and blue content, a
// bright spot and a gradient, so channel order and orientation show.
function colourImage(width, height) {
  const pixels = new Float32Array(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const p = 3 * (y * width + x);
      const u = (x + 0.5) / width;
      const v = (y + 0.5) / height;
      pixels[p] = 0.2 + 2 * (1 - v) * (1 - v);
      pixels[p + 1] = 0.1 + 0.5 * u;
      pixels[p + 2] = (Math.hypot(u - 0.7, v - 0.4) < 0.12 ? 6 : 0.05);
    }
  }
  return pixels;
}

// Largest absolute difference between two arrays, relative to the largest
// absolute value of `expected`.
function relativeError(actual, expected) {
  let diff = 0;
  let scale = 0;
  for (let i = 0; i < expected.length; ++i) {
    diff = Math.max(diff, Math.abs(actual[i] - expected[i]));
    scale = Math.max(scale, Math.abs(expected[i]));
  }
  return diff / scale;
}

module.exports = { BIN, tempDir, runCli, startCli, readImage, writeExr, compute, colourImage, relativeError, three };
