// A second start of the real program on a data folder in use: it ends with
// status 0 at once, bringing the running program's window forward over the
// session bus, or, without one, saying that the program already runs. A
// program that a restart started waits instead, for the one that restarted
// it to end.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdir, readlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { sessionBusConfig, startOpenbox, startProgram, tempFolder, until, windowId, x11 } from './support.mjs';
import { onTestEnd } from '../e2e/cleanup.mjs';

const ALREADY_RUNNING = 'Tavik Oculo 已在运行';

const WHEN_MOUNTED = `
  for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
    if (frames > 3000) throw new Error('the interface did not mount');
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
`;

/**
 * A private session bus for the test; its address. It starts no services of
 * its own (the accessibility bus among them), so nothing outlives the test.
 */
async function startSessionBus(t) {
  const folder = await tempFolder(t, 'tavik-bus-');
  const config = path.join(folder, 'session.conf');
  await writeFile(config, sessionBusConfig(folder));
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const ended = new Promise((resolve) => bus.once('exit', resolve));
  onTestEnd(t, async () => {
    bus.kill('SIGTERM');
    await ended;
  });
  return new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.setEncoding('utf8');
    bus.stdout.on('data', (text) => {
      out += text;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.once('error', reject);
    ended.then(() => reject(new Error('dbus-daemon ended before giving its address')));
  });
}

async function hidden(id) {
  return /_NET_WM_STATE_HIDDEN/.test(await x11('xprop', ['-id', id, '_NET_WM_STATE']));
}

test('without a session bus a second start says the program runs, ends with status 0 and leaves the first alone', async (t) => {
  const first = await startProgram(t, { script: `${WHEN_MOUNTED} return 1;`, env: { DBUS_SESSION_BUS_ADDRESS: '' } });
  assert.equal(await first.result(), 1);
  const before = (await readdir(first.appDir)).sort();

  const second = await startProgram(t, { dataHome: first.dataHome, env: { DBUS_SESSION_BUS_ADDRESS: '' } });
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.equal(second.stderr(), `${ALREADY_RUNNING}\n`);
  assert.equal(second.stdout(), '');
  assert.deepEqual((await readdir(first.appDir)).sort(), before);

  assert.equal(first.child.exitCode, null, 'the first program still runs');
  first.child.kill('SIGUSR1');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
});

test('with a session bus a second start brings the running window forward and ends with status 0', async (t) => {
  await startOpenbox(t);
  const env = { DBUS_SESSION_BUS_ADDRESS: await startSessionBus(t) };
  const first = await startProgram(t, { script: `${WHEN_MOUNTED} return 1;`, env });
  assert.equal(await first.result(), 1);
  const id = await windowId('Tavik Oculo');
  await until(async () => !(await hidden(id)), 'the window to be shown');
  await x11('xdotool', ['windowminimize', id]);
  await until(() => hidden(id), 'the window to be minimised');

  const second = await startProgram(t, { dataHome: first.dataHome, env });
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  assert.equal(second.stderr(), '');
  await until(async () => !(await hidden(id)), 'the first window to come forward');
  assert.match(await x11('xprop', ['-root', '_NET_ACTIVE_WINDOW']), new RegExp(`${Number(id).toString(16)}$`, 'm'));

  first.child.kill('SIGUSR1');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
});

/** Whether the process has the file open. */
async function hasOpen(pid, file) {
  const fds = await readdir(`/proc/${pid}/fd`).catch(() => []);
  for (const fd of fds) {
    if ((await readlink(`/proc/${pid}/fd/${fd}`).catch(() => '')) === file) return true;
  }
  return false;
}

test('a restarted program waits for the program that restarted it to let go of the folder', async (t) => {
  const first = await startProgram(t, { script: `${WHEN_MOUNTED} return 1;` });
  assert.equal(await first.result(), 1);
  // As the restart marks it; the first program holds the folder as the one
  // that restarts does until it has ended.
  const second = await startProgram(t, {
    dataHome: first.dataHome,
    script: `${WHEN_MOUNTED} return 2;`,
    env: { TAVIK_RESTARTED: '1' },
  });
  const lockFile = path.join(first.appDir, 'tavik.lock');
  await until(async () => second.exitTime() !== null || (await hasOpen(second.child.pid, lockFile)), 'the second program to reach the lock');
  assert.equal(second.exitTime(), null, `the second program ended while the folder was held:\n${second.stderr()}`);
  first.child.kill('SIGUSR1');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
  assert.equal(await second.result(), 2);
  assert.doesNotMatch(second.stderr(), new RegExp(ALREADY_RUNNING));
  second.child.kill('SIGUSR1');
  assert.deepEqual(await second.exited, { code: 0, signal: null });
});
