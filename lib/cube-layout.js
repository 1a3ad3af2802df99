'use strict';
// How the six cube faces of a level are oriented, named and listed.
//   module: as getCubmap renders them, listed in its direction order.
//   gl:     as a cube-map texture upload expects them (OpenGL, WebGL,
//           KTX2: row 0 first, s across, t down), listed px, nx, py, ny, pz, nz.
//   three:  for three.js's CubeTexture, which samples a cube texture that is
//           not a render target at (-x, y, z): the gl faces of the panorama
//           mirrored in x, that is each face mirrored left to right and +X
//           and -X swapped, listed in the same order.
const { toGlFace } = require('./images');

const MODULE_ORDER = ['px', 'pz', 'nx', 'nz', 'py', 'ny']; // getCubmap dir 0..5: +X, +Z, -X, -Z, +Y, -Y
const GL_ORDER = ['px', 'nx', 'py', 'ny', 'pz', 'nz'];
const SWAP_X = { px: 'nx', nx: 'px' };

function mirrorLeftRight(pixels, n) {
  const out = new Float32Array(pixels.length);
  for (let i = 0; i < n; ++i) {
    for (let j = 0; j < n; ++j) out.set(pixels.subarray(3 * (i * n + j), 3 * (i * n + j) + 3), 3 * (i * n + n - 1 - j));
  }
  return out;
}

// The face getCubmap rendered for `dir`, as `layout` writes it:
// { name, pixels, entry } with `entry` the face's fields in the manifest.
function orientFace(pixels, n, dir, layout) {
  const own = MODULE_ORDER[dir];
  if (layout === 'module') return { name: own, pixels, entry: { face: own, dir } };
  const gl = toGlFace(pixels, n, dir);
  const name = layout === 'three' ? SWAP_X[own] || own : own;
  return {
    name,
    pixels: layout === 'three' ? mirrorLeftRight(gl, n) : gl,
    entry: { face: name, index: GL_ORDER.indexOf(name) },
  };
}

// Faces made in cube-map order and orientation (px, nx, py, ny, pz, nz), as
// `layout` ('gl' or 'three') writes them: { name, pixels, entry } in the
// order the layout lists them.
function fromGlFaces(faces, n, layout) {
  const written = faces.map((pixels, index) => {
    const own = GL_ORDER[index];
    const name = layout === 'three' ? SWAP_X[own] || own : own;
    return { name, pixels: layout === 'three' ? mirrorLeftRight(pixels, n) : pixels, entry: { face: name, index: GL_ORDER.indexOf(name) } };
  });
  return orderFaces(written, layout);
}

// The faces of one level in the order the layout lists them.
function orderFaces(faces, layout) {
  const order = layout === 'module' ? MODULE_ORDER : GL_ORDER;
  return [...faces].sort((a, b) => order.indexOf(a.name) - order.indexOf(b.name));
}

const DESCRIPTION = {
  module: { faceOrder: MODULE_ORDER, orientation: 'as getCubmap renders them: px, pz, nx, nz with +Y at the top row and u growing left to right (mirrored for a cube-map upload), py and ny transposed' },
  gl: { faceOrder: GL_ORDER, orientation: 'cube-map upload order and orientation (OpenGL, WebGL, KTX2): face index i goes to TEXTURE_CUBE_MAP_POSITIVE_X + i, row 0 first, no flip' },
  three: { faceOrder: GL_ORDER, orientation: 'for a three.js CubeTexture (HDRCubeTextureLoader), which samples at (-x, y, z): the gl faces mirrored in x' },
};

module.exports = { orientFace, orderFaces, fromGlFaces, DESCRIPTION, MODULE_ORDER, GL_ORDER, LAYOUTS: Object.keys(DESCRIPTION) };
