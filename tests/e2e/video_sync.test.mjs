// The video road through the real loopback program and the fake service
// program: a synchronisation that the end of the program cuts off resumes at
// the next start on the same folder, with no command.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { startFakeService } from './fake-service.mjs';
import { invoke, until, writeSettings } from './loopback-calls.mjs';
import { APP_IDENTIFIER, startLoopback, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10, 2);

test('a sync cut off by the end of the program resumes at the next start; a paused job does not', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService();
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-video-'));
  const shells = [];
  onTestEnd(t, async () => {
    for (const shell of shells) await shell.stop();
    await fake.stop();
    await rm(dataHome, { recursive: true, force: true });
  });

  const appDir = path.join(dataHome, APP_IDENTIFIER);
  const outputDir = path.join(dataHome, 'output');
  await writeSettings(appDir, `${fake.origin}/v1`, outputDir);
  const video = `${fake.origin}/files/default.mp4`;
  await fake.script('POST', '/v1/videos', [{ body: { id: 'task_kill', status: 'queued' } }]);
  await fake.script('GET', '/v1/videos/task_kill', [
    { body: { status: 'running', progress: 10 } },
    // The second read is held until the program has been killed.
    { body: { status: 'running', progress: 55.5 }, gate: 'second' },
    { body: { status: 'completed', progress: 100, video_url: video } },
  ]);
  await fake.script('GET', '/v1/videos/task_paused', [{ body: { status: 'running', progress: 5 } }]);
  // One polling second of 20 ms keeps the test short.
  const env = { TAVIK_LOOPBACK_POLL_SECOND_MS: '20' };

  const first = await startLoopback({ dataHome, env });
  shells.push(first);
  const paused = await invoke(first, 'get_video_task_status', { input: { taskId: 'task_paused' } });
  assert.equal(paused.syncStatus, 'paused');
  const created = await invoke(first, 'create_video_task', { input: { model: 'tavik-video-v2.0', prompt: 'a boat' } });
  assert.equal(created.status, 'queued');
  assert.equal(created.tavikTaskId, null);
  await until('the held second read', async () => {
    const reads = (await fake.requests()).filter((r) => r.target === '/v1/videos/task_kill');
    return reads.length === 2;
  });
  await first.kill();

  const second = await startLoopback({ dataHome, env });
  shells.push(second);
  const done = await until('the resumed job to succeed', async () => {
    const page = await invoke(second, 'list_jobs_page', { limit: 10 });
    const job = page.items.find((item) => item.id === created.id);
    return job && job.status === 'succeeded' ? job : null;
  });
  assert.equal(done.tavikTaskId, 'task_kill');
  assert.equal(done.syncStatus, null);
  assert.equal(done.outputs.length, 1);
  const served = Buffer.from(await (await fetch(video)).arrayBuffer());
  const saved = await readFile(done.outputs[0].localPath);
  assert.ok(done.outputs[0].localPath.startsWith(path.join(outputDir, 'videos') + path.sep));
  assert.deepEqual(saved, served);

  const reads = await fake.requests();
  assert.equal(reads.filter((r) => r.target === '/v1/videos/task_paused').length, 1);
  const page = await invoke(second, 'list_jobs_page', { limit: 10 });
  assert.equal(page.items.find((item) => item.id === paused.id).syncStatus, 'paused');
  await fake.release('second');
});
