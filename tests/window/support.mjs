// Shared pieces of the window tests: the real program (built with its test
// flags) started on the X display these tests run under (xvfb-run), the fake
// Tavik service, and a fake default handler for addresses and files that the
// desktop's opener reaches through the XDG folders.

import { spawn, execFile } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { onTestEnd } from '../e2e/cleanup.mjs';

export const APP_IDENTIFIER = 'com.tavik.oculo';
const run = promisify(execFile);

// A sanitizer build starting WebKit on a loaded machine is slow.
export const STARTUP_TIMEOUT_MS = 90_000;

function executable(variable, what) {
  const file = process.env[variable];
  if (!file) throw new Error(`${variable} is not set: point it at the built ${what} (scripts/test.sh does this).`);
  accessSync(file, constants.X_OK);
  return file;
}

export function programExecutable() {
  return executable('TAVIK_PROGRAM', 'tavik-oculo (configured with -DTAVIK_TEST_MODE=ON)');
}

/**
 * The environment that runs the program under the lock rules of a file
 * system this machine does not have (tests/lock_rules, built beside the
 * program): "nfs" or "none". The rules load ahead of the sanitizers' runtime,
 * which would otherwise refuse to start.
 */
export function lockRulesEnv(rules) {
  const library = path.join(path.dirname(programExecutable()), 'tests', 'lock_rules', 'libtavik-lock-rules.so');
  accessSync(library, constants.R_OK);
  return {
    LD_PRELOAD: library,
    TAVIK_TEST_LOCKS: rules,
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1:verify_asan_link_order=0',
  };
}

// The timer holds the event loop: a test waiting on a condition while
// nothing else does (a helper process that has ended) must go on waiting
// until its limit and fail with its own message, not end at once with
// node's "Promise resolution is still pending".
export function delay(ms) {
  return new Promise((resolve) => {
    setTimeout(resolve, ms);
  });
}

/**
 * The configuration of a private session bus listening in `folder`: anyone
 * on it may own any name and send anywhere, and a watcher may eavesdrop.
 */
