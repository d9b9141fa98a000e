// One program per data folder, through the real loopback program: a second
// start on a folder that a running program holds ends at once and touches
// nothing of it, whatever is at the lock file's name; a lock file left by a
// killed program keeps nobody out; a program on another data folder that
// shares the output folder leaves the first one's downloads alone.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, stat, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { startFakeService } from './fake-service.mjs';
import { invoke, until, writeSettings } from './loopback-calls.mjs';
import { APP_IDENTIFIER, loopbackExecutable, newToken, startLoopback, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10, 2);
const execFileAsync = promisify(execFile);
const ALREADY_RUNNING = 'Tavik Oculo 已在运行';

// The name a download gives its temporary file.
// A 1x1 PNG: a download keeps only a whole picture.
const HELD_PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const TEMP_NAME = /^\.[0-9a-f]{6}\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.tmp$/;

/**
 * Starts the loopback program on `dataHome` and resolves when it ends, or
 * when it starts to serve instead (it is then killed, and `served` is true).
 */
function startToTheEnd(dataHome, env) {
  const child = spawn(loopbackExecutable(), ['--port', '0', '--token', newToken()], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  return new Promise((resolve, reject) => {
    let served = false;
    child.stdout.on('data', (text) => {
      stdout += text;
      if (!served && stdout.startsWith('listening on')) {
        served = true;
        child.kill('SIGKILL');
      }
    });
    child.once('error', reject);
    child.once('exit', (code, signal) => resolve({ code, signal, served, stdout, stderr }));
  });
}

async function jobOf(shell, id) {
  const page = await invoke(shell, 'list_jobs_page', { limit: 10 });
  return page.items.find((item) => item.id === id);
}

test('a second start on a folder in use ends with status 0 and leaves the running program\'s jobs and files alone', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService();
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-one-'));
  const shells = [];
  onTestEnd(t, async () => {
    for (const shell of shells) await shell.stop();
    await fake.release('body');
    await fake.release('poll');
    await fake.stop();
    await rm(dataHome, { recursive: true, force: true });
  });
  const appDir = path.join(dataHome, APP_IDENTIFIER);
  const outputDir = path.join(dataHome, 'output');
  const imagesDir = path.join(outputDir, 'images');
  const videosDir = path.join(outputDir, 'videos');
  await writeSettings(appDir, `${fake.origin}/v1`, outputDir);
  // An image whose download has begun: the job runs and its temporary file
  // is on disk until the body is let through.
  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1, data: [{ url: `${fake.origin}/files/held.png` }] } },
  ]);
  await fake.script('GET', '/files/held.png', [{ bodyBase64: HELD_PNG_BASE64, contentType: 'image/png', bodyGate: 'body' }]);
  // A video that the first program keeps in sync; its second read is held.
  await fake.script('POST', '/v1/videos', [{ body: { id: 'task_one', status: 'queued' } }]);
  await fake.script('GET', '/v1/videos/task_one', [
    { body: { status: 'running', progress: 10 } },
    { body: { status: 'running', progress: 50 }, gate: 'poll' },
    { body: { status: 'completed', progress: 100, video_url: `${fake.origin}/files/default.mp4` } },
  ]);
  // One polling second of 20 ms keeps the test short.
  const env = { TAVIK_LOOPBACK_POLL_SECOND_MS: '20' };

  const first = await startLoopback({ dataHome, env });
  shells.push(first);
  const image = await invoke(first, 'generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: 'a lamp', n: 1 } });
  const temp = await until('the temporary download file', async () => (await readdir(imagesDir).catch(() => [])).find((name) => TEMP_NAME.test(name)));
  const video = await invoke(first, 'create_video_task', { input: { model: 'tavik-video-v2.0', prompt: 'a boat' } });
  const videoReads = async () => (await fake.requests()).filter((r) => r.target === '/v1/videos/task_one').length;
  await until('the held second read of the video', async () => (await videoReads()) === 2);

  const second = await startToTheEnd(dataHome, env);
  assert.equal(second.served, false, `the second program served on the folder in use\n${second.stderr}`);
  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.stderr);
  assert.equal(second.stdout, '');
  assert.equal(second.stderr, `${ALREADY_RUNNING}\n`);

  // Untouched: the image job runs on, its temporary download is where it
  // was, and nobody else reads the video.
  assert.ok((await readdir(imagesDir)).includes(temp));
  assert.equal((await jobOf(first, image.id)).status, 'running');
  assert.equal((await jobOf(first, video.id)).syncStatus, 'auto-syncing');
  assert.equal(await videoReads(), 2);

  await fake.release('body');
  await fake.release('poll');
  const imageDone = await until('the image job to end', async () => {
    const job = await jobOf(first, image.id);
    return job.status !== 'running' ? job : null;
  });
  assert.equal(imageDone.status, 'succeeded', JSON.stringify(imageDone.error));
  const videoDone = await until('the video job to succeed', async () => {
    const job = await jobOf(first, video.id);
    return job.status === 'succeeded' && job.outputs[0]?.localPath ? job : null;
  });
  // One poller and one download: one file, the one the job names.
  assert.equal(await videoReads(), 3);
  assert.equal((await fake.requests()).filter((r) => r.target === '/files/default.mp4').length, 1);
  assert.deepEqual(await readdir(videosDir), [path.basename(videoDone.outputs[0].localPath)]);
});

