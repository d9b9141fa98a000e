// Shared pieces of the browser end-to-end tests: starting the loopback shell
// (the interface and commands served on 127.0.0.1) and Debian's Chromium.
//
// Both are always ended by the helpers' close functions, also when a test
// fails half-way; openApp() registers that with the test itself.

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { accessSync, constants } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { onTestEnd } from './cleanup.mjs';
import { readUntil } from './waiting.mjs';

// playwright-core is one of the interface's development packages.
const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const APP_IDENTIFIER = 'com.tavik.oculo';
export const CHROMIUM_PATH = '/usr/bin/chromium';

// Limits on a program that never starts or never ends, sized by what a
// sanitizer build does on a loaded machine: it starts slowly, and its leak
// check at the end reads all it still holds.
const STARTUP_TIMEOUT_MS = 90_000;
const SHUTDOWN_TIMEOUT_MS = 60_000;

/**
 * A browser test's own limit, by what it does: the programs it starts (a
 * loopback shell with its browser, the fake service beside it) and its steps
 * (a page loaded or pressed, and what shows for it). The only clock a test
 * has: generous, since a sanitizer build among other builds runs many times
 * slower than alone, so that only a test that hangs reaches it.
 */
export function testLimit(steps, programs = 1) {
  return programs * 90_000 + steps * 30_000;
}

function delay(ms) {
  return new Promise((resolve) => {
    setTimeout(resolve, ms).unref();
  });
}

/** The loopback executable named by TAVIK_LOOPBACK; throws a clear error when unusable. */
export function loopbackExecutable() {
  const executable = process.env.TAVIK_LOOPBACK;
  if (!executable) {
    throw new Error(
      'TAVIK_LOOPBACK is not set: point it at the built tests/loopback/tavik-oculo-loopback ' +
        '(scripts/test.sh does this after building).',
    );
  }
  try {
    accessSync(executable, constants.X_OK);
  } catch {
    throw new Error(`TAVIK_LOOPBACK is ${executable}, which is not an executable file: build the project first.`);
  }
  return executable;
}

/**
 * A fresh random token. It carries the characters that could break out of
 * the shim's script or its string if they were embedded carelessly, so every
 * test run checks that they are not.
 */
export function newToken() {
  return `</script>"'\\&<!--${randomBytes(16).toString('hex')}`;
}

/**
 * Starts the loopback shell on a free port with a fresh, empty XDG_DATA_HOME,
 * or on the given one (which then stays when it stops, for a later start).
 * Resolves once it listens, with its address, token, folders, stop() and
 * kill() (SIGKILL: the program ends with no code of its own running).
 */
