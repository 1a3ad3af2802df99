'use strict';
// The platforms a prebuilt package can be made for, one package each:
// @latlong-ibl/<key>, with the os, cpu and libc fields that npm and pnpm read
// to install only the package that fits the machine. The loader
// (lib/native.js) and the prebuild (scripts/prebuild.js) share this table;
// package.json's optionalDependencies name the packages a release publishes.
const SCOPE = '@latlong-ibl';

const PLATFORMS = Object.freeze({
  'linux-x64-gnu': { os: 'linux', cpu: 'x64', libc: 'glibc' },
  'linux-arm64-gnu': { os: 'linux', cpu: 'arm64', libc: 'glibc' },
  'linux-x64-musl': { os: 'linux', cpu: 'x64', libc: 'musl' },
  'linux-arm64-musl': { os: 'linux', cpu: 'arm64', libc: 'musl' },
  'darwin-x64': { os: 'darwin', cpu: 'x64' },
  'darwin-arm64': { os: 'darwin', cpu: 'arm64' },
  'win32-x64-msvc': { os: 'win32', cpu: 'x64' },
  'win32-arm64-msvc': { os: 'win32', cpu: 'arm64' },
});

const packageName = (key) => `${SCOPE}/${key}`;

// 'glibc' or 'musl': the C library this process runs on (Linux only).
function libc() {
  return process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl';
}

// The keys of the table whose os and cpu are this process's, gnu before
// musl on Linux: a package manager installs only the one whose libc fits,
// so whichever of them resolves is the one.
function candidates(platform = process.platform, arch = process.arch) {
  return Object.keys(PLATFORMS).filter((key) => PLATFORMS[key].os === platform && PLATFORMS[key].cpu === arch);
}

// The key of this process's platform, libc included; null where the table
// has none.
function currentKey() {
  const keys = candidates();
  if (keys.length <= 1) return keys[0] || null;
  const mine = libc();
  return keys.find((key) => PLATFORMS[key].libc === mine) || null;
}

// What a message calls this process's platform, with or without a key.
const describePlatform = () => currentKey() || `${process.platform}-${process.arch}`;

module.exports = { SCOPE, PLATFORMS, packageName, libc, candidates, currentKey, describePlatform };