export function sessionBusConfig(folder) {
  return `<busconfig>
  <type>session</type>
  <listen>unix:dir=${folder}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

/**
 * The start of a page script: waits (on the page's own clock) until the
 * interface has mounted, and defines `shell`, `find(selector)`, `frame()` and
 * `frames(check, what)`, which waits frame by frame until `check()` gives a
 * value and fails naming `what` after `frameLimit` frames.
 */
export function pageWaits(frameLimit = 6000) {
  return `
  for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
    if (frames > 3000) throw new Error('the interface did not mount');
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  const shell = window.__TAVIK_SHELL__;
  const find = (selector) => document.querySelector(selector);
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const frames = async (check, what) => {
    for (let count = 0; ; count++) {
      const value = check();
      if (value) return value;
      if (count > ${frameLimit}) throw new Error('waited in vain for ' + what);
      await frame();
    }
  };
`;
}

/** A fresh folder that the test removes when it ends. */
export async function tempFolder(t, prefix) {
  const folder = await mkdtemp(path.join(tmpdir(), prefix));
  onTestEnd(t, () => rm(folder, { recursive: true, force: true }));
  return folder;
}

// Every process started from a program (WebKit's helper processes, whatever
// the opener runs) inherits this variable, which names the program's folder.
const PROGRAM_FOLDER_VARIABLE = 'TAVIK_TEST_PROGRAM_FOLDER';

/** The processes, wherever they now hang in the process tree, started from the program of `folder`. */
async function processesOf(folder) {
  const entry = `${PROGRAM_FOLDER_VARIABLE}=${folder}`;
  const pids = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const environment = await readFile(`/proc/${name}/environ`, 'latin1').catch(() => '');
    if (environment.split('\0').includes(entry)) pids.push(Number(name));
  }
  return pids;
}

/**
 * Waits until every process started from the program of `folder` has ended,
 * killing those that outstay the limit. WebKit's helper processes end a moment
 * after the program and may still write its web storage in the folder then,
 * which made the folder's removal fail with ENOTEMPTY.
 */
async function endProcessesOf(folder) {
  const none = async () => (await processesOf(folder)).length === 0;
  try {
    await until(none, `the processes of the program in ${folder} to end`, 15_000);
  } catch {
    for (const pid of await processesOf(folder)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already ended.
      }
    }
    await until(none, `the killed processes of the program in ${folder} to end`, 15_000);
  }
}

/**
 * The environment entry that marks the processes of a program using `folder`.
 * The folder, removed at the test's end, then goes only once every one of them
 * has ended; register this after the folder and before the program's kill.
 */
export function markProgramFolder(t, folder) {
  onTestEnd(t, () => endProcessesOf(folder));
  return { [PROGRAM_FOLDER_VARIABLE]: folder };
}

/**
 * Starts the program. `script` is the body of an async function run in the
 * page once it has loaded; its outcome arrives as the line
 * "TEST-RESULT <json>" (see result()). Every started program is killed when
 * the test ends, should it still run.
 */
export async function startProgram(
  t,
  { dataHome, configHome, script, args = [], env = {}, dropDisplay = false, executable = programExecutable() } = {},
) {
  const folder = await tempFolder(t, 'tavik-window-');
  const mark = markProgramFolder(t, folder);
  const home = dataHome ?? path.join(folder, 'data');
  await mkdir(home, { recursive: true });
  const flags = ['--test-mode', ...args];
  if (script !== undefined) {
    const file = path.join(folder, 'script.js');
    await writeFile(file, script);
    flags.push('--test-script', file);
  }
  const childEnv = {
    ...process.env,
    XDG_DATA_HOME: home,
    XDG_CONFIG_HOME: configHome ?? path.join(folder, 'config'),
    // GTK and WebKit keep allocations until exit, which never runs; the
    // program ends with _exit, so only a failed start would report them.
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
    NO_AT_BRIDGE: '1',
    ...env,
    ...mark,
  };
  if (dropDisplay) {
    delete childEnv.DISPLAY;
    delete childEnv.WAYLAND_DISPLAY;
  }
  const started = Date.now();
  const child = spawn(executable, flags, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  const waiters = [];
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    stdout += text;
    for (const waiter of [...waiters]) waiter();
  });
  child.stderr.on('data', (text) => {
    stderr = (stderr + text).slice(-256 * 1024);
  });
  let exitTime = null;
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => {
      exitTime = Date.now();
      for (const waiter of [...waiters]) waiter();
      resolve({ code, signal });
    });
  });
  onTestEnd(t, () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });

  /** The text after the first line that starts with `prefix` and a blank. */
  function line(prefix, timeoutMs = STARTUP_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = stdout.split('\n').find((l) => l.startsWith(`${prefix} `) && stdout.includes(`${l}\n`));
        if (found !== undefined) {
          done();
          resolve(found.slice(prefix.length + 1));
        } else if (exitTime !== null) {
          done();
          reject(new Error(`the program ended without "${prefix}"\n--- stdout ---\n${stdout}\n--- stderr ---\n${stderr}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no "${prefix}" within ${timeoutMs} ms\n--- stdout ---\n${stdout}\n--- stderr ---\n${stderr}`));
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        const at = waiters.indexOf(check);
        if (at >= 0) waiters.splice(at, 1);
      };
      waiters.push(check);
      check();
    });
  }

  return {
    child,
    dataHome: home,
    appDir: path.join(home, APP_IDENTIFIER),
    started,
    line,
    /**
     * The script's outcome, parsed; a failed script fails the test. The
     * limit only catches a program that hangs: a script that bounds its own
     * waits may give a longer one for work that a loaded machine does slowly.
     */
    async result(timeoutMs = STARTUP_TIMEOUT_MS) {
      const outcome = await Promise.race([
        line('TEST-RESULT', timeoutMs),
        line('TEST-ERROR', timeoutMs).then((m) => Promise.reject(new Error(`the page script failed: ${m}`))),
      ]);
      return JSON.parse(outcome);
    },
    exited,
    /**
     * Resolves once the program and every process started from it have ended:
     * before then WebKit's helper processes may still write in its folder.
     */
    async allEnded() {
      const outcome = await exited;
      await endProcessesOf(folder);
      return outcome;
    },
    exitTime: () => exitTime,
    stdout: () => stdout,
    stderr: () => stderr,
  };
}

/**
 * Starts tavik-fake-service with its control endpoints; stopped when the test
 * ends. With `videoClip` (a file), finished video tasks point at that clip.
 */
export async function startFakeService(t, { videoClip } = {}) {
  const args = ['--port', '0', ...(videoClip ? ['--video-clip', videoClip] : [])];
  const child = spawn(executable('TAVIK_FAKE_SERVICE', 'tests/fake_service/tavik-fake-service'), args, {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  onTestEnd(t, () => child.kill('SIGTERM'));
  const origin = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)\//.exec(text);
      if (match) resolve(match[1]);
    });
    child.once('exit', (code) => reject(new Error(`the fake service ended (${code}) before listening`)));
  });
  return {
    origin,
    baseUrl: `${origin}/v1`,
    async script(method, pathName, responses) {
      const response = await fetch(`${origin}/__control/script`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ method, path: pathName, responses }),
      });
      if (!response.ok) throw new Error(`scripting the fake service failed: ${await response.text()}`);
    },
    async requests() {
      return (await fetch(`${origin}/__control/requests`)).json();
    },
  };
}

/**
 * A fake default application for http, https, mailto and tel addresses and
 * for PNG files, set up the XDG way (a desktop entry in the data folder, the
 * defaults in mimeapps.list in the configuration folder). Each launch appends
 * its argument as one line to `log`.
 */
export async function installFakeHandler(t) {
  const folder = await tempFolder(t, 'tavik-handler-');
  const dataHome = path.join(folder, 'data');
  const configHome = path.join(folder, 'config');
  const log = path.join(folder, 'opened.log');
  const recorder = path.join(folder, 'record.sh');
  await mkdir(path.join(dataHome, 'applications'), { recursive: true });
  await mkdir(configHome, { recursive: true });
  await writeFile(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  await chmod(recorder, 0o755);
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'x-scheme-handler/mailto', 'x-scheme-handler/tel', 'image/png', 'inode/directory'];
  await writeFile(
    path.join(dataHome, 'applications', 'tavik-fake-handler.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake handler\nExec=${recorder} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`,
  );
  await writeFile(
    path.join(configHome, 'mimeapps.list'),
    `[Default Applications]\n${types.map((type) => `${type}=tavik-fake-handler.desktop`).join('\n')}\n`,
  );
  return {
    dataHome,
    configHome,
    async opened() {
      try {
        return (await readFile(log, 'utf8')).split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
  };
}

/**
 * Waits until check() is true, looking again after each short pause. The
 * window tests have no limit of their own, so each wait keeps one: by default
 * that of a start, the longest step a sanitizer build takes on a busy machine.
 */
export async function until(check, what, timeoutMs = STARTUP_TIMEOUT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await delay(50);
  }
}