export async function startLoopback({ token = newToken(), env = {}, dataHome: givenDataHome = null } = {}) {
  const executable = loopbackExecutable();
  const dataHome = givenDataHome ?? (await mkdtemp(path.join(tmpdir(), 'tavik-e2e-data-')));
  const child = spawn(executable, ['--port', '0', '--token', token], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });

  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr = (stderr + text).slice(-64 * 1024);
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  let exit = null;
  exited.then((outcome) => {
    exit = outcome;
  });

  async function stop() {
    if (exit === null && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const outcome = await Promise.race([exited, delay(SHUTDOWN_TIMEOUT_MS).then(() => null)]);
      if (outcome === null) {
        child.kill('SIGKILL');
      }
    }
    const outcome = await exited;
    if (!givenDataHome) await rm(dataHome, { recursive: true, force: true });
    return outcome;
  }

  async function kill() {
    if (exit === null && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    return exited;
  }

  let url;
  try {
    url = await new Promise((resolve, reject) => {
      let stdout = '';
      const timer = setTimeout(
        () => reject(new Error(`the loopback shell did not report its address within ${STARTUP_TIMEOUT_MS} ms`)),
        STARTUP_TIMEOUT_MS,
      );
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (text) => {
        if (stdout.includes('\n')) return;
        stdout += text;
        const end = stdout.indexOf('\n');
        if (end < 0) return;
        clearTimeout(timer);
        const match = /^listening on (http:\/\/127\.0\.0\.1:(\d+)\/)$/.exec(stdout.slice(0, end));
        if (match) resolve(match[1]);
        else reject(new Error(`unexpected first line from the loopback shell: ${stdout.slice(0, end)}`));
      });
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`the loopback shell exited (code ${code}, signal ${signal}) before listening`));
      });
    });
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n--- its standard error ---\n${stderr}`);
  }

  return {
    url,
    port: Number(new URL(url).port),
    token,
    dataHome,
    appDir: path.join(dataHome, APP_IDENTIFIER),
    stderr: () => stderr,
    stop,
    kill,
  };
}

/**
 * Resolves once set-up's recovery of the jobs an earlier run left has taken
 * them up. A test that writes jobs straight into the store of a running shell
 * waits for this first: a recovery still under way would otherwise end the
 * queued and running jobs it finds as interrupted.
 */
export async function startupRecoveryFinished(shell) {
  const finished = await readUntil(
    async () => {
      const response = await fetch(`${shell.url}__test/startup-recovery`, { headers: { 'X-Shell-Token': shell.token } });
      if (response.status !== 200) return `answered ${response.status}: ${await response.text()}`;
      return (await response.json()).finished;
    },
    (value) => value === true || typeof value === 'string',
    "set-up's recovery to finish",
  );
  if (finished !== true) throw new Error(`startup-recovery ${finished}`);
}

/** Debian's Chromium, headless, with a fresh context; never a downloaded browser. */
export async function launchBrowser(contextOptions = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
  try {
    const context = await browser.newContext(contextOptions);
    // A wait on the page ends when what it waits for shows, or when the test's
    // end closes the browser: none has a clock of its own, which a busy
    // machine would outlast (see waiting.mjs).
    context.setDefaultTimeout(0);
    return {
      browser,
      context,
      async close() {
        // A wedged browser must not hold the whole run: give up on it after a while.
        const gaveUp = delay(SHUTDOWN_TIMEOUT_MS).then(() => 'gave up');
        await Promise.race([context.close().catch(() => {}), gaveUp]);
        await Promise.race([browser.close(), gaveUp]);
      },
    };
  } catch (error) {
    await browser.close().catch(() => {});
    throw error;
  }
}

/**
 * Starts the loopback shell and a browser for test `t` and opens a page that
 * is not navigated yet. Everything is closed when the test ends, pass or fail.
 * The page's uncaught errors are collected in pageErrors.
 */
export async function openApp(t, options = {}) {
  const shell = await startLoopback(options);
  let browser;
  // Registered before anything else can fail, so a failing set-up never
  // leaves the shell running (and the test process waiting on it).
  onTestEnd(t, async () => {
    try {
      if (browser) await browser.close();
    } finally {
      const outcome = await shell.stop();
      // A sanitizer report or a crash on the way out is a failure too.
      if (outcome.code !== 0) {
        throw new Error(
          `the loopback shell ended with code ${outcome.code}, signal ${outcome.signal}\n${shell.stderr()}`,
        );
      }
    }
  });
  if (options.beforePage) await options.beforePage(shell);
  browser = await launchBrowser(options.context);
  const page = await browser.context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  return { shell, browser, page, pageErrors };
}

/**
 * The text of the element with data-testid `testId` once it equals
 * `expected`, or whatever it last was when the test ended first, so that the
 * caller's assertion shows the difference.
 */
export function textOnceEqual(page, testId, expected) {
  const locator = page.getByTestId(testId);
  return readUntil(() => locator.textContent({ timeout: 1_000 }), (text) => text === expected, `${testId} to read ${JSON.stringify(expected)}`);
}

/**
 * Moves the page to the route `hash` names, as a change of its address would.
 * The router takes address changes only once its first route has shown, and
 * loses one made before: a view is waited for first.
 */
export async function goTo(page, hash) {
  await page.locator('[data-testid^="view-"]').first().waitFor();
  await page.evaluate((target) => {
    window.location.hash = target;
  }, hash);
}
