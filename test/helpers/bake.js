'use strict';
// Shared pieces of the bake tests: temporary folders, running the command
// line tool, reading baked images back, and module calls made in a child
// process (their progress lines must not reach the test runner's output).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runNode, startNode, runScript, root } = require('./child');
const { spawnSync } = require('node:child_process');

const BIN = path.join(root, 'bin', 'latlong-ibl.js');

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bake-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function runCli(args, { cwd, env, timeout } = {}) {
  return runNode([BIN, ...args], { cwd, env, timeout });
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

// Decodes an .hdr or .exr file to { width, height, pixels } (RGB floats,
// row 0 at the top). three's EXR loader and exporter keep rows bottom first.
async function readImage(file) {
  const { THREE, HDRLoader, EXRLoader } = await three();
  const bytes = fs.readFileSync(file);
  const exr = file.endsWith('.exr');
  const loader = (exr ? new EXRLoader() : new HDRLoader()).setDataType(THREE.FloatType);
  const { width, height, data } = loader.parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const pixels = new Float32Array(width * height * 3);
  for (let i = 0; i < width * height; ++i) {
    const from = exr ? (height - 1 - Math.floor(i / width)) * width + (i % width) : i;
    for (let c = 0; c < 3; ++c) pixels[3 * i + c] = data[4 * from + c];
  }
  return { width, height, pixels };
}

// Writes RGB floats (row 0 at the top) as a lossless 32-bit float OpenEXR file.
async function writeExr(file, pixels, width, height) {
  const { THREE, EXRExporter } = await three();
  const rgba = new Float32Array(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const to = (height - 1 - Math.floor(i / width)) * width + (i % width);
    for (let c = 0; c < 3; ++c) rgba[4 * to + c] = pixels[3 * i + c];
    rgba[4 * to + 3] = 1;
  }
  const texture = new THREE.DataTexture(rgba, width, height, THREE.RGBAFormat, THREE.FloatType);
  const bytes = await new EXRExporter().parse(texture, { type: THREE.FloatType });
  fs.writeFileSync(file, bytes);
}

// An OpenEXR file built byte by byte from the format's layout, sharing no
// code with any decoder: 32-bit float channels, no compression, one
// scanline per chunk, the first scanline the top row of the image. By
// default the channels are B, G and R of `pixels`; options change what the
// header says: `channels` ([{ name, of: 0 | 1 | 2 (red, green, blue),
// xs, ys (sampling) }]), `version` (the flags above the version byte),
// `dataWindow` and `displayWindow` ([x0, y0, x1, y1]), `attributes` (more
// [name, type, value bytes]), `compression` (the byte the header gives).
function exrBytes(pixels, width, height, options = {}) {
  const parts = [];
  const u8 = (n) => Buffer.from([n]);
  const i32 = (...ns) => { const b = Buffer.alloc(4 * ns.length); ns.forEach((n, k) => b.writeInt32LE(n, 4 * k)); return b; };
  const f32 = (...ns) => { const b = Buffer.alloc(4 * ns.length); ns.forEach((n, k) => b.writeFloatLE(n, 4 * k)); return b; };
  const text = (t) => Buffer.from(t + '\0', 'latin1');
  const attribute = (name, type, value) => parts.push(text(name), text(type), i32(value.length), value);
  const channels = options.channels || [{ name: 'B', of: 2 }, { name: 'G', of: 1 }, { name: 'R', of: 0 }];
  const channel = ({ name, xs = 1, ys = 1 }) => Buffer.concat([text(name), i32(2), Buffer.from([0, 0, 0, 0]), i32(xs, ys)]);
  const data = options.dataWindow || [0, 0, width - 1, height - 1];
  parts.push(Buffer.from([0x76, 0x2f, 0x31, 0x01]), i32(2 | (options.version || 0)));
  attribute('channels', 'chlist', Buffer.concat([...channels.map(channel), u8(0)]));
  attribute('compression', 'compression', u8(options.compression || 0));
  attribute('dataWindow', 'box2i', i32(...data));
  attribute('displayWindow', 'box2i', i32(...(options.displayWindow || data)));
  attribute('lineOrder', 'lineOrder', u8(0));
  attribute('pixelAspectRatio', 'float', f32(1));
  attribute('screenWindowCenter', 'v2f', f32(0, 0));
  attribute('screenWindowWidth', 'float', f32(1));
  for (const [name, type, value] of options.attributes || []) attribute(name, type, value);
  parts.push(u8(0));
  const headerBytes = parts.reduce((n, b) => n + b.length, 0);
  const lines = [];
  for (let y = 0; y < height; ++y) {
    const samples = [];
    for (const { of, xs = 1, ys = 1 } of channels) {
      if (y % ys !== 0) continue;
      for (let x = 0; x < width; x += xs) samples.push(of === undefined ? 0 : pixels[3 * (y * width + x) + of]);
    }
    const line = Buffer.alloc(8 + 4 * samples.length);
    line.writeInt32LE(data[1] + y, 0);
    line.writeInt32LE(4 * samples.length, 4);
    samples.forEach((v, k) => line.writeFloatLE(v, 8 + 4 * k));
    lines.push(line);
  }
  const offsets = Buffer.alloc(8 * height);
  let at = headerBytes + 8 * height;
  lines.forEach((line, y) => { offsets.writeBigUInt64LE(BigInt(at), 8 * y); at += line.length; });
  return Buffer.concat([...parts, offsets, ...lines]);
}

function writeRawExr(file, pixels, width, height) {
  fs.writeFileSync(file, exrBytes(pixels, width, height));
}

// A flat (not run-length coded) Radiance file, top row first, written
// independently of the tool's own encoder.
function writeFlatHdr(file, pixels, width, height) {
  const body = Buffer.alloc(4 * width * height);
  for (let i = 0; i < width * height; ++i) {
    const [r, g, b] = [pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]];
    const v = Math.max(r, g, b);
    if (v < 1e-32) continue;
    const e = Math.floor(Math.log2(v)) + 1;
    const s = 256 / 2 ** e;
    body.set([Math.floor(r * s), Math.floor(g * s), Math.floor(b * s), e + 128], 4 * i);
  }
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`), body]));
}

// ImageMagick (the distribution's, not a stand-in elsewhere on the PATH),
// when it is installed with the coder of `format`: with EXR, a reader that
// shares no code with three; with PNG, one that shares none with pngjs.
const MAGICK = '/usr/bin/convert';
function magickReads(format) {
  const r = spawnSync(MAGICK, ['-list', 'format'], { encoding: 'utf8' });
  return r.status === 0 && new RegExp(`^\\s*${format}\\*?\\s+${format}\\s+r`, 'm').test(r.stdout);
}
const magickReadsExr = () => magickReads('EXR');

// Decodes an image file with ImageMagick to { width, height, pixels }, RGB
// floats with row 0 at the top. This build keeps 16-bit quanta, so values
// are clamped to [0, 1] and rounded to 1 / 65535.
function magickRead(file) {
  const size = spawnSync(MAGICK, [file, '-format', '%w %h', 'info:'], { encoding: 'utf8' });
  if (size.status !== 0) throw new Error(`${MAGICK} cannot read ${file}: ${size.stderr}`);
  const [width, height] = size.stdout.trim().split(' ').map(Number);
  // It reads EXR as linear RGB and would convert to sRGB on output; relabel
  // the colours instead so that the values come out as stored.
  const r = spawnSync(MAGICK, [file, '-set', 'colorspace', 'sRGB', '-depth', '32', '-define', 'quantum:format=floating-point', 'rgb:-'],
    { maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`${MAGICK} cannot convert ${file}: ${r.stderr}`);
  const pixels = new Float32Array(r.stdout.buffer.slice(r.stdout.byteOffset, r.stdout.byteOffset + r.stdout.length));
  if (pixels.length !== width * height * 3) throw new Error(`${MAGICK} gave ${pixels.length} floats for ${width} x ${height}`);
  return { width, height, pixels };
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

module.exports = {
  BIN, MAGICK, tempDir, runCli, startCli, readImage, writeExr, writeRawExr, exrBytes, writeFlatHdr, magickReads, magickReadsExr, magickRead,
  compute, colourImage, relativeError, three,
};
