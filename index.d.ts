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
 * Diffuse (cosine) convolution of the whole input, times `scale` (1 when
 * absent or not a number). `obuff` receives width x height texels.
 */
export function prefilterDiff(
  inbuff: ImageBuffer,
  width: number,
  height: number,
  obuff: ImageBuffer,
  scale?: number,
): void;

/** Next smaller mip level by 2 x 2 averages; ibuff and obuff may be the same buffer. */
export function nextlevel(ibuff: ImageBuffer, width: number, height: number, obuff: ImageBuffer): void;

/**
 * One cube face (dir 0..5: +X, +Z, -X, -Z, +Y, -Y). The output's byte length
 * selects the face size: 12 x n x n bytes for n = 8, 16, ..., 1024.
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
