'use strict';
// Opening and reading the input panorama. The file is opened once, without
// blocking (a named pipe with no writer would otherwise hold the open for
// ever), checked on the same descriptor to be a regular file, and read up
// to the size it had then: a device such as /dev/zero, or a link to one, is
// refused at once instead of being read without end, and a file that grows
// while it is read is read as it was.
//
//   openInput(file)     { path, fd, size }, or a BakeError of kind 'input'
//                       (exit 3); the descriptor is the caller's to close.
//   readInput(source)   the bytes of an opened input (or of a path, opened
//                       here), as a Buffer; closes the descriptor.
//   closeInput(source)  closes an opened input that will not be read here.
//
// The bake opens the input before it creates anything and hands the
// descriptor to its engine process, which reads it (lib/engine.js).
const fs = require('node:fs');
const { constants: bufferLimits } = require('node:buffer');
const { BakeError } = require('./errors');

const OPEN_FLAGS = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0) | (fs.constants.O_NOCTTY || 0);

const REASONS = {
  ENOENT: 'no such file',
  EACCES: 'permission denied',
  EPERM: 'permission denied',
  EISDIR: 'it is a folder, not a file',
  ELOOP: 'too many levels of symbolic links',
};

function describe(stat) {
  if (stat.isDirectory()) return 'it is a folder, not a file';
  if (stat.isFIFO()) return 'it is a named pipe, not a regular file';
  if (stat.isCharacterDevice()) return 'it is a character device, not a regular file';
  if (stat.isBlockDevice()) return 'it is a block device, not a regular file';
  if (stat.isSocket()) return 'it is a socket, not a regular file';
  return 'it is not a regular file';
}

function openInput(file) {
  let fd;
  try {
    fd = fs.openSync(file, OPEN_FLAGS);
  } catch (err) {
    throw new BakeError('input', `cannot read ${file}: ${REASONS[err.code] || err.message}`);
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) throw new BakeError('input', `cannot read ${file}: ${describe(stat)}`);
    if (stat.size > bufferLimits.MAX_LENGTH) {
      throw new BakeError('format', `cannot bake ${file}: ${stat.size} bytes is too large to read`);
    }
    return { path: file, fd, size: stat.size };
  } catch (err) {
    fs.closeSync(fd);
    throw err;
  }
}

function closeInput(source) {
  if (source.fd === null) return;
  const { fd } = source;
  source.fd = null;
  fs.closeSync(fd);
}

function readInput(source) {
  const input = typeof source === 'string' ? openInput(source) : source;
  try {
    const bytes = Buffer.allocUnsafe(input.size);
    let filled = 0;
    while (filled < input.size) {
      const n = fs.readSync(input.fd, bytes, filled, input.size - filled, filled);
      if (n === 0) break; // the file shrank meanwhile: the decoder finds it truncated
      filled += n;
    }
    return filled === input.size ? bytes : bytes.subarray(0, filled);
  } catch (err) {
    throw new BakeError('input', `cannot read ${input.path}: ${REASONS[err.code] || err.message}`);
  } finally {
    closeInput(input);
  }
}

module.exports = { openInput, readInput, closeInput };
