// The real loopback program against what a crash or a hostile folder leaves
// behind: an image generation cut off by kill -9 with its download half
// written, and named pipes where images are expected.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { startFakeService } from './fake-service.mjs';
import { call, invoke, until, writeSettings } from './loopback-calls.mjs';
import { APP_IDENTIFIER, startLoopback, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10, 2);
const INTERRUPTED_IMAGE_MESSAGE = '程序在图片生成完成前退出，请重新生成';
// A named pipe where an image is expected fails at once with the system's
// text for something that is no regular file.
const PIPE_REFUSAL = { code: 'file_system_error', message: '本地文件操作失败: Invalid argument (os error 22)', detail: null };

// The name a download gives its temporary file: ".", six characters of the
// job id, ".", a UUID and ".tmp".
const TEMP_NAME = /^\.[0-9a-f]{6}\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.tmp$/;

test('an image generation cut off by kill -9 ends failed at the next start, can be deleted, and its temporary download is gone', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService();
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-kill-'));
  const shells = [];
  onTestEnd(t, async () => {
    for (const shell of shells) await shell.stop();
    await fake.release('body');
    await fake.stop();
    await rm(dataHome, { recursive: true, force: true });
  });
  const appDir = path.join(dataHome, APP_IDENTIFIER);
  const outputDir = path.join(dataHome, 'output');
  const imagesDir = path.join(outputDir, 'images');
  const videosDir = path.join(outputDir, 'videos');
  await writeSettings(appDir, `${fake.origin}/v1`, outputDir);
  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1, data: [{ url: `${fake.origin}/files/cut.png` }] } },
  ]);
  // The head goes out, the body is held: the download has made its
  // temporary file when the program is killed.
  await fake.script('GET', '/files/cut.png', [
    { body: 'not really a png', contentType: 'image/png', bodyGate: 'body' },
  ]);

  const first = await startLoopback({ dataHome });
  shells.push(first);
  const job = await invoke(first, 'generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: 'a lamp', n: 1 } });
  assert.equal(job.status, 'running');
  const temp = await until('the temporary download file', async () => {
    const names = await readdir(imagesDir).catch(() => []);
    return names.find((name) => TEMP_NAME.test(name));
  });
  await first.kill();
  // What must stay: another file of the folder, a dot file of another name,
  // and a folder that merely carries the pattern. A second leftover of the
  // same pattern in the videos folder goes as well.
  await writeFile(path.join(imagesDir, 'keep.png'), 'kept');
  await writeFile(path.join(imagesDir, '.notes.tmp'), 'kept');
  const patternFolder = '.abcdef.0b9a6e4c-2f0e-4d57-9a51-8a4b0e9c1d2f.tmp';
  await mkdir(path.join(imagesDir, patternFolder));
  await mkdir(videosDir, { recursive: true });
  await writeFile(path.join(videosDir, '.123456.7c1f3e0a-5b2d-4e8f-9a61-0d2c4b6e8f10.tmp'), 'partial');

  const second = await startLoopback({ dataHome });
  shells.push(second);
  assert.deepEqual((await readdir(imagesDir)).sort(), ['.notes.tmp', patternFolder, 'keep.png'].sort());
  assert.deepEqual(await readdir(videosDir), []);
  assert.ok(!(await readdir(imagesDir)).includes(temp));

  const failed = await until('the cut-off job to end', async () => {
    const page = await invoke(second, 'list_jobs_page', { limit: 10 });
    const stored = page.items.find((item) => item.id === job.id);
    return stored && stored.status !== 'running' ? stored : null;
  });
  assert.equal(failed.status, 'failed');
  assert.equal(failed.error.code, 'unknown_error');
  assert.equal(failed.error.message, INTERRUPTED_IMAGE_MESSAGE);
  assert.deepEqual(await invoke(second, 'delete_job', { jobId: job.id }), { deleted: true });
  const page = await invoke(second, 'list_jobs_page', { limit: 10 });
  assert.equal(page.items.find((item) => item.id === job.id), undefined);
});

test('named pipes in the input and output images folders are refused at once, and SIGTERM ends the program', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-fifo-'));
  onTestEnd(t, () => rm(dataHome, { recursive: true, force: true }));
  const appDir = path.join(dataHome, APP_IDENTIFIER);
  const outputDir = path.join(dataHome, 'output');
  // No service is needed: the image is refused before any request.
  await writeSettings(appDir, 'https://127.0.0.1:9/v1', outputDir);
  const inputPipe = path.join(appDir, 'input', 'images', 'pipe.png');
  const outputPipe = path.join(outputDir, 'images', 'pipe.png');
  for (const pipe of [inputPipe, outputPipe]) {
    await mkdir(path.dirname(pipe), { recursive: true });
    execFileSync('mkfifo', [pipe]);
  }

  const shell = await startLoopback({ dataHome });
  let stopped = false;
  onTestEnd(t, async () => {
    if (!stopped) await shell.stop();
  });
  for (const [command, localPath] of [
    ['load_input_asset', inputPipe],
    ['load_output_asset', outputPipe],
  ]) {
    const started = Date.now();
    const answer = await call(shell, command, { localPath });
    // Opening the pipe would block until a writer came, i.e. forever; any
    // answer well before the test's own limit shows it was never opened.
    assert.ok(Date.now() - started < 10_000, `${command} answered after ${Date.now() - started} ms`);
    assert.equal(answer.status, 400, answer.text);
    assert.deepEqual(JSON.parse(answer.text), PIPE_REFUSAL);
  }
  const job = await invoke(shell, 'generate_image', {
    input: { model: 'tavik-image-2.1-flash', prompt: 'a lamp', localImagePath: inputPipe, localImagePaths: [inputPipe] },
  });
  const failed = await until('the generation to end', async () => {
    const page = await invoke(shell, 'list_jobs_page', { limit: 10 });
    const stored = page.items.find((item) => item.id === job.id);
    return stored && stored.status !== 'running' ? stored : null;
  }, 10_000);
  assert.equal(failed.status, 'failed');
  assert.deepEqual(failed.error, PIPE_REFUSAL);

  // Nothing holds a thread any more: the program ends on SIGTERM by itself
  // (stop() falls back on SIGKILL, which would show as the signal).
  stopped = true;
  const outcome = await shell.stop();
  assert.deepEqual(outcome, { code: 0, signal: null }, shell.stderr());
});
