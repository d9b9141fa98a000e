// The shell's plug-in commands as the page calls them, through the same
// permission checker as the desktop window, over the loopback shell's
// stand-ins (the dialog answers what the test set; the opener, window and
// process operations record their calls).

import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { openApp, testLimit } from './support.mjs';

const TEST_TIMEOUT_MS = testLimit(10);

async function control(shell, name, body) {
  const response = await fetch(`${shell.url}__test/${name}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'X-Shell-Token': shell.token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.clone().text());
  return response.json();
}

async function invokeAll(page, calls) {
  return page.evaluate(async (list) => {
    const out = [];
    for (const [command, args] of list) {
      out.push(
        await window.__TAVIK_SHELL__.invoke(command, args).then(
          (value) => ({ ok: value }),
          (error) => ({ error }),
        ),
      );
    }
    return out;
  }, calls);
}

test('granted shell commands reach the stand-ins and refused ones change nothing', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page, pageErrors } = await openApp(t);
  await page.goto(shell.url);
  const pickOptions = {
    options: { multiple: true, directory: false, filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] },
  };

  const cancelled = await invokeAll(page, [['plugin:dialog|open', pickOptions]]);
  assert.deepEqual(cancelled, [{ ok: null }]);
  await control(shell, 'dialog-answer', ['/pictures/a.png', '/pictures/b.webp']);
  const outcomes = await invokeAll(page, [
    ['plugin:dialog|open', pickOptions],
    ['plugin:dialog|open', { options: { directory: true } }],
    ['plugin:window|minimize', {}],
    ['plugin:window|toggle_maximize', {}],
    ['plugin:window|start_dragging', {}],
    ['plugin:window|close', {}],
    ['plugin:process|restart', {}],
    ['plugin:opener|open_url', { url: 'https://example.test/docs' }],
    ['plugin:opener|open_url', { url: 'mailto:team@example.test' }],
    ['plugin:event|listen', { event: 'generation://job-updated', target: { kind: 'Any' }, handler: 1 }],
    // Refused: not granted, outside the opener's scope, or not an existing absolute item.
    ['plugin:window|set_title', { title: 'x' }],
    ['plugin:window|maximize', {}],
    ['plugin:dialog|save', {}],
    ['plugin:dialog|message', { message: 'hi' }],
    ['plugin:process|exit', { code: 0 }],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }],
    ['plugin:opener|open_url', { url: 'Https://example.test/' }],
    ['plugin:opener|open_path', { path: '/etc/passwd' }],
    ['plugin:opener|reveal_item_in_dir', { paths: ['relative/item.png'] }],
  ]);
  assert.deepEqual(outcomes.slice(0, 10), [
    { ok: ['/pictures/a.png', '/pictures/b.webp'] },
    { ok: '/pictures/a.png' },
    { ok: null },
    { ok: null },
    { ok: null },
    { ok: null },
    { ok: null },
    { ok: null },
    { ok: null },
    { ok: 1 },
  ]);
  const refusals = outcomes.slice(10).map((outcome) => outcome.error);
  assert.match(refusals[0], /^plugin:window\|set_title not allowed/);
  assert.match(refusals[1], /^plugin:window\|maximize not allowed/);
  assert.match(refusals[2], /^plugin:dialog\|save not allowed/);
  assert.match(refusals[3], /^plugin:dialog\|message not allowed/);
  assert.match(refusals[4], /^plugin:process\|exit not allowed/);
  assert.equal(refusals[5], 'Not allowed to open url file:///etc/passwd');
  assert.equal(refusals[6], 'Not allowed to open url Https://example.test/');
  assert.match(refusals[7], /^Not allowed to open path \/etc\/passwd: /);
  assert.match(refusals[8], /^Not allowed to reveal relative\/item\.png/);

  const calls = await control(shell, 'shell-calls');
  assert.deepEqual(
    calls.map((call) => call.operation),
    ['dialog.open', 'dialog.open', 'dialog.open', 'window.minimize', 'window.toggle_maximize', 'window.start_dragging',
      'window.close', 'process.restart', 'opener.open_url', 'opener.open_url'],
  );
  assert.deepEqual(calls[1].argument, {
    multiple: true, directory: false, filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
  });
  assert.deepEqual(calls.slice(8).map((call) => call.argument), ['https://example.test/docs', 'mailto:team@example.test']);
  assert.deepEqual(pageErrors, []);
});

test('an output file opens and can be shown in its folder; other files cannot be opened', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page } = await openApp(t);
  await page.goto(shell.url);
  const videos = path.join(shell.appDir, 'output', 'videos');
  await mkdir(videos, { recursive: true });
  const video = path.join(videos, 'clip.mp4');
  await writeFile(video, 'mp4');
  const outside = path.join(shell.appDir, 'tavik.db');

  const outcomes = await invokeAll(page, [
    ['plugin:opener|open_path', { path: video }],
    ['plugin:opener|reveal_item_in_dir', { paths: [video] }],
    ['plugin:opener|open_path', { path: outside }],
    ['plugin:opener|open_path', { path: videos }],
    ['plugin:opener|open_path', { path: `${videos}/../../tavik.db` }],
  ]);
  assert.deepEqual(outcomes.slice(0, 2), [{ ok: null }, { ok: null }]);
  for (const outcome of outcomes.slice(2)) assert.match(outcome.error, /^Not allowed to open path /);
  const calls = await control(shell, 'shell-calls');
  assert.deepEqual(calls, [
    { operation: 'opener.open_path', argument: video },
    { operation: 'opener.reveal_item', argument: video },
  ]);
});
