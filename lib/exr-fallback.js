'use strict';
// three's EXRLoader, the .exr decoder of a package built without the
// OpenEXR library, on a file whose header the lighting module has walked
// (lib/decode.js decides which files it may read). It runs in a worker
// thread of its own, stopped after a deadline no sound file of the size
// needs: on damaged compressed data the decoder can loop for ever.
//
//   decodeWithExrLoader(bytes, name, info) -> { width, height, pixels }
//     (RGB floats, row 0 at the top), or a BakeError.
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { BakeError } = require('./errors');

// 5 s, and 2 microseconds a texel (33 s more at 8192 x 4096): the decoder
// reads an 8192 x 4096 PIZ file in about 9 s.
const deadlineMs = (width, height) => 5000 + (width * height) / 500;

function cleanMessage(err) {
  return String(err && err.message || err).replace(/^THREE\.\w+:\s*/, '').trim() || 'unknown error';
}

// The worker: decodes, then packs the texels to RGB in place, counts the
// non-finite ones and turns the rows round (the loader gives them bottom
// first, as a texture upload with no flip puts row 0 at v = 0).
async function decodeHere({ bytes, name, width: expectedWidth, height: expectedHeight }) {
  const three = await import('three');
  const { EXRLoader } = await import('three/examples/jsm/loaders/EXRLoader.js');
  let decoded;
  try {
    decoded = new EXRLoader().setDataType(three.FloatType).parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  } catch (err) {
    const what = err instanceof RangeError ? 'the file is truncated or damaged' : cleanMessage(err);
    return { kind: 'corrupt', message: `cannot decode ${name}: ${what}` };
  }
  const { width, height, data } = decoded || {};
  if (!decoded || !data || width !== expectedWidth || height !== expectedHeight) {
    return { kind: 'corrupt', message: `cannot decode ${name}: no image data of its header's size` };
  }
  const channels = data.length / (width * height);
  if (channels !== 4 && channels !== 3 && channels !== 1) {
    return { kind: 'corrupt', message: `cannot decode ${name}: the pixel data is truncated or damaged` };
  }
  // Texel i moves from channels * i to 3i, never over a texel still to be read.
  const n = width * height;
  const pixels = channels === 1 || !(data instanceof Float32Array) ? new Float32Array(n * 3) : data.subarray(0, n * 3);
  let bad = 0;
  for (let i = 0; i < n; ++i) {
    for (let c = 0; c < 3; ++c) {
      const v = data[i * channels + (channels === 1 ? 0 : c)];
      if (!Number.isFinite(v)) bad += 1;
      pixels[3 * i + c] = v;
    }
  }
  if (bad > 0) return { kind: 'corrupt', message: `cannot bake ${name}: ${bad} channel values are NaN or infinite` };
  const rowFloats = 3 * width;
  const spare = new Float32Array(rowFloats);
  for (let top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    const a = pixels.subarray(top * rowFloats, (top + 1) * rowFloats);
    const b = pixels.subarray(bottom * rowFloats, (bottom + 1) * rowFloats);
    spare.set(a);
    a.set(b);
    b.set(spare);
  }
  return { width, height, pixels };
}

function decodeWithExrLoader(bytes, name, info) {
  const limit = deadlineMs(info.width, info.height);
  return new Promise((resolve, reject) => {
    const worker = new Worker(__filename, { workerData: { exrLoader: { bytes, name, width: info.width, height: info.height } } });
    let done = false;
    const finish = (action) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      action();
    };
    const timer = setTimeout(() => finish(() => {
      worker.terminate();
      reject(new BakeError('corrupt', `cannot decode ${name}: three's EXRLoader did not finish within ${Math.round(limit / 1000)} s, ` +
        'which no sound file of its size takes: its pixel data is damaged'));
    }), limit);
    worker.once('message', (r) => finish(() => {
      if (r.kind) reject(new BakeError(r.kind, r.message));
      else resolve(r);
    }));
    worker.once('error', (err) => finish(() => reject(new BakeError('corrupt', `cannot decode ${name}: ${cleanMessage(err)}`))));
    worker.once('exit', (code) => finish(() => reject(new BakeError('corrupt', `cannot decode ${name}: the decoder stopped (exit ${code})`))));
  });
}

if (!isMainThread && workerData && workerData.exrLoader) {
  decodeHere(workerData.exrLoader).then((r) => parentPort.postMessage(r, r.pixels ? [r.pixels.buffer] : []));
}

module.exports = { decodeWithExrLoader };
