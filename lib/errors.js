'use strict';
// Failures of a bake carry a short message meant for one line on standard
// error and the exit status the command line tool ends with.

const EXIT = Object.freeze({
  failed: 1, // the bake itself failed (a module refusal, a crash of the worker)
  usage: 2, // bad command line or option value
  input: 3, // the input file is missing or cannot be read
  format: 4, // the input is not a Radiance .hdr or OpenEXR file
  corrupt: 5, // the input has the right signature but does not decode
  output: 6, // the output folder cannot be written or would replace other files
});

class BakeError extends Error {
  constructor(kind, message) {
    super(message);
    this.name = 'BakeError';
    this.kind = kind in EXIT ? kind : 'failed';
    this.exitCode = EXIT[this.kind];
  }
}

module.exports = { BakeError, EXIT };
