// The program as it ships (a Release build without the window-test flags)
// starts on a bare X display, shows its main window and ends with status 0
// when the window manager closes that window, as a user's close would.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { APP_IDENTIFIER, STARTUP_TIMEOUT_MS, markProgramFolder, startOpenbox, tempFolder, until, x11 } from '../window/support.mjs';
import { onTestEnd } from '../e2e/cleanup.mjs';

const TITLE = 'Tavik Oculo';

function shippedProgram() {
  const file = process.env.TAVIK_SHIPPED_PROGRAM;
  if (!file) throw new Error('TAVIK_SHIPPED_PROGRAM is not set: point it at the Release build of tavik-oculo (scripts/test.sh does this).');
  accessSync(file, constants.X_OK);
  return file;
}

/** The mapped main window: GDK's leader window and boxes are not of the normal type. */
async function mainWindowId() {
  return until(
    async () => {
      const tree = await x11('xwininfo', ['-root', '-tree']);
      for (const line of tree.split('\n').filter((l) => l.includes(`"${TITLE}"`))) {
        const id = line.trim().split(/\s+/)[0];
        const props = await x11('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']);
        const info = await x11('xwininfo', ['-id', id]);
        if (/_NET_WM_WINDOW_TYPE_NORMAL/.test(props) && /Map State: IsViewable/.test(info)) return id;
      }
      return null;
    },
    'the main window on the display',
    STARTUP_TIMEOUT_MS,
  );
}

test('the shipped program shows its window and ends with status 0 when the window is closed', { timeout: 2 * STARTUP_TIMEOUT_MS }, async (t) => {
  await startOpenbox(t);
  const folder = await tempFolder(t, 'tavik-shipped-');
  const mark = markProgramFolder(t, folder);
  let stderr = '';
  const child = spawn(shippedProgram(), [], {
    env: { ...process.env, XDG_DATA_HOME: path.join(folder, 'data'), XDG_CONFIG_HOME: path.join(folder, 'config'), NO_AT_BRIDGE: '1', ...mark },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr = (stderr + text).slice(-64 * 1024);
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  onTestEnd(t, () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  });

  const id = await mainWindowId();
  // Set-up runs: the private application folder comes to hold the job
  // database. The window may show while set-up still runs (the page is asked
  // for first, so that the web engine starts meanwhile).
  const database = path.join(folder, 'data', APP_IDENTIFIER, 'tavik.db');
  await until(() => stat(database).then(() => true, () => false), 'the job database', STARTUP_TIMEOUT_MS);
  // Alt+F4 is openbox's close, which asks the window to close (WM_DELETE_WINDOW).
  await x11('xdotool', ['windowactivate', '--sync', id]);
  await x11('xdotool', ['key', '--clearmodifiers', 'alt+F4']);
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr);
});
