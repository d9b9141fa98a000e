// The real program's start on a bare desktop: without the system's MIME
// database, with a private application folder under a permissive umask, with
// the leftovers of a killed update download beside it, and with the window
// class that its installed desktop entry names.

import assert from 'node:assert/strict';
import { chmod, copyFile, mkdir, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { APP_IDENTIFIER, programExecutable, startProgram, tempFolder, windowId, x11 } from './support.mjs';
import { onTestEnd } from '../e2e/cleanup.mjs';

const REPOSITORY = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// Waits (on the page's own clock) until the interface has mounted.
const WHEN_MOUNTED = `
  for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
    if (frames > 3000) throw new Error('the interface did not mount');
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
`;

async function endByPid(program) {
  process.kill(program.child.pid, 'SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
}

function iconSizes(xpropText) {
  const numbers = xpropText.slice(xpropText.indexOf('=') + 1).split(',').map((n) => Number(n.trim()));
  const sizes = [];
  for (let at = 0; at + 1 < numbers.length; at += 2 + numbers[at] * numbers[at + 1]) {
    sizes.push(`${numbers[at]}x${numbers[at + 1]}`);
  }
  return sizes;
}

test('the program starts and sets its icon without the MIME database', async (t) => {
  // The system's data folders, the MIME database among them, are out of
  // reach, as in a minimal container.
  const empty = await tempFolder(t, 'tavik-no-data-dirs-');
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED} return 1;`,
    env: { XDG_DATA_DIRS: empty },
  });
  assert.equal(await program.result(), 1);
  const id = await windowId('Tavik Oculo');
  const icon = await x11('xprop', ['-len', '100000000', '-id', id, '-notype', '32c', '_NET_WM_ICON']);
  assert.deepEqual(iconSizes(icon), ['256x256', '128x128', '64x64', '48x48', '32x32', '16x16']);
  await endByPid(program);
  assert.doesNotMatch(program.stderr(), /Unrecognized image file format|Failed to setup app/);
});

test('the window class is the one the desktop entry names', async (t) => {
  const entry = await readFile(path.join(REPOSITORY, 'packaging', 'linux', `${APP_IDENTIFIER}.desktop`), 'utf8');
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
  assert.equal(wmClass, APP_IDENTIFIER);
  const program = await startProgram(t, { script: `${WHEN_MOUNTED} return 1;` });
  await program.result();
  const id = await windowId('Tavik Oculo');
  const props = await x11('xprop', ['-id', id, 'WM_CLASS']);
  // Instance name, then class.
  assert.match(props, new RegExp(`WM_CLASS\\(STRING\\) = "[^"]*", "${wmClass.replaceAll('.', '\\.')}"`));
  await endByPid(program);
});

test('the application folder is private from the first start, and an existing one keeps its mode', async (t) => {
  const before = process.umask(0o022);
  onTestEnd(t, () => process.umask(before));

  await t.test('a first start under umask 022', async (t) => {
    const program = await startProgram(t, { script: `${WHEN_MOUNTED} localStorage.setItem('mark', '1'); return 1;` });
    await program.result();
    assert.equal((await stat(program.appDir)).mode & 0o777, 0o700);
    assert.equal((await stat(path.join(program.appDir, 'webview'))).mode & 0o777, 0o700);
    await endByPid(program);
  });

  await t.test('a folder its owner opened up', async (t) => {
    const folder = await tempFolder(t, 'tavik-open-folder-');
    const appDir = path.join(folder, APP_IDENTIFIER);
    await mkdir(appDir);
    await chmod(appDir, 0o750);
    const program = await startProgram(t, { dataHome: folder, script: `${WHEN_MOUNTED} return 1;` });
    await program.result();
    assert.equal((await stat(appDir)).mode & 0o777, 0o750);
    await endByPid(program);
  });
});

test('a package file left by a killed update download is removed at start, and nothing else', async (t) => {
  const folder = await tempFolder(t, 'tavik-leftovers-');
  const executable = path.join(folder, 'tavik-oculo');
  await copyFile(programExecutable(), executable);
  await chmod(executable, 0o755);
  const stale = path.join(folder, '.tavik-oculo.update-Ab12Cd');
  await writeFile(stale, Buffer.alloc(64 * 1024, 1), { mode: 0o600 });
  const unrelated = ['.unrelated', '.tavik-oculo.update-notes', '.tavik-oculo.updated'];
  for (const name of unrelated) await writeFile(path.join(folder, name), 'keep');

  const program = await startProgram(t, { executable, script: `${WHEN_MOUNTED} return 1;` });
  await program.result();
  const names = await readdir(folder);
  assert.ok(!names.includes(path.basename(stale)), `the stale package is still there: ${names}`);
  for (const name of unrelated) assert.ok(names.includes(name), `${name} was removed`);
  assert.ok(names.includes('tavik-oculo'));
  await endByPid(program);
});
