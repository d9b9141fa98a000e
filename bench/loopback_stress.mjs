// A burst of job and gallery commands against the loopback shell, all at once:
// deletes, batch deletes, job pages, gallery pages and statistics mixed, over
// a database seeded with finished jobs. Every call must succeed and every
// delete must delete its job; load alone must never make a command fail
// (before the database gate, a fifth of the deletes of such a burst gave up
// with "database is locked").
//
// Not part of the test run. Build the loopback shell, then:
//   TAVIK_LOOPBACK=$PWD/build-dev/tests/loopback/tavik-oculo-loopback node bench/loopback_stress.mjs [calls]
// It needs python3 (with its sqlite3 module) to seed the database.

import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { startLoopback } from '../tests/e2e/support.mjs';

const CALLS = Number(process.argv[2] ?? 2000);
const SEEDED_JOBS = 4000;

// Succeeded jobs with two outputs each, whose ids the deletes use, written
// through SQLite's own module while the shell runs (each of its operations
// opens its own connection, so rows written meanwhile are simply there).
function seed(database) {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
with db:
    for n in range(${SEEDED_JOBS}):
        job = "stress-%05d" % n
        t = "2026-12-13T10:%02d:%02d.%03d+00:00" % (n // 3600 % 60, n // 60 % 60, n % 60)
        db.execute("INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, created_at, updated_at) "
                   "VALUES (?, 'text-to-image', 'tavik-ai', 'm', '{\\"prompt\\":\\"p\\"}', 'succeeded', ?, ?)", (job, t, t))
        for k in range(2):
            db.execute("INSERT INTO generation_outputs (id, job_id, output_type, created_at) VALUES (?, ?, ?, ?)",
                       ("%s-%d" % (job, k), job, "video" if n % 4 == 0 else "image", t))
`;
  execFileSync('python3', ['-c', script, database], { stdio: 'inherit' });
}

function plan(calls) {
  const steps = [];
  let nextJob = 0;
  const takeJob = () => `stress-${String(nextJob++).padStart(5, '0')}`;
  const statuses = [undefined, 'succeeded', 'failed', 'queued'];
  for (let i = 0; i < calls; i++) {
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        steps.push({ command: 'delete_job', args: { jobId: takeJob() }, expect: { deleted: true } });
        break;
      case 3: {
        const jobIds = [takeJob(), takeJob(), takeJob()];
        steps.push({ command: 'batch_delete_jobs', args: { jobIds }, expect: { deletedCount: 3, skippedCount: 0 } });
        break;
      }
      case 4:
      case 5: {
        const status = statuses[i % statuses.length];
        steps.push({ command: 'list_jobs_page', args: { limit: 20, offset: (i * 37) % 3000, ...(status && { status }) } });
        break;
      }
      case 6:
      case 7:
        steps.push({
          command: 'list_gallery_items_page',
          args: { limit: 60, offset: (i * 53) % 4000, ...(i % 3 === 0 && { outputType: 'video' }) },
        });
        break;
      default:
        steps.push({ command: 'get_job_stats', args: {} });
    }
  }
  if (nextJob > SEEDED_JOBS) throw new Error(`${calls} calls need more than ${SEEDED_JOBS} seeded jobs`);
  return steps;
}

async function call(shell, step) {
  const response = await fetch(`${shell.url}invoke/${step.command}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-shell-token': shell.token },
    body: JSON.stringify(step.args),
  });
  const text = await response.text();
  if (response.status !== 200) return `${step.command} answered ${response.status}: ${text}`;
  if (step.expect) {
    const answer = JSON.parse(text);
    for (const [key, value] of Object.entries(step.expect)) {
      if (answer[key] !== value) return `${step.command} ${JSON.stringify(step.args)} answered ${text}`;
    }
  }
  return null;
}

const shell = await startLoopback();
try {
  seed(path.join(shell.appDir, 'tavik.db'));
  const steps = plan(CALLS);
  const started = performance.now();
  const failures = (await Promise.all(steps.map((step) => call(shell, step).catch((error) => String(error))))).filter(
    (failure) => failure !== null,
  );
  const seconds = (performance.now() - started) / 1000;
  const byCommand = {};
  for (const step of steps) byCommand[step.command] = (byCommand[step.command] ?? 0) + 1;
  console.log(`${steps.length} concurrent calls in ${seconds.toFixed(2)} s: ${JSON.stringify(byCommand)}`);
  if (failures.length > 0) {
    console.log(`${failures.length} failed, for example:`);
    for (const failure of failures.slice(0, 10)) console.log(`  ${failure}`);
    process.exitCode = 1;
  } else {
    console.log('all succeeded');
  }
} finally {
  await shell.stop();
}
