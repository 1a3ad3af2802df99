'use strict';
// Reading the input panorama. The file's bytes are read once
// (lib/input-file.js); its signature picks the reader:
// - .hdr: the lighting module's reader (csrc/codecs/rgbe_read.*), on its
//   threads, straight into the module's storage;
// - .exr: the OpenEXR library (exr.node, csrc/codecs/exr_*),
//   on the library's threads, straight into the module's storage, after
//   the lighting module has walked the header and said what is read. Where
//   exr.node was not built (no OpenEXR library at build time) or does not
//   load (lib/native.js finds none, or the library it links is missing),
//   three's EXRLoader reads the variants it reads right (lib/exr-fallback.js),
//   the rest is refused, and a note says how to get the native reader.
// Either way the header decides first whether the file is read, so that a
// refusal comes before any pixel is decoded or any image allocated.
const path = require('node:path');
const { BakeError } = require('./errors');
const { readInput } = require('./input-file');
const modules = require('./native');
const native = modules.load('lighting');

const EXR_MAGIC = [0x76, 0x2f, 0x31, 0x01];

function detectFormat(bytes) {
  if (bytes.length >= 2 && bytes[0] === 0x23 && bytes[1] === 0x3f) return 'hdr'; // "#?"
  if (bytes.length >= 4 && EXR_MAGIC.every((b, i) => bytes[i] === b)) return 'exr';
  return null;
}

function describeSignature(bytes) {
  if (bytes.length === 0) return 'the file is empty';
  const known = [
    [[0x89, 0x50, 0x4e, 0x47], 'a PNG image'],
    [[0xff, 0xd8, 0xff], 'a JPEG image'],
    [[0x47, 0x49, 0x46, 0x38], 'a GIF image'],
    [[0x49, 0x49, 0x2a, 0x00], 'a TIFF image'],
    [[0x4d, 0x4d, 0x00, 0x2a], 'a TIFF image'],
    [[0x42, 0x4d], 'a BMP image'],
  ];
  for (const [magic, name] of known) {
    if (magic.every((b, i) => bytes[i] === b)) return `it looks like ${name}`;
  }
  return 'its first bytes match neither format';
}

// A reader's refusal (an Error with `kind`) as the bake's error.
function refused(err, name) {
  if (!err || typeof err.kind !== 'string') throw err;
  if (err.kind === 'format') return new BakeError('format', `unsupported input ${name}: ${err.message}`);
  if (err.kind === 'size') return new BakeError('format', `cannot bake ${name}: ${err.message}`);
  return new BakeError('corrupt', `cannot decode ${name}: ${err.message}`);
}

// The OpenEXR reader, loaded on first use (lib/native.js): null when it was
// not built or does not load here, with why and what to do about it.
let exr;
let exrMissing = null;
function exrReader() {
  if (exr === undefined) {
    const found = modules.locate('exr');
    exr = modules.optional('exr');
    if (!exr) {
      exrMissing = found.missing
        ? { why: 'the package was built without the OpenEXR library',
          hint: 'install the OpenEXR 3 development files (Debian and Ubuntu: apt-get install libopenexr-dev) ' +
            'and build the native modules again (npx latlong-ibl build)' }
        : { why: `its OpenEXR reader (${found.label}) does not load`,
          hint: 'install the OpenEXR 3 library it links (Debian 12: apt-get install libopenexr-3-1-30), ' +
            'or build the native modules against yours (npx latlong-ibl build)' };
    }
  }
  return exr;
}

// Storage of the lighting module for the image, left unwritten: the
// readers write every float of it.
async function storage(width, height) {
  return native.allocate(width * height * 3, false)[0];
}

