import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import { test } from 'node:test';

import { openApp, testLimit, textOnceEqual } from './support.mjs';

const TEST_TIMEOUT_MS = testLimit(10);

test('the start page shows the name and version that the back end reports', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page, pageErrors } = await openApp(t);
  const response = await page.goto(shell.url);
  assert.equal(response.status(), 200);

  assert.equal(await textOnceEqual(page, 'app-name', 'Tavik Oculo'), 'Tavik Oculo');
  // The page shows a fallback version until get_app_info has answered.
  assert.equal(await textOnceEqual(page, 'app-version', '0.2.10'), '0.2.10');

  const folder = await stat(shell.appDir);
  assert.ok(folder.isDirectory(), `${shell.appDir} should be a folder`);
  assert.deepEqual(pageErrors, []);
});

test('commands called from the page get the back end answer or its rejection', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page, pageErrors } = await openApp(t);
  const streams = [];
  page.on('response', (response) => {
    if (new URL(response.url()).pathname === '/events') streams.push(response.status());
  });
  await page.goto(shell.url);
  const outcome = await page.evaluate(async () => {
    const bridge = window.__TAVIK_SHELL__;
    // Calls made while the event stream opens wait for its first message, so
    // these only answer if the shell's stream reaches the page unbuffered.
    bridge.listen('generation://job-updated', () => {});
    const settle = (promise) =>
      promise.then(
        (value) => ({ resolved: value }),
        (reason) => ({ rejected: reason instanceof Error ? `Error: ${reason.message}` : reason }),
      );
    return {
      info: await settle(bridge.invoke('get_app_info', {})),
      wrongCase: await settle(bridge.invoke('Get_app_info', {})),
      trailingBlank: await settle(bridge.invoke('get_app_info ', {})),
      plugin: await settle(bridge.invoke('plugin:none|ping', {})),
    };
  });
  assert.deepEqual(outcome, {
    info: { resolved: { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'https://api.tavikai.example/v1' } },
    wrongCase: { rejected: 'Command Get_app_info not found' },
    trailingBlank: { rejected: 'Command get_app_info  not found' },
    // The interface's permissions grant no command of an unknown plug-in.
    plugin: {
      rejected: 'plugin:none|ping not allowed: the interface\'s permissions do not grant it to window "main"',
    },
  });
  assert.deepEqual(streams, [200]);
  assert.deepEqual(pageErrors, []);
});

test('the bridge decodes every kind of answer the shell can give', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page } = await openApp(t);
  const seen = [];
  // Answers no real command gives yet, put in the shell's place on the wire.
  await page.route('**/invoke/**', async (route) => {
    const request = route.request();
    seen.push({
      path: new URL(request.url()).pathname,
      method: request.method(),
      token: request.headers()['x-shell-token'],
      body: request.postData(),
    });
    const command = decodeURIComponent(new URL(request.url()).pathname.slice('/invoke/'.length));
    const answers = {
      'plugin:fs|read': { status: 200, contentType: 'application/octet-stream', body: Buffer.from([0, 1, 255, 10]) },
      fails_with_object: {
        status: 400,
        contentType: 'application/json',
        body: JSON.stringify({ code: 'QUOTA_EXCEEDED', message: '额度不足', detail: { left: 0 } }),
      },
      breaks: { status: 500, contentType: 'application/json', body: '"internal"' },
    };
    if (answers[command]) await route.fulfill(answers[command]);
    else await route.continue();
  });
  await page.goto(shell.url);
  await textOnceEqual(page, 'app-version', '0.2.10');
  seen.length = 0;

  const outcome = await page.evaluate(async () => {
    const bridge = window.__TAVIK_SHELL__;
    const settle = (promise) =>
      promise.then(
        (value) => ({ resolved: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value }),
        (reason) => ({ rejected: reason instanceof Error ? `Error: ${reason.message}` : reason }),
      );
    return [
      await settle(bridge.invoke('plugin:fs|read', { path: '/tmp/a b.png' })),
      await settle(bridge.invoke('fails_with_object', {})),
      await settle(bridge.invoke('breaks', {})),
      await settle(bridge.invoke('get_app_info')),
    ];
  });
  assert.deepEqual(outcome, [
    { resolved: [0, 1, 255, 10] },
    { rejected: { code: 'QUOTA_EXCEEDED', message: '额度不足', detail: { left: 0 } } },
    { rejected: 'Error: the loopback shell answered 500: "internal"' },
    { resolved: { name: 'Tavik Oculo', version: '0.2.10', apiBaseUrl: 'https://api.tavikai.example/v1' } },
  ]);
  // The shell's own start-up loads (statistics, gallery) may still be under
  // way; only the calls made here are compared.
  const mine = new Set(['/invoke/plugin%3Afs%7Cread', '/invoke/fails_with_object', '/invoke/breaks', '/invoke/get_app_info']);
  assert.deepEqual(seen.filter((entry) => mine.has(entry.path)), [
    { path: '/invoke/plugin%3Afs%7Cread', method: 'POST', token: shell.token, body: '{"path":"/tmp/a b.png"}' },
    { path: '/invoke/fails_with_object', method: 'POST', token: shell.token, body: '{}' },
    { path: '/invoke/breaks', method: 'POST', token: shell.token, body: '{}' },
    { path: '/invoke/get_app_info', method: 'POST', token: shell.token, body: '{}' },
  ]);
});

