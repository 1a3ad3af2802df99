'use strict';
// The bake options of --format ktx2: the pixel format of the cube maps and
// the face size of specular.ktx2's level 0.
const { BakeError } = require('./errors');

const CUBE_FORMATS = ['rgba16f', 'rgba32f', 'e5b9g9r9'];

function checkKtx2Options(o, given) {
  const ktx2 = o.format === 'ktx2';
  for (const key of ['ktx2Format', 'ktx2Size']) {
    if (!ktx2 && given[key] !== undefined) throw new BakeError('usage', `${key} applies to format "ktx2" only`);
  }
  if (!CUBE_FORMATS.includes(o.ktx2Format)) {
    throw new BakeError('usage', `ktx2 pixel format must be ${CUBE_FORMATS.map((f) => `"${f}"`).join(', ')} (got ${JSON.stringify(o.ktx2Format)})`);
  }
  if (o.ktx2Size !== undefined) {
    const n = typeof o.ktx2Size === 'string' && /^\s*\d+\s*$/.test(o.ktx2Size) ? Number(o.ktx2Size) : o.ktx2Size;
    if (!Number.isInteger(n) || n < 1 || n > 16384) {
      throw new BakeError('usage', `ktx2 face size must be a whole number from 1 to 16384 (got ${JSON.stringify(o.ktx2Size)})`);
    }
    o.ktx2Size = n;
  }
  if (ktx2 && o.cube) {
    throw new BakeError('usage', 'cube writes face images; with format "ktx2" the cube map is specular.ktx2 (its face size: ktx2Size)');
  }
}

module.exports = { checkKtx2Options, CUBE_FORMATS };