export async function x11(tool, args) {
  const { stdout } = await run(tool, args, { env: process.env });
  return stdout;
}

/**
 * Whether an X tool failed only because a window was destroyed while it read
 * it: a program of another test ending, a box closing, a toolkit's helper
 * window. A wait then reads the display again.
 */
function windowWentAway(error) {
  return /Bad ?Window|Bad ?Drawable|Can't query window tree/.test(String(error?.stderr ?? ''));
}

/** What an X tool prints; null when it failed only because a window went away under it. */
async function x11WhileWindowsStay(tool, args) {
  try {
    return await x11(tool, args);
  } catch (error) {
    if (windowWentAway(error)) return null;
    throw error;
  }
}

/** The X ids of the top-level windows titled `title`; none while a window went away under the listing. */
export async function windowsTitled(title) {
  const tree = (await x11WhileWindowsStay('xwininfo', ['-root', '-tree'])) ?? '';
  return tree
    .split('\n')
    .filter((l) => l.includes(`"${title}"`))
    .map((l) => l.trim().split(/\s+/)[0]);
}

/** The properties of window `id` as xprop prints them; '' once the window is gone. */
export async function windowProperties(id) {
  return (await x11WhileWindowsStay('xprop', ['-id', id])) ?? '';
}

/** The X window id of the top-level window titled `title`. */
export async function windowId(title) {
  return until(async () => (await windowsTitled(title))[0] ?? null, `a window titled ${title}`);
}

/**
 * Starts openbox on the test display and waits until it manages windows.
 * Openbox ends at once when it cannot take the display (the display not
 * answering yet, another window manager on it): it is started again, twice at
 * most, and the test fails with openbox's own words after the third time.
 */
export async function startOpenbox(t) {
  const config = await tempFolder(t, 'tavik-openbox-');
  for (let attempt = 1; ; attempt++) {
    const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, XDG_CONFIG_HOME: config }, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    wm.stderr.setEncoding('utf8');
    wm.stderr.on('data', (text) => {
      said = (said + text).slice(-4096);
    });
    let ending = null;
    const ended = new Promise((resolve) => wm.once('exit', (code, signal) => resolve((ending = code ?? signal))));
    onTestEnd(t, async () => {
      wm.kill('SIGTERM');
      await ended;
    });
    const managing = await until(async () => {
      if (ending !== null) return 'ended';
      const root = await x11('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      const check = /_NET_SUPPORTING_WM_CHECK\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(root)?.[1];
      if (!check) return null;
      // The display is not reset during a run, so the root can still name
      // the check window of an openbox that has ended: only a live one counts.
      const name = await x11('xprop', ['-id', check, '_NET_WM_NAME']).catch(() => '');
      return name.includes('"Openbox"') ? 'managing' : null;
    }, 'openbox to manage the display');
    if (managing === 'managing') return;
    if (attempt === 3) throw new Error(`openbox ended (${ending}) before it managed the display, three times: ${said.trim()}`);
  }
}