test('listeners get the payloads of their events from the stream', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page, pageErrors } = await openApp(t);
  const streamRequests = [];
  // The program emits no events on its own yet, so the stream is scripted;
  // it ends after one delivery and later reconnections are refused.
  // The application's stores subscribe as soon as it mounts; the stream is
  // held back until this test's listeners are in place too.
  let release;
  const listenersReady = new Promise((resolve) => {
    release = resolve;
  });
  await page.route('**/events', async (route) => {
    streamRequests.push(route.request().headers()['x-shell-token']);
    if (streamRequests.length > 1) {
      await route.abort();
      return;
    }
    await listenersReady;
    await route.fulfill({
      status: 200,
      contentType: 'text/event-stream',
      body: [
        ': subscribed\n\n',
        'event: generation://job-updated\ndata: {"id":"j1","status":"running"}\n\n',
        'event: elsewhere\ndata: {"ignored":true}\n\n',
        'event: generation://job-list\ndata: [1,\ndata: 2]\n\n',
        'event: generation://job-updated\ndata: not json\n\n',
        'event: generation://job-updated\ndata: {"id":"j2","status":"done"}\n\n',
      ].join(''),
    });
  });
  await page.goto(shell.url);
  await page.waitForFunction(() => window.__TAVIK_SHELL__ !== undefined);

  await page.evaluate(() => {
    const bridge = window.__TAVIK_SHELL__;
    window.received = [];
    bridge.listen('generation://job-updated', (payload) => window.received.push(['first', payload]));
    const unlisten = bridge.listen('generation://job-updated', (payload) => window.received.push(['gone', payload]));
    bridge.listen('generation://job-list', (payload) => window.received.push(['list', payload]));
    unlisten();
    unlisten();
  });
  release();
  await page.waitForFunction(() => window.received.length >= 3);
  const received = await page.evaluate(() => window.received);
  assert.deepEqual(received, [
    ['first', { id: 'j1', status: 'running' }],
    ['list', [1, 2]],
    ['first', { id: 'j2', status: 'done' }],
  ]);
  assert.equal(streamRequests[0], shell.token);
  assert.deepEqual(pageErrors, []);
});

test('a page reached under another host name gets nothing', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { shell, page } = await openApp(t);
  // What a rebound DNS name looks like to the shell: the right address, the wrong Host.
  const response = await page.goto(`http://localhost:${shell.port}/`);
  assert.equal(response.status(), 403);
  assert.equal(await page.evaluate(() => typeof window.__TAVIK_SHELL__), 'undefined');
});
