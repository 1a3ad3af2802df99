'use strict';
// Finding and starting a headless browser for pictures of the viewer page.
//
// The browser is driven over a pipe (file descriptors 3 and 4), not a port:
// when the process that started it dies, however it died, the pipe closes
// and the browser quits, its own helper processes with it. On Linux the
// browser is also started through util-linux's setpriv with a parent-death
// signal (PR_SET_PDEATHSIG): the kernel kills it the moment this process
// ends, without waiting for the browser's own shutdown, which can take more
// than a second on a busy machine.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ENV = 'LATLONG_IBL_BROWSER';
const NAMES = ['chromium', 'chromium-browser'];

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The browser to use: `explicit` (an option), else $LATLONG_IBL_BROWSER,
// else chromium on PATH. Returns { path } or { missing: reason }.
function findBrowser(explicit, env = process.env) {
  const named = explicit || env[ENV];
  if (named) {
    return isExecutable(named) ? { path: named } : { missing: `no browser at ${named}` };
  }
  for (const dir of (env.PATH || '').split(path.delimiter).filter(Boolean)) {
    for (const name of NAMES) {
      const file = path.join(dir, name);
      if (isExecutable(file)) return { path: file };
    }
  }
  return { missing: `no headless browser found (install chromium, or name one with --browser or ${ENV})` };
}

// puppeteer-core drives the browser. It is an optional peer dependency:
// only pictures of the page need it, so a plain install leaves it out.
// Returns null when it is installed, else the one line that says how to add it.
function driverMissing() {
  try {
    require.resolve('puppeteer-core');
    return null;
  } catch {
    return 'it needs puppeteer-core, which is not installed (add it with "npm install puppeteer-core@24")';
  }
}

// setpriv, when it is there and can set a parent-death signal; else null.
let deathSignalTool;
function findDeathSignalTool() {
  if (deathSignalTool !== undefined) return deathSignalTool;
  deathSignalTool = null;
  if (process.platform !== 'linux') return null;
  for (const file of ['/usr/bin/setpriv', '/bin/setpriv']) {
    if (!isExecutable(file)) continue;
    const probe = spawnSync(file, ['--pdeathsig', 'SIGKILL', '--', process.execPath, '-e', ''], { stdio: 'ignore', timeout: 10000 });
    if (probe.status === 0) deathSignalTool = file;
    break;
  }
  return deathSignalTool;
}

// Command line of the browser: headless, software WebGL, nothing that
// reaches the network or writes outside its own new profile folder.
function browserArgs(profileDir) {
  const args = [
    '--headless',
    '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-breakpad',
    '--disable-crash-reporter',
    '--disable-extensions',
    '--no-first-run',
    '--no-default-browser-check',
    '--hide-scrollbars',
    '--mute-audio',
    '--force-color-profile=srgb',
    `--user-data-dir=${profileDir}`,
  ];
  // The sandbox cannot start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  return args;
}

// Starts the browser; resolves with { browser, pid, close(), kill() }.
// close() ends it and removes its profile folder; it never throws.
// deathSignal false leaves the pipe as the only tie to this process.
async function launchBrowser(executablePath, { width = 1280, height = 720, deathSignal = true } = {}) {
  const puppeteer = require('puppeteer-core');
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'latlong-ibl-browser-'));
  const setpriv = deathSignal ? findDeathSignalTool() : null;
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: setpriv || executablePath,
      pipe: true,
      ignoreDefaultArgs: true,
      args: setpriv
        ? ['--pdeathsig', 'SIGKILL', '--', executablePath, ...browserArgs(profileDir)]
        : browserArgs(profileDir),
      defaultViewport: { width, height, deviceScaleFactor: 1 },
      // The caller decides what a signal means; the pipe ends the browser
      // when this process goes.
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
      timeout: 30000,
    });
  } catch (err) {
    fs.rmSync(profileDir, { recursive: true, force: true });
    throw err;
  }
  const child = browser.process();
  const close = async () => {
    let timer;
    try {
      await Promise.race([browser.close(), new Promise((resolve) => { timer = setTimeout(resolve, 3000); })]);
    } catch {
      // already gone
    } finally {
      clearTimeout(timer);
    }
    if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    fs.rmSync(profileDir, { recursive: true, force: true, maxRetries: 3 });
  };
  return { browser, pid: child ? child.pid : null, close, kill: () => child && child.kill('SIGKILL') };
}

module.exports = { findBrowser, driverMissing, browserArgs, launchBrowser, ENV };
