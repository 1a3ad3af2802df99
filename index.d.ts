/**
 * latlong-ibl: image-based lighting from equirectangular HDR images.
 *
 * Every image is width x height texels of three 32-bit floats (r, g, b), row
 * by row, row 0 at the +Y pole. Buffers are read and written from byte 0 of
 * their ArrayBuffer, whatever the byte offset of a view on it. Every function
 * returns undefined; results land in the buffers passed in, and progress and
 * messages are printed to standard output.
 */

/** An ArrayBuffer, or any typed array, DataView or Buffer over one. */
export type ImageBuffer = ArrayBuffer | ArrayBufferView;

/**
 * GGX specular prefilter for one roughness (1024 importance samples per
 * texel). `obuff` receives width x height texels.
 */
export function prefilter(
  inbuff: ImageBuffer,
  width: number,
  height: number,
  roughness: number,
  obuff: ImageBuffer,
): void;

/**
 * Diffuse (cosine) convolution of the whole input into `obuff` (at least
 * 12 x width x height bytes), each value times `scale`: a number is rounded to
 * float32 and printed as `scale=%f`; absent or not a number means 1. Width and
 * height are read with ToInt32. Prints one progress line per row, then
 * `complete! max={r,g,b}` with the largest value written to each channel.
 */
export function prefilterDiff(
  inbuff: ImageBuffer,
  width: number,
  height: number,
  obuff: ImageBuffer,
  scale?: number,
): void;

/**
 * Next smaller mip level: width/2 x height/2 texels of 2 x 2 averages (both
 * sizes even), (width x height)/2 texels of pair averages for one row or one
 * column, or a copy of a 1 x 1 image. Width and height are truncated toward
 * zero; an odd size above 1 is refused. `ibuff` and `obuff` may be the same
 * buffer (reduction in place).
 */
export function nextlevel(ibuff: ImageBuffer, width: number, height: number, obuff: ImageBuffer): void;

/**
 * One cube face (dir 0..5: +X, +Z, -X, -Z, +Y, -Y; truncated toward zero,
 * others print `not implement!`). The output's byte length selects the face
 * size, n x n texels for a length of 12 x n x n bytes, n = 8, 16, ..., 1024;
 * other lengths are refused. Width and height are truncated and must be at
 * least 1.
 */
export function getCubmap(
  ibuff: ImageBuffer,
  width: number,
  height: number,
  dir: number,
  obuff: ImageBuffer,
): void;

/**
 * Nine spherical-harmonic coefficients per channel into `coefficients`
 * (27 floats, 108 bytes), their 4 x 4 matrix form into `matrices`
 * (48 floats, 192 bytes), and the clamped reconstruction written back over
 * `ibuff`.
 */
export function calcSH9(
  ibuff: ImageBuffer,
  width: number,
  height: number,
  coefficients: ImageBuffer,
  matrices: ImageBuffer,
): void;

/** Fills `image` with the built-in grey test pattern. */
export function test1(image: ImageBuffer, width: number, height: number): void;