async function readHdr(bytes, name) {
  let header;
  try {
    header = native.rgbeHeader(bytes);
  } catch (err) {
    throw refused(err, name);
  }
  const pixels = await storage(header.width, header.height);
  try {
    await native.readRgbe(bytes, pixels)[0];
  } catch (err) {
    throw refused(err, name);
  }
  const notes = [];
  const details = { reader: 'latlong-ibl', resolution: header.resolution };
  if (header.exposure !== undefined) {
    details.exposure = header.exposure;
    if (header.exposure !== 1) {
      notes.push(`${name}: its header gives EXPOSURE ${header.exposure}; the texels are read as stored, ` +
        `not divided by it (radiance is the texels / ${header.exposure})`);
    }
  }
  return { width: header.width, height: header.height, pixels, notes, details };
}

// What of an .exr the manifest names.
function exrDetails(info, reader) {
  const details = { reader, colour: info.colour, channels: info.channels, pixel: info.pixel, compression: info.compression };
  if (info.parts > 1) details.part = { index: info.part, name: info.partName, of: info.parts };
  if (info.layer) details.layer = info.layer;
  if (info.tiled) details.tiles = info.levels;
  if (info.envmap) details.envmap = info.envmap;
  return details;
}

async function readExr(bytes, name) {
  let info;
  try {
    info = native.exrHeader(bytes);
  } catch (err) {
    throw refused(err, name);
  }
  const notes = info.notes.map((text) => `${name}: ${text}`);
  const reader = exrReader();
  if (!reader) return readExrWithThree(bytes, name, info, notes);
  const pixels = await storage(info.width, info.height);
  let result;
  try {
    result = await reader.read(bytes, pixels);
  } catch (err) {
    throw refused(err, name);
  }
  if (result.nonFinite > 0) {
    throw new BakeError('corrupt', `cannot bake ${name}: ${result.nonFinite} channel values are NaN or infinite`);
  }
  return { width: info.width, height: info.height, pixels, notes, details: exrDetails(info, reader.library) };
}

// Without the OpenEXR library: three's EXRLoader, for what it reads right.
async function readExrWithThree(bytes, name, info, notes) {
  const needs = (what) => new BakeError('format',
    `unsupported input ${name}: ${what} is read with the OpenEXR library only, and ${exrMissing.why}: ${exrMissing.hint}`);
  if (info.multiPart) throw needs('a multi-part file');
  if (info.layer) throw needs(`a file whose colour channels are in a layer ("${info.layer}")`);
  if (info.colour === 'luminance-chroma') throw needs('a luminance-chroma file');
  if (info.pixel === 'uint' || info.pixel === 'mixed') throw needs('a file with 32-bit unsigned channels');
  if (info.levels === 'ripmap') throw needs('a rip-mapped tiled file');
  if (info.envmap) throw needs('an OpenEXR environment map');
  if (!info.windowsMatch) throw needs('a file whose data window is not its display window');
  if (info.colour === 'rgb' && info.channels.length < 3) throw needs('a file without all of R, G and B');
  const image = await require('./exr-fallback').decodeWithExrLoader(bytes, name, info);
  notes.push(`${name}: read with three's EXRLoader, as ${exrMissing.why}; for the faster OpenEXR reader, ${exrMissing.hint}`);
  return { ...image, notes, details: exrDetails(info, "three's EXRLoader") };
}

// Returns { format, width, height, pixels, notes, details }: pixels as RGB
// floats, row 0 at the top, in the lighting module's storage unless three's
// decoder read them; notes for the bake to print; details for the
// manifest's input entry. `source` is the input as lib/input-file.js opened
// it (the bake opens it before anything else), or the path itself.
async function decodeFile(file, source = file) {
  const bytes = readInput(source);
  const name = path.basename(file);
  const format = detectFormat(bytes);
  if (!format) {
    const ext = path.extname(file).toLowerCase();
    if (ext === '.hdr' || ext === '.exr') {
      throw new BakeError('corrupt', `cannot decode ${name}: not a valid ${ext} file (${describeSignature(bytes)})`);
    }
    throw new BakeError('format',
      `unsupported input ${name}: expected a Radiance .hdr or OpenEXR .exr panorama (${describeSignature(bytes)})`);
  }
  return { format, ...await (format === 'hdr' ? readHdr(bytes, name) : readExr(bytes, name)) };
}

module.exports = { decodeFile, detectFormat };
