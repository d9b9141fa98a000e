// The desktop's accessibility bus (AT-SPI) for a window test: a private
// session bus, the accessibility bus launched on it, and a listener that
// reports what the window tells assistive technology (live-region-events.py,
// Debian's python3-pyatspi). Everything started here ends with the test.

import { spawn } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onTestEnd } from '../e2e/cleanup.mjs';
import { sessionBusConfig, tempFolder, until } from './support.mjs';

const LISTENER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'live-region-events.py');
// Debian's own interpreter: python3-pyatspi installs for it alone.
const PYTHON = '/usr/bin/python3';
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';

/** Starts `command` in a process group of its own, ended (the group whole) when the test ends. */
function startGroup(t, command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  onTestEnd(t, async () => {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // Already ended.
    }
    await ended;
  });
  return { child, ended };
}

/**
 * A session bus of the test's own with the accessibility bus launched on it;
 * resolves with the environment that puts a program on them.
 */
export async function startAccessibilityBus(t) {
  const folder = await tempFolder(t, 'tavik-a11y-bus-');
  const config = path.join(folder, 'session.conf');
  await writeFile(config, sessionBusConfig(folder));
  const bus = startGroup(t, 'dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.child.stdout.setEncoding('utf8');
    bus.child.stdout.on('data', (text) => {
      out += text;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.child.once('error', reject);
    bus.ended.then(() => reject(new Error('dbus-daemon ended before giving its address')));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '0' };
  delete env.AT_SPI_BUS_ADDRESS;
  // The launcher starts the accessibility bus and its registry, and tells
  // every program of the session where it is.
  startGroup(t, BUS_LAUNCHER, ['--launch-immediately'], { env, stdio: 'ignore' });
  return { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: '0' };
}

/**
 * Starts the listener on the bus of `busEnv`; resolves once it listens.
 * `entries()` is what it has reported so far, `walk()` reads every object
 * of the bus and resolves with the dialogs shown then.
 */
export async function listenToAccessibility(t, busEnv) {
  const env = { ...process.env, ...busEnv };
  delete env.AT_SPI_BUS_ADDRESS;
  const { child, ended } = startGroup(t, PYTHON, [LISTENER], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const entries = [];
  let stderr = '';
  let buffered = '';
  let gone = false;
  ended.then(() => {
    gone = true;
  });
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    buffered += text;
    const lines = buffered.split('\n');
    buffered = lines.pop();
    for (const line of lines) if (line.trim()) entries.push(JSON.parse(line));
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr = (stderr + text).slice(-16_384);
  });
  const found = (check, what) =>
    until(() => {
      if (gone) throw new Error(`the accessibility listener ended:\n${stderr}`);
      return entries.find(check);
    }, what);
  await found((entry) => entry.ready, 'the accessibility listener to start');
  let walks = 0;
  return {
    entries: () => entries.slice(),
    /** Waits for the first entry after `from` that `check` accepts; its index. */
    async next(from, check, what) {
      await found((entry, index) => index >= from && check(entry), what);
      return entries.findIndex((entry, index) => index >= from && check(entry));
    },
    async walk() {
      walks += 1;
      const id = String(walks);
      child.stdin.write(`walk ${id}\n`);
      return (await found((entry) => entry.walked === id, 'the accessibility tree to be read')).dialogs;
    },
  };
}
