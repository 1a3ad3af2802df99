// GLSL of the viewer (WebGL2, GLSL ES 3.00). Everything is linear radiance
// until the display pass, which applies the exposure, the tone curve and the
// sRGB encoding.

// Direction -> texture coordinate of an equirectangular image whose row 0
// (the +Y pole) is at t = 0: u = atan2(d.z, d.x) / 2pi + 0.5,
// v = acos(d.y) / pi. The page uploads every panorama so that its top row
// lands at t = 0 (see loadPanorama), so no flip appears here.
const LATLONG = /* glsl */ `
const float PI = 3.14159265358979;
vec2 latlong(vec3 d) {
  return vec2(atan(d.z, d.x) / (2.0 * PI) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / PI);
}
`;

// Split-sum scale and bias (A, B) applied to F0: from the bake's table when
// there is one (x = NdotV, y = roughness), otherwise a widely used
// polynomial fit of the same GGX integral.
const ENV_BRDF = /* glsl */ `
#ifdef BRDF_TABLE
uniform sampler2D brdfTable;
vec2 envBrdf(float NoV, float roughness) {
  return texture(brdfTable, vec2(NoV, roughness)).rg;
}
#else
vec2 envBrdf(float NoV, float roughness) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 r = roughness * c0 + c1;
  float a004 = min(r.x * r.x, exp2(-9.28 * NoV)) * r.x + r.y;
  return vec2(-1.04, 1.04) * a004 + r.zw;
}
#endif
`;

// Prefiltered radiance along r and irradiance (E/pi) at n. With the
// equirectangular chain each sphere is given the two levels around
// roughness * (L - 1) and the blend between them; with a cube map the
// hardware blends the two mip levels around the same level number.
const LIGHTING = /* glsl */ `
#ifdef CUBE
uniform samplerCube specularCube;
uniform samplerCube irradianceCube;
uniform float specularLevel;
vec3 prefiltered(vec3 r) { return textureLod(specularCube, r, specularLevel).rgb; }
vec3 irradianceAt(vec3 n) { return texture(irradianceCube, n).rgb; }
#else
uniform sampler2D specularBelow;
uniform sampler2D specularAbove;
uniform float levelBlend;
uniform sampler2D irradianceMap;
vec3 prefiltered(vec3 r) {
  vec2 uv = latlong(r);
  return mix(texture(specularBelow, uv).rgb, texture(specularAbove, uv).rgb, levelBlend);
}
vec3 irradianceAt(vec3 n) { return texture(irradianceMap, latlong(n)).rgb; }
#endif
`;

export const sphereVertex = /* glsl */ `
in vec3 position;
uniform mat4 modelMatrix;
uniform mat4 viewMatrix;
uniform mat4 projectionMatrix;
out vec3 vNormal;
void main() {
  // Unit spheres, translated only: the object-space position is the normal.
  vNormal = position;
  gl_Position = projectionMatrix * viewMatrix * modelMatrix * vec4(position, 1.0);
}
`;

export const sphereFragment = /* glsl */ `
precision highp float;
in vec3 vNormal;
uniform vec3 viewDirection;   // towards the eye; the camera is orthographic
uniform float roughness;
uniform vec3 f0;              // specular colour at normal incidence
uniform vec3 albedo;          // diffuse colour (black for a metal)
out vec4 outColor;
${LATLONG}
${ENV_BRDF}
${LIGHTING}
void main() {
  vec3 n = normalize(vNormal);
  vec3 v = viewDirection;
  float NoV = clamp(dot(n, v), 1e-4, 1.0);
  vec3 r = reflect(-v, n);
  vec2 ab = envBrdf(NoV, roughness);
  vec3 specularWeight = f0 * ab.x + ab.y;
  vec3 specular = specularWeight * prefiltered(r);
  // irradianceAt is E/pi, so a Lambertian surface shows albedo times it.
  vec3 diffuse = albedo * (1.0 - specularWeight) * irradianceAt(n);
  outColor = vec4(specular + diffuse, 1.0);
}
`;

// The panorama behind the spheres, seen through a pinhole camera looking
// along -Z with +Y up.
export const backgroundVertex = /* glsl */ `
in vec3 position;
uniform vec2 tanHalfFov;
out vec3 vRay;
void main() {
  vRay = vec3(position.x * tanHalfFov.x, position.y * tanHalfFov.y, -1.0);
  gl_Position = vec4(position.xy, 1.0, 1.0);
}
`;

export const backgroundFragment = /* glsl */ `
precision highp float;
in vec3 vRay;
out vec4 outColor;
${LATLONG}
#ifdef CUBE
uniform samplerCube specularCube;
vec3 panorama(vec3 d) { return textureLod(specularCube, d, 0.0).rgb; }
#else
uniform sampler2D specularBelow;
vec3 panorama(vec3 d) { return texture(specularBelow, latlong(d)).rgb; }
#endif
void main() {
  outColor = vec4(panorama(normalize(vRay)), 1.0);
}
`;

// Display: exposure in stops, the filmic curve of preview.png, sRGB. The
// source may be rendered at twice the size: one linear tap between four
// texels averages them.
export const displayVertex = /* glsl */ `
in vec3 position;
out vec2 vUv;
void main() {
  vUv = position.xy * 0.5 + 0.5;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}
`;

export const displayFragment = /* glsl */ `
precision highp float;
in vec2 vUv;
uniform sampler2D radiance;
uniform float exposureScale;
out vec4 outColor;
vec3 filmic(vec3 x) {
  x = clamp(x, vec3(0.0), vec3(1e30)); // an infinite half float shows white
  return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}
vec3 srgb(vec3 c) {
  return mix(12.92 * c, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
void main() {
  vec3 c = texture(radiance, vUv).rgb * exposureScale;
  outColor = vec4(srgb(filmic(c)), 1.0);
}
`;
