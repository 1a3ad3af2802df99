// Types of lib/viewer/ktx2-three.mjs. `THREE` is the three.js namespace
// (import * as THREE from 'three').
import type * as ThreeNamespace from 'three';

export interface SpecularCubeData {
  /** Number of levels L; level k holds roughness k / (L - 1). */
  levels: number;
  /** L - 1: textureLod(cube, dir, roughness * maxLevel). */
  maxLevel: number;
  faceSize: number;
  vkFormat: number;
}

/**
 * A cube texture with every level of a cube-map KTX2 file (specular.ktx2,
 * irradiance.ktx2), faces in the OpenGL cube-map convention. `mirrorX`
 * rearranges them for three's own materials and scene.background, which
 * mirror cube textures in x.
 */
export function loadSpecularCube(
  THREE: typeof ThreeNamespace,
  buffer: ArrayBuffer | Uint8Array,
  options?: { mirrorX?: boolean },
): ThreeNamespace.CubeTexture & { userData: SpecularCubeData };

/** The split-sum table (brdf_lut.ktx2): texture(lut, vec2(NdotV, roughness)).rg = (A, B). */
export function loadBrdfTable(THREE: typeof ThreeNamespace, buffer: ArrayBuffer | Uint8Array): ThreeNamespace.DataTexture;