test('a lock file left by a killed program keeps no later start out', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-stale-'));
  const shells = [];
  onTestEnd(t, async () => {
    for (const shell of shells) await shell.stop();
    await rm(dataHome, { recursive: true, force: true });
  });
  const first = await startLoopback({ dataHome });
  shells.push(first);
  await first.kill();
  assert.ok((await stat(path.join(first.appDir, 'tavik.lock'))).isFile());

  const second = await startLoopback({ dataHome });
  shells.push(second);
  assert.equal((await invoke(second, 'list_jobs_page', { limit: 10 })).total, 0);
  // Held again by the program that now runs.
  const third = await startToTheEnd(dataHome, {});
  assert.deepEqual({ code: third.code, served: third.served, stderr: third.stderr }, { code: 0, served: false, stderr: `${ALREADY_RUNNING}\n` });
});

test('whatever is put at tavik.lock, a second start finds the folder taken', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const cases = [
    ['a folder', (at) => mkdir(at)],
    ['a named pipe', (at) => execFileAsync('mkfifo', [at])],
    ['a link', (at) => symlink(path.join(path.dirname(at), 'elsewhere'), at)],
  ];
  for (const [what, put] of cases) {
    await t.test(what, async (t) => {
      const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-odd-lock-'));
      const shells = [];
      onTestEnd(t, async () => {
        for (const shell of shells) await shell.stop();
        await rm(dataHome, { recursive: true, force: true });
      });
      const appDir = path.join(dataHome, APP_IDENTIFIER);
      await mkdir(appDir, { recursive: true, mode: 0o700 });
      await put(path.join(appDir, 'tavik.lock'));
      const first = await startLoopback({ dataHome });
      shells.push(first);
      assert.equal((await invoke(first, 'list_jobs_page', { limit: 10 })).total, 0);
      const second = await startToTheEnd(dataHome, {});
      assert.deepEqual({ code: second.code, served: second.served, stderr: second.stderr }, { code: 0, served: false, stderr: `${ALREADY_RUNNING}\n` });
    });
  }
});

test('a start on another data folder that shares the output folder leaves a download in flight alone', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService();
  const root = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-shared-'));
  const shells = [];
  onTestEnd(t, async () => {
    for (const shell of shells) await shell.stop();
    await fake.release('body');
    await fake.stop();
    await rm(root, { recursive: true, force: true });
  });
  const outputDir = path.join(root, 'output');
  const imagesDir = path.join(outputDir, 'images');
  const homes = [path.join(root, 'one'), path.join(root, 'two')];
  for (const home of homes) await writeSettings(path.join(home, APP_IDENTIFIER), `${fake.origin}/v1`, outputDir);
  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1, data: [{ url: `${fake.origin}/files/held.png` }] } },
  ]);
  await fake.script('GET', '/files/held.png', [{ bodyBase64: HELD_PNG_BASE64, contentType: 'image/png', bodyGate: 'body' }]);

  const first = await startLoopback({ dataHome: homes[0] });
  shells.push(first);
  const image = await invoke(first, 'generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: 'a lamp', n: 1 } });
  const temp = await until('the temporary download file', async () => (await readdir(imagesDir).catch(() => [])).find((name) => TEMP_NAME.test(name)));

  // Its set-up sweeps the shared output folder before it serves.
  const second = await startLoopback({ dataHome: homes[1] });
  shells.push(second);
  assert.ok((await readdir(imagesDir)).includes(temp));

  await fake.release('body');
  const done = await until('the image job to end', async () => {
    const job = await jobOf(first, image.id);
    return job.status !== 'running' ? job : null;
  });
  assert.equal(done.status, 'succeeded');
  assert.ok(!done.error, JSON.stringify(done.error));
  assert.deepEqual(await readdir(imagesDir), [path.basename(done.outputs[0].localPath)]);
  assert.equal((await readFile(done.outputs[0].localPath)).toString('base64'), HELD_PNG_BASE64);
});
