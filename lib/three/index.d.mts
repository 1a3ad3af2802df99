// Types of latlong-ibl/three (lib/three/index.mjs).
import type { CompressedCubeTexture, WebGLRenderer } from 'three';

export interface EnvironmentData {
  /** Face size of level 0. */
  faceSize: number;
  /** Number of levels L: faces faceSize >> k, down to 8 x 8. */
  levels: number;
  /** L - 1: the material reads level maxLod * r * (2 - r). */
  maxLod: number;
  texelFormat: 'rgba16f' | 'rgba32f';
  /** The roughness of each level, from the manifest: 1 - sqrt(1 - k / maxLod). */
  roughness: number[] | null;
}

/** The environment texture: isPMREMTexture is set, so three uses it without prefiltering it again. */
export type Environment = CompressedCubeTexture & { isPMREMTexture: true; userData: EnvironmentData };

/**
 * Loads the bake in the folder `url` (made with `latlong-ibl bake --target three`)
 * as the texture for scene.environment, scene.background or the envMap of
 * MeshStandardMaterial and MeshPhysicalMaterial; uploads it to the renderer.
 */
export function loadEnvironment(renderer: WebGLRenderer, url: string | URL, options?: { signal?: AbortSignal }): Promise<Environment>;

/** The same texture from the bytes of an environment.ktx2 fetched by the caller. */
export function environmentFromKtx2(bytes: ArrayBuffer | Uint8Array, options?: { roughness?: number[] }): Environment;
