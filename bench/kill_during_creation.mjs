// Image and video creations cut off by kill -9 at a random moment, round
// after round on one data folder, against the fake Tavik service: half the
// pictures come back by address, half inline as base64. After the last round
// the program starts once more and everything settles; then the run counts
// what must never be: a job left queued, running or auto-syncing, a picture
// lost (a succeeded job whose inline output has neither its file nor its
// data), a recorded file whose bytes are not the whole result, and a
// temporary file left after the start-up sweep. Result files that no row
// records (a kill between a file's rename and its job's save) are counted
// apart.
//
// Not part of the test run. Build the loopback shell and the fake service,
// then:
//   TAVIK_LOOPBACK=$PWD/build-test/tests/loopback/tavik-oculo-loopback \
//     node bench/kill_during_creation.mjs [--runs 5] [--rounds 100] [--jobs 6] [--max-delay-ms 400] [--dir /var/tmp]
// --jobs is the count of each kind started in a round.

import { readFile, readdir, mkdtemp, rm } from 'node:fs/promises';
import { loadavg } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { startFakeService } from '../tests/e2e/fake-service.mjs';
import { allJobs, call as callWithin, unfinished } from './loopback_jobs.mjs';
import { delay, writeSettings } from '../tests/e2e/loopback-calls.mjs';
import { APP_IDENTIFIER, startLoopback } from '../tests/e2e/support.mjs';

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '5' },
    rounds: { type: 'string', default: '100' },
    jobs: { type: 'string', default: '6' },
    'max-delay-ms': { type: 'string', default: '400' },
    dir: { type: 'string', default: '/var/tmp' },
    'settle-seconds': { type: 'string', default: '300' },
  },
});
const RUNS = Number(values.runs);
const ROUNDS = Number(values.rounds);
const JOBS = Number(values.jobs);
const MAX_DELAY_MS = Number(values['max-delay-ms']);
const SETTLE_MS = Number(values['settle-seconds']) * 1000;
const call = (shell, command, args) => callWithin(shell, command, args, SETTLE_MS);

// A small picture of its own: a PNG signature and bytes that differ per run.
function inlinePicture(run) {
  const bytes = Buffer.alloc(48 * 1024);
  let state = run + 1;
  for (let i = 0; i < bytes.length; i++) {
    state = (state * 1664525 + 1013904223) >>> 0;
    bytes[i] = state >>> 24;
  }
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
  return bytes;
}




async function filesIn(folder) {
  return (await readdir(folder, { withFileTypes: true }).catch(() => [])).map((entry) => path.join(folder, entry.name));
}

async function oneRun(run) {
  const fake = await startFakeService();
  const dataHome = await mkdtemp(path.join(values.dir, 'tavik-kill-'));
  const appDir = path.join(dataHome, APP_IDENTIFIER);
  const outputDir = path.join(dataHome, 'output');
  const picture = inlinePicture(run);
  let shell = null;
  try {
    await writeSettings(appDir, `${fake.origin}/v1`, outputDir);
    const byAddress = { body: { created: 1, data: [{ url: `${fake.origin}/files/default.png` }] } };
    const inline = { body: { created: 1, data: [{ b64_json: picture.toString('base64') }] } };
    await fake.script('POST', '/v1/images/generations', Array.from({ length: 400 }, (_, n) => (n % 2 ? inline : byAddress)));
    const expected = {
      png: await (await fetch(`${fake.origin}/files/default.png`)).arrayBuffer(),
      mp4: await (await fetch(`${fake.origin}/files/default.mp4`)).arrayBuffer(),
    };
    const loadBefore = loadavg()[0];
    const started = Date.now();
    for (let round = 1; round <= ROUNDS; round++) {
      // Each video gets a task of its own.
      await fake.script(
        'POST',
        '/v1/videos',
        Array.from({ length: JOBS }, (_, n) => ({ body: { id: `task_${run}_${round}_${n}`, status: 'queued', progress: 0 } })),
      );
      shell = await startLoopback({ dataHome });
      for (let n = 0; n < JOBS; n++) {
        void call(shell, 'generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: `image ${round}.${n}`, n: 1 } });
        void call(shell, 'create_video_task', { input: { model: 'tavik-video-v2.0', prompt: `video ${round}.${n}` } });
      }
      await delay(Math.floor(Math.random() * MAX_DELAY_MS));
      await shell.kill();
      shell = null;
    }

    shell = await startLoopback({ dataHome });
    const temporary = [];
    for (const kind of ['images', 'videos']) {
      for (const file of await filesIn(path.join(outputDir, kind))) {
        if (path.basename(file).startsWith('.')) temporary.push(file);
      }
    }
    let jobs = [];
    const deadline = Date.now() + SETTLE_MS;
    for (;;) {
      jobs = await allJobs(shell, SETTLE_MS);
      if (!jobs.some(unfinished) || Date.now() > deadline) break;
      await delay(500);
    }
    const seconds = (Date.now() - started) / 1000;

    const recorded = new Set();
    let halfWritten = 0;
    let lost = 0;
    for (const job of jobs) {
      for (const output of job.outputs) {
        if (output.localPath) {
          recorded.add(output.localPath);
          const bytes = await readFile(output.localPath).catch(() => null);
          const whole =
            output.remoteUrl === null
              ? picture
              : Buffer.from(output.outputType === 'video' ? expected.mp4 : expected.png);
          if (bytes === null || !bytes.equals(whole)) halfWritten += 1;
        } else if (job.status === 'succeeded' && output.remoteUrl === null && typeof output.metadata?.b64Json !== 'string') {
          lost += 1;
        }
      }
    }
    let orphans = 0;
    for (const kind of ['images', 'videos']) {
      for (const file of await filesIn(path.join(outputDir, kind))) {
        if (!path.basename(file).startsWith('.') && !recorded.has(file)) orphans += 1;
      }
    }
    const left = jobs.filter(unfinished).length;
    const byStatus = {};
    for (const job of jobs) byStatus[job.status] = (byStatus[job.status] ?? 0) + 1;
    console.log(
      `run ${run}: ${ROUNDS} kills, ${jobs.length} jobs (${Object.entries(byStatus)
        .map(([status, count]) => `${count} ${status}`)
        .join(', ')}), ${left} left unfinished, ${lost} pictures lost, ${halfWritten} recorded files not whole, ` +
        `${temporary.length} temporary files after the start, ${orphans} result files without a row, ` +
        `${seconds.toFixed(1)} s, load ${loadBefore.toFixed(2)}–${loadavg()[0].toFixed(2)}`,
    );
    return left + lost + halfWritten + temporary.length;
  } finally {
    if (shell) await shell.stop();
    await fake.stop();
    await rm(dataHome, { recursive: true, force: true });
  }
}

let faults = 0;
for (let run = 1; run <= RUNS; run++) faults += await oneRun(run);
console.log(faults === 0 ? 'nothing stuck, lost or half-written in any run' : `${faults} faults in ${RUNS} runs`);
process.exitCode = faults === 0 ? 0 : 1;
