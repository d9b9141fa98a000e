// Hundreds of image and video jobs started at once against the fake Tavik
// service, through the loopback shell, with the database on disk and, if
// asked, writers beside it that sync every block (dd oflag=dsync). Each
// run counts how the jobs ended: none may fail, none may be left queued,
// running or auto-syncing, and no error may read "database is locked".
//
// Not part of the test run. Build the loopback shell and the fake service,
// then:
//   TAVIK_LOOPBACK=$PWD/build-test/tests/loopback/tavik-oculo-loopback \
//     node bench/many_jobs_at_once.mjs [--runs 10] [--jobs 200] [--dsync 3] [--dir /var/tmp]
// --jobs is the count of each kind (200: 200 image and 200 video jobs).

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { loadavg } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { startFakeService } from '../tests/e2e/fake-service.mjs';
import { allJobs, call as callWithin, unfinished } from './loopback_jobs.mjs';
import { delay, writeSettings } from '../tests/e2e/loopback-calls.mjs';
import { APP_IDENTIFIER, startLoopback } from '../tests/e2e/support.mjs';

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '10' },
    jobs: { type: 'string', default: '200' },
    dsync: { type: 'string', default: '3' },
    dir: { type: 'string', default: '/var/tmp' },
    'settle-seconds': { type: 'string', default: '600' },
  },
});
const RUNS = Number(values.runs);
const JOBS = Number(values.jobs);
const DSYNC_WRITERS = Number(values.dsync);
const SETTLE_MS = Number(values['settle-seconds']) * 1000;
const call = (shell, command, args) => callWithin(shell, command, args, SETTLE_MS);


// Writers that sync every 4 KiB block, each to a file of its own, until stopped.
function startDsyncWriters(dir, count) {
  const writers = [];
  for (let i = 0; i < count; i++) {
    const target = path.join(dir, `dsync-${i}.bin`);
    const child = spawn('bash', ['-c', `while :; do dd if=/dev/zero of="${target}" bs=4k count=4096 oflag=dsync status=none; done`], {
      stdio: 'ignore',
      detached: true,
    });
    writers.push({ child, target });
  }
  return {
    async stop() {
      for (const { child } of writers) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await delay(200);
      for (const { target } of writers) await rm(target, { force: true });
    },
  };
}



async function oneRun(round) {
  const fake = await startFakeService();
  const dataHome = await mkdtemp(path.join(values.dir, 'tavik-many-'));
  const writers = startDsyncWriters(values.dir, DSYNC_WRITERS);
  let shell = null;
  try {
    const appDir = path.join(dataHome, APP_IDENTIFIER);
    await writeSettings(appDir, `${fake.origin}/v1`, path.join(dataHome, 'output'));
    // Each video gets a task of its own; every task answers "completed" with
    // a small video at its first read.
    await fake.script(
      'POST',
      '/v1/videos',
      Array.from({ length: JOBS }, (_, n) => ({ body: { id: `task_${round}_${n}`, status: 'queued', progress: 0 } })),
    );
    shell = await startLoopback({ dataHome });
    const loadBefore = loadavg()[0];
    const started = Date.now();
    const calls = [];
    for (let n = 0; n < JOBS; n++) {
      calls.push(call(shell, 'generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: `image ${n}`, n: 1 } }));
      calls.push(call(shell, 'create_video_task', { input: { model: 'tavik-video-v2.0', prompt: `video ${n}` } }));
    }
    const answers = await Promise.all(calls);
    const refused = answers.filter((answer) => answer.status !== 200);

    let jobs = [];
    const deadline = Date.now() + SETTLE_MS;
    for (;;) {
      jobs = await allJobs(shell, SETTLE_MS);
      if (jobs.length >= JOBS * 2 - refused.length && !jobs.some(unfinished)) break;
      if (Date.now() > deadline) break;
      await delay(500);
    }
    const seconds = (Date.now() - started) / 1000;
    const stderr = shell.stderr();
    const locked = (text) => /database is locked/.test(text);
    const failed = jobs.filter((job) => job.status === 'failed');
    const left = jobs.filter(unfinished);
    const lockedErrors =
      refused.filter((answer) => locked(answer.text)).length +
      jobs.filter((job) => locked(JSON.stringify(job.error ?? '')) || locked(job.syncMessage ?? '')).length;
    const succeeded = jobs.filter((job) => job.status === 'succeeded').length;
    console.log(
      `run ${round}: ${jobs.length} jobs, ${succeeded} succeeded, ${failed.length} failed, ${left.length} left unfinished, ` +
        `${refused.length} calls refused, ${lockedErrors} "database is locked", ${seconds.toFixed(1)} s, ` +
        `load ${loadBefore.toFixed(2)}–${loadavg()[0].toFixed(2)}`,
    );
    for (const job of failed.slice(0, 3)) console.log(`  failed ${job.mode}: ${JSON.stringify(job.error)}`);
    for (const answer of refused.slice(0, 3)) console.log(`  refused: ${answer.text}`);
    if (stderr.trim()) console.log(`  stderr: ${stderr.trim().split('\n').slice(-5).join('\n          ')}`);
    return failed.length + left.length + refused.length + lockedErrors;
  } finally {
    if (shell) await shell.stop();
    await writers.stop();
    await fake.stop();
    await rm(dataHome, { recursive: true, force: true });
  }
}

let faults = 0;
for (let round = 1; round <= RUNS; round++) faults += await oneRun(round);
console.log(faults === 0 ? 'every job of every run ended as it should' : `${faults} faults in ${RUNS} runs`);
process.exitCode = faults === 0 ? 0 : 1;
